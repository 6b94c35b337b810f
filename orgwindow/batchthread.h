// The window's batch on a thread of its own. What it reports reaches the
// window through the window's event loop, in the order reported; a report
// that needs an answer (a question to the user, the picture check) waits for
// it. The window stays responsive meanwhile.
#pragma once

#include <QObject>

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

namespace lumbrel {

// Made on the window's thread, where it runs what the work reports.
class TBatchThread : public QObject {
public:
    TBatchThread();
    ~TBatchThread() override;
    TBatchThread(const TBatchThread&) = delete;
    TBatchThread& operator=(const TBatchThread&) = delete;

    // From the window's thread: runs work on a new thread. The previous
    // work must have ended (Join).
    void Start(std::function<void()> work);
    // From the window's thread, once the work posted its last report: waits
    // for the thread to end.
    void Join();

    // From the work: f runs later on the window's thread, after what was
    // posted before it. Dropped once stopped.
    void Post(std::function<void()> f);
    // From the work: f runs on the window's thread and the work waits for
    // it; what f raises is raised here. False, f not run or its end not
    // awaited, once stopped.
    bool Call(std::function<void()> f);

    // From the window's thread, when the window goes: nothing posted runs any
    // more, a waiting Call returns false, and the thread is joined.
    void Stop() noexcept;

protected:
    // One report, taken from the queue on the window's thread. The event
    // itself is not read: Qt made and dispatched it out of a checker's sight.
    void customEvent(QEvent* event) override;

private:
    void Enqueue(std::function<void()> f);

    std::mutex mutex_;
    // Every report passes through here under the lock, so the two threads
    // hand over nothing else (a checker sees the handover whole).
    std::deque<std::function<void()>> reports_;
    std::condition_variable answered_;
    bool stopped_ = false;
    std::thread thread_;
};

} // namespace lumbrel

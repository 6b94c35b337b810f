// The window's batch on a thread of its own. What it reports reaches the
// window through the window's event loop, in the order reported; a report
// that needs an answer (a question to the user, the picture check) waits for
// it. The window stays responsive meanwhile.
#pragma once

#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

class QObject;

namespace lumbrel {

class TBatchThread {
public:
    // Reports go to window's thread; window outlives this object.
    explicit TBatchThread(QObject* window);
    ~TBatchThread();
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

private:
    QObject* window_;
    std::mutex mutex_;
    std::condition_variable answered_;
    bool stopped_ = false;
    std::thread thread_;
};

} // namespace lumbrel

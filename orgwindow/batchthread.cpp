/*
 * Runs a batch on its own thread and carries its reports to the thread this Qt object lives in.
 * Each report is queued under the mutex together with one posted event, and customEvent runs one
 * report per event, in order. Post returns at once, while Call blocks the batch until its report
 * has run or Stop has been called. Call must therefore not be used on the receiving thread, which
 * would wait for itself.
 */
#include "orgwindow/batchthread.h"

#include <QCoreApplication>
#include <QEvent>

#include <exception>
#include <memory>
#include <utility>

namespace lumbrel {

TBatchThread::TBatchThread() = default;

TBatchThread::~TBatchThread() {
    Stop();
}

void TBatchThread::Start(std::function<void()> work) {
    // Assigning to a std::thread that is still joinable would terminate the program.
    Join();
    thread_ = std::thread(std::move(work));
}

void TBatchThread::Join() {
    if (thread_.joinable()) thread_.join();
}

// Called with the lock held.
void TBatchThread::Enqueue(std::function<void()> f) {
    reports_.push_back(std::move(f));
    // postEvent only queues the event, which Qt then owns, so holding the lock here cannot run a
    // report.
    QCoreApplication::postEvent(this, new QEvent(QEvent::User));
}

void TBatchThread::customEvent(QEvent*) {
    std::function<void()> report;
    {
        const std::lock_guard lock(mutex_);
        // Events posted before Stop may still arrive after it has cleared the queue.
        if (stopped_ || reports_.empty()) return;
        report = std::move(reports_.front());
        reports_.pop_front();
    }
    // Run without the lock, so that a report may itself call Post or Stop.
    report();
}

void TBatchThread::Post(std::function<void()> f) {
    const std::lock_guard lock(mutex_);
    if (!stopped_) Enqueue(std::move(f));
}

bool TBatchThread::Call(std::function<void()> f) {
    struct TRequest {
        std::function<void()> Run;
        bool Done = false;
        std::exception_ptr Failure;
    };
    // Shared with the report, which may still be running when Stop makes Call return early.
    auto request = std::make_shared<TRequest>();
    request->Run = std::move(f);
    std::unique_lock lock(mutex_);
    if (stopped_) return false;
    Enqueue([this, request] {
        try {
            request->Run();
        } catch (...) {
            request->Failure = std::current_exception();
        }
        // Nothing of the call stays here: the caller alone holds its
        // error, which the batch goes on to change.
        request->Run = nullptr;
        {
            const std::lock_guard done(mutex_);
            request->Done = true;
        }
        answered_.notify_all();
    });
    answered_.wait(lock, [&] { return request->Done || stopped_; });
    // Tests Done rather than stopped_, so a call that finished just before Stop still counts as
    // answered.
    if (!request->Done) return false;
    const std::exception_ptr failure = std::exchange(request->Failure, nullptr);
    lock.unlock();
    if (failure) std::rethrow_exception(failure);
    return true;
}

void TBatchThread::Stop() noexcept {
    {
        const std::lock_guard lock(mutex_);
        stopped_ = true;
        reports_.clear();
    }
    // Wakes a batch waiting in Call before joining; otherwise the join would never end.
    answered_.notify_all();
    try {
        Join();
    } catch (...) {
        // A thread that cannot be joined has ended or never started.
    }
}

} // namespace lumbrel

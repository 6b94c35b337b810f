#include "orgwindow/batchthread.h"

#include <QMetaObject>
#include <QObject>

#include <exception>
#include <memory>
#include <utility>

namespace lumbrel {

TBatchThread::TBatchThread(QObject* window) : window_(window) {}

TBatchThread::~TBatchThread() {
    Stop();
}

void TBatchThread::Start(std::function<void()> work) {
    Join();
    thread_ = std::thread(std::move(work));
}

void TBatchThread::Join() {
    if (thread_.joinable()) thread_.join();
}

// The lock is held while a report is posted and taken again before it runs,
// so everything the work did before posting is seen by the window's thread
// (also by a checker that cannot see inside Qt's own locks).
void TBatchThread::Post(std::function<void()> f) {
    const std::lock_guard lock(mutex_);
    if (stopped_) return;
    QMetaObject::invokeMethod(
        window_,
        [this, f = std::move(f)] {
            {
                const std::lock_guard running(mutex_);
                if (stopped_) return;
            }
            f();
        },
        Qt::QueuedConnection);
}

bool TBatchThread::Call(std::function<void()> f) {
    struct TRequest {
        std::function<void()> Run;
        bool Done = false;
        std::exception_ptr Failure;
    };
    auto request = std::make_shared<TRequest>();
    request->Run = std::move(f);
    std::unique_lock lock(mutex_);
    if (stopped_) return false;
    QMetaObject::invokeMethod(
        window_,
        [this, request] {
            {
                const std::lock_guard running(mutex_);
                // Stop runs on this thread too: once it has, nobody waits.
                if (stopped_) return;
            }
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
        },
        Qt::QueuedConnection);
    answered_.wait(lock, [&] { return request->Done || stopped_; });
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
    }
    answered_.notify_all();
    try {
        Join();
    } catch (...) {
        // A thread that cannot be joined has ended or never started.
    }
}

} // namespace lumbrel

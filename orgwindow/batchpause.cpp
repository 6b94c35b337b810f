#include "orgwindow/batchpause.h"

namespace lumbrel {

void TBatchPause::Pause() {
    const std::lock_guard lock(mutex_);
    paused_ = true;
}

void TBatchPause::Resume() {
    {
        const std::lock_guard lock(mutex_);
        paused_ = false;
    }
    changed_.notify_all();
}

bool TBatchPause::Paused() const {
    const std::lock_guard lock(mutex_);
    return paused_;
}

void TBatchPause::Wake() {
    // Taken so that a flag set before it cannot fall between Hold's check
    // and its wait.
    { const std::lock_guard lock(mutex_); }
    changed_.notify_all();
}

void TBatchPause::Hold(const std::atomic<bool>& stop) {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return !paused_ || stop.load(); });
}

} // namespace lumbrel

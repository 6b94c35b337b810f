// "Pausar" of a running batch: the batch's thread is held between two
// pictures (never within a copy) until the window resumes it or stops it.
#pragma once

#include <atomic>
#include <condition_variable>
#include <mutex>

namespace lumbrel {

class TBatchPause {
public:
    // From the window's thread.
    void Pause();
    void Resume();
    bool Paused() const;
    // From the window's thread, after setting the flag Hold waits on (a stop,
    // the window going): a held batch goes on to see it.
    void Wake();
    // From the batch's thread, between pictures: returns once not paused or
    // once stop is set.
    void Hold(const std::atomic<bool>& stop);

private:
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    bool paused_ = false;
};

} // namespace lumbrel

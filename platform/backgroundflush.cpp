#include "platform/backgroundflush.h"

#include "platform/newfile.h"

#include <fcntl.h>
#include <unistd.h>

namespace lumbrel {

TBackgroundFlush::TBackgroundFlush(const TFolder& folder, int filesPerFlush, int64_t bytesPerFlush)
    : filesPerFlush_(filesPerFlush), bytesPerFlush_(bytesPerFlush) {
    // An open file of its own: syncfs reports a write error once per open
    // file, and that report belongs to the final flush.
    fd_ = ::openat(folder.Handle(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd_ < 0) return; // nothing flushed early; the final flush still runs
    try {
        thread_ = std::thread([this] { Loop(); });
    } catch (const std::system_error&) {
        ::close(fd_);
        fd_ = -1;
    }
}

TBackgroundFlush::~TBackgroundFlush() {
    {
        const std::lock_guard<std::mutex> lock(guard_);
        stop_ = true;
    }
    wake_.notify_one();
    if (thread_.joinable()) thread_.join();
    if (fd_ >= 0) ::close(fd_);
}

void TBackgroundFlush::Written(int64_t bytes) {
    if (fd_ < 0) return;
    bytes_ += bytes;
    if (++files_ < filesPerFlush_ && bytes_ < bytesPerFlush_) return;
    files_ = 0;
    bytes_ = 0;
    {
        const std::lock_guard<std::mutex> lock(guard_);
        due_ = true;
    }
    wake_.notify_one();
}

void TBackgroundFlush::Loop() {
    std::unique_lock<std::mutex> lock(guard_);
    for (;;) {
        wake_.wait(lock, [this] { return due_ || stop_; });
        if (stop_) return;
        due_ = false;
        lock.unlock();
        ::syncfs(fd_);
        lock.lock();
    }
}

} // namespace lumbrel

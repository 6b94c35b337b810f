// Writing a batch's copies to the disk while the batch still runs. The flush
// at a batch's end (so that a drive can be pulled right after) would
// otherwise wait for every copy at once, with the disk idle until then.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>

namespace lumbrel {

class TFolder;

// Flushes the file system of a folder on its own thread each time enough
// files, or enough bytes, were written there. It never reports: write errors stay for the
// final flush, which has its own open file and so still sees them.
class TBackgroundFlush {
public:
    // Files, or bytes, written between two flushes.
    static constexpr int kFilesPerFlush = 1024;
    static constexpr int64_t kBytesPerFlush = 64 << 20;

    explicit TBackgroundFlush(const TFolder& folder, int filesPerFlush = kFilesPerFlush,
                              int64_t bytesPerFlush = kBytesPerFlush);
    TBackgroundFlush(const TBackgroundFlush&) = delete;
    TBackgroundFlush& operator=(const TBackgroundFlush&) = delete;
    // Waits for a flush under way.
    ~TBackgroundFlush();

    // One more file, of that many bytes, written in the folder.
    void Written(int64_t bytes);

private:
    void Loop();

    int fd_ = -1;
    int filesPerFlush_;
    int64_t bytesPerFlush_;
    int files_ = 0;
    int64_t bytes_ = 0;
    bool due_ = false;
    bool stop_ = false;
    std::mutex guard_;
    std::condition_variable wake_;
    std::thread thread_;
};

} // namespace lumbrel

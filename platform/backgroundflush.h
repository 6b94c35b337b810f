// Writing a batch's copies to the disk while the batch still runs. The flush
// at a batch's end (so that a drive can be pulled right after) would
// otherwise wait for every copy at once, with the disk idle until then.
#pragma once

#include <condition_variable>
#include <mutex>
#include <thread>

namespace lumbrel {

class TFolder;

// Flushes the file system of a folder on its own thread each time enough
// files were written there. It never reports: write errors stay for the
// final flush, which has its own open file and so still sees them.
class TBackgroundFlush {
public:
    // Files written between two flushes.
    static constexpr int kFilesPerFlush = 1024;

    explicit TBackgroundFlush(const TFolder& folder, int filesPerFlush = kFilesPerFlush);
    TBackgroundFlush(const TBackgroundFlush&) = delete;
    TBackgroundFlush& operator=(const TBackgroundFlush&) = delete;
    // Waits for a flush under way.
    ~TBackgroundFlush();

    // One more file written in the folder.
    void Written();

private:
    void Loop();

    int fd_ = -1;
    int filesPerFlush_;
    int written_ = 0;
    bool due_ = false;
    bool stop_ = false;
    std::mutex guard_;
    std::condition_variable wake_;
    std::thread thread_;
};

} // namespace lumbrel

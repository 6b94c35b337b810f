// File access as the kernel sees it: the opens of the files of a folder
// (inotify; every opener counts, in this process or another), the files
// this process holds open and the bytes it has read.
#pragma once

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <sys/inotify.h>
#include <unistd.h>

namespace lumbrel::test {

// The opens of each file of a folder since the last Take. Closes and reads are
// watched too: the kernel folds identical events in a row into one, and
// between two opens of a file there is always one of those.
class TOpenCounter {
public:
    explicit TOpenCounter(const std::string& folder)
        : fd_(inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
        if (fd_ >= 0) inotify_add_watch(fd_, folder.c_str(), IN_OPEN | IN_ACCESS | IN_CLOSE);
    }
    ~TOpenCounter() {
        if (fd_ >= 0) close(fd_);
    }
    TOpenCounter(const TOpenCounter&) = delete;
    TOpenCounter& operator=(const TOpenCounter&) = delete;
    bool Ready() const { return fd_ >= 0; }

    std::map<std::string, int> Take() {
        std::map<std::string, int> opens;
        alignas(inotify_event) char buffer[8192];
        for (;;) {
            const ssize_t n = read(fd_, buffer, sizeof buffer);
            if (n <= 0) break;
            for (ssize_t at = 0; at < n;) {
                const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
                if ((event->mask & IN_OPEN) && !(event->mask & IN_ISDIR) && event->len > 0)
                    ++opens[event->name];
                at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
            }
        }
        return opens;
    }

private:
    int fd_;
};

// Whether this process holds path open (a worker reading it).
inline bool OpenHere(const std::string& path) {
    std::error_code error;
    for (const auto& fd : std::filesystem::directory_iterator("/proc/self/fd", error)) {
        std::error_code readError;
        if (std::filesystem::read_symlink(fd.path(), readError) == std::filesystem::path(path))
            return true;
    }
    return false;
}

// The bytes this process has read so far (all its threads), -1 when unknown.
inline int64_t BytesRead() {
    std::ifstream io("/proc/self/io");
    std::string key;
    int64_t value = 0;
    while (io >> key >> value)
        if (key == "rchar:") return value;
    return -1;
}

} // namespace lumbrel::test

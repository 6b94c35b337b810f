// A small file system image on a loop device, mounted at a folder named
// like a camera card's volume (EOS_DIGITAL), as the desktop mounts a card.
// Needs root, loop devices and the mkfs tools; Prepare says why not.
#pragma once

#include "support/test_support.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

namespace lumbrel::test {

inline int Shell(const std::string& command, std::string* out = nullptr) {
    FILE* p = popen((command + " 2>&1").c_str(), "r");
    if (!p) return -1;
    std::string text;
    char buf[256];
    while (size_t n = fread(buf, 1, sizeof buf, p))
        text.append(buf, n);
    const int status = pclose(p);
    if (out) *out = text;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Cards of tests running at once would be noticed by each other's watchers
// (a window offers the card mounted last): one card at a time on the machine,
// whichever test program holds it. Taken once per process, however many
// cards a test makes.
class CardLock {
public:
    CardLock() {
        if (holders_++ > 0) return;
        fd_ = open("/tmp/lumbrel-test-cards.lock", O_RDWR | O_CREAT | O_CLOEXEC, 0666);
        if (fd_ >= 0)
            while (flock(fd_, LOCK_EX) != 0 && errno == EINTR) {
            }
    }
    ~CardLock() {
        if (--holders_ > 0) return;
        if (fd_ >= 0) close(fd_);
        fd_ = -1;
    }
    CardLock(const CardLock&) = delete;
    CardLock& operator=(const CardLock&) = delete;

private:
    static inline int holders_ = 0;
    static inline int fd_ = -1;
};

// A small file system image on a loop device, mounted at a folder named like
// a camera card's volume. What the watcher must notice is mounted by the
// test, as the desktop would when a card is plugged in.
class LoopCard {
public:
    // kind: "vfat" (the kernel's driver) or "exfat" (exfat-fuse).
    LoopCard(const TempDir& dir, const std::string& kind)
        : kind_(kind), image_(dir / (kind + ".img")), mnt_(dir / "EOS_DIGITAL") {}
    ~LoopCard() {
        Unmount();
        if (!loop_.empty()) Shell("losetup -d '" + loop_ + "'");
        lock_.reset();
    }
    LoopCard(const LoopCard&) = delete;
    LoopCard& operator=(const LoopCard&) = delete;

    // Empty when ready, else why the test cannot run here.
    // fill, when given, writes the card's files (its DCIM folder is there).
    std::string Prepare(const std::function<void(const std::string& root)>& fill = {}) {
        if (geteuid() != 0) return "mounting a loop device needs root";
        if (!lock_) lock_ = std::make_unique<CardLock>();
        if (access("/dev/loop-control", F_OK) != 0) return "no loop devices here";
        const std::string mkfs = kind_ == "vfat" ? "mkfs.vfat" : "mkfs.exfat";
        if (Shell("command -v " + mkfs + " && command -v losetup") != 0)
            return mkfs + " or losetup missing (scripts/setup.sh installs them)";
        if (kind_ == "vfat" && Shell("grep -qw vfat /proc/filesystems") != 0)
            return "the kernel here has no vfat file system";
        if (kind_ == "exfat" &&
            (access("/dev/fuse", F_OK) != 0 || Shell("command -v mount.exfat-fuse") != 0))
            return "no /dev/fuse or no mount.exfat-fuse here";
        std::string out;
        WriteFileBytes(image_, "");
        std::filesystem::resize_file(image_, 16 << 20);
        if (Shell(mkfs + " '" + image_ + "'", &out) != 0) return mkfs + " failed: " + out;
        if (Shell("losetup --find --show '" + image_ + "'", &out) != 0)
            return "no free loop device: " + out;
        loop_ = out.substr(0, out.find('\n'));
        std::filesystem::create_directory(mnt_);
        // The card gets its DCIM folder now; the watcher sees the next mount.
        if (std::string why = Mount(); !why.empty()) return why;
        std::filesystem::create_directories(mnt_ + "/DCIM/100CANON");
        if (fill) fill(mnt_);
        Unmount();
        return {};
    }
    std::string Mount() {
        std::string out;
        const std::string command = kind_ == "vfat"
                                        ? "mount -t vfat '" + loop_ + "' '" + mnt_ + "'"
                                        : "mount.exfat-fuse '" + loop_ + "' '" + mnt_ + "'";
        if (Shell(command, &out) != 0) return "mounting failed: " + out;
        mounted_ = true;
        return {};
    }
    void Unmount() {
        if (mounted_ && Shell("umount '" + mnt_ + "'") != 0) Shell("umount -l '" + mnt_ + "'");
        mounted_ = false;
    }
    const std::string& MountPoint() const { return mnt_; }

private:
    std::string kind_, image_, mnt_, loop_;
    bool mounted_ = false;
    std::unique_ptr<CardLock> lock_;
};

} // namespace lumbrel::test

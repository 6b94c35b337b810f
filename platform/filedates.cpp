#include "platform/filedates.h"

#include "platform/exceptions.h"

#include <cerrno>
#include <fcntl.h>
#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/vfs.h>

namespace lumbrel {

bool TryPackFileDate(TDateTime dt, TDateTime& packed) {
    const TDateParts d = DecodeDate(dt);
    if (d.year < 1980 || d.year > 2107) return false;
    const TTimeParts t = DecodeTime(dt);
    // Clearing the lowest bit rounds down to even: 59 becomes 58, 58 stays. Milliseconds are
    // dropped as 0.
    return TryEncodeDateTime(d.year, d.month, d.day, t.hour, t.minute, t.second & ~1, 0, packed);
}

bool TryFileAge(const std::string& path, TDateTime& age) {
    struct stat st {};
    if (stat(path.c_str(), &st) != 0) return false;
    return TryPackFileDate(TimeTToDateTime(st.st_mtim.tv_sec), age);
}

namespace {
[[noreturn]] void ThrowDateError(const std::string& path) {
    const int error = errno;
    EInOutError e(TErrorKind::FileDateNotSet, {path});
    e.SetSystemReason(error);
    throw e;
}
void Times(TDateTime dt, timespec ts[2]) {
    ts[0].tv_sec = ts[1].tv_sec = DateTimeToTimeT(dt);
    ts[0].tv_nsec = ts[1].tv_nsec = 0;
}
} // namespace

void SetFileDate(int fd, TDateTime dt, const std::string& pathForErrors) {
    timespec ts[2];
    Times(dt, ts);
    if (futimens(fd, ts) != 0) ThrowDateError(pathForErrors);
}

namespace {
// FAT's years, a day inside each end for the local time it keeps. Every
// Linux file system holds the instants from kFatFrom to kEverywhereTo (the
// last second of 32-bit times); outside them the date is read back to see
// it held.
constexpr time_t kFatFrom = 315532800 + 86400;       // 1980-01-02 UTC
constexpr time_t kFatTo = 4354819200 - 86400;        // 2107-12-31 UTC
constexpr time_t kEverywhereTo = 2147483647 - 86400; // 2038-01-18 UTC
// FAT's two-second steps are rounding, not a date refused.
constexpr time_t kRoundingSeconds = 2;
// File systems that keep FAT's years: FAT, exFAT, and FUSE, which cards
// are mounted with (exfat-fuse). A FUSE file system caches the date it was
// given, so reading it back tells nothing of what its disk keeps.
constexpr decltype(statfs::f_type) kFatYearsOnly[] = {MSDOS_SUPER_MAGIC, EXFAT_SUPER_MAGIC,
                                                      FUSE_SUPER_MAGIC};

bool KeepsFatYearsOnly(int fd) {
    struct statfs fs {};
    if (fstatfs(fd, &fs) != 0) return false;
    for (const auto type : kFatYearsOnly)
        if (fs.f_type == type) return true;
    return false;
}
} // namespace

bool SetFileInstant(int fd, const timespec& instant, const std::string& pathForErrors) {
    const bool everywhere = instant.tv_sec >= kFatFrom && instant.tv_sec <= kEverywhereTo;
    if (!everywhere && (instant.tv_sec < kFatFrom || instant.tv_sec > kFatTo) &&
        KeepsFatYearsOnly(fd))
        return false;
    const timespec ts[2] = {instant, instant};
    if (futimens(fd, ts) != 0) ThrowDateError(pathForErrors);
    if (everywhere) return true;
    // The kernel clamps a date its file system cannot hold (the 1901..2038
    // of ext4's small inodes, 1901..2446 of its large ones).
    struct stat st {};
    if (fstat(fd, &st) != 0) ThrowDateError(pathForErrors);
    const time_t held = st.st_mtim.tv_sec;
    return held >= instant.tv_sec - kRoundingSeconds && held <= instant.tv_sec + kRoundingSeconds;
}

void DateCopy(int fd, const timespec* instant, const struct stat& source,
              const std::string& pathForErrors) {
    if (instant && SetFileInstant(fd, *instant, pathForErrors)) return;
    // As a file copy keeps them: a failure here leaves the copy's own.
    const timespec times[2] = {source.st_atim, source.st_mtim};
    futimens(fd, times);
}

void SetFileDate(const std::string& path, TDateTime dt) {
    timespec ts[2];
    Times(dt, ts);
    if (utimensat(AT_FDCWD, path.c_str(), ts, 0) != 0) ThrowDateError(path);
}

} // namespace lumbrel

/*
 * Turns file times into local date-times rounded to what a packed file date can hold, and writes
 * times back to files. Reading goes from stat through the time_t conversion to the packing step,
 * which may refuse the year. The setters put one whole-second value into a pair of timespecs, and
 * a failed call ends in an EInOutError built from errno.
 */
#include "platform/filedates.h"

#include "platform/exceptions.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>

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
// The reason ends the message, and is kept apart too (SystemError).
[[noreturn]] void ThrowDateError(const std::string& path) {
    // Read first, since building the message may itself change errno.
    const int error = errno;
    EInOutError e("Cannot set the date of \"" + path + "\". " + std::strerror(error));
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

void SetFileTime(int fd, time_t t, const std::string& pathForErrors) {
    timespec ts[2];
    ts[0].tv_sec = ts[1].tv_sec = t;
    ts[0].tv_nsec = ts[1].tv_nsec = 0;
    if (futimens(fd, ts) != 0) ThrowDateError(pathForErrors);
}

void SetFileDate(const std::string& path, TDateTime dt) {
    timespec ts[2];
    Times(dt, ts);
    if (utimensat(AT_FDCWD, path.c_str(), ts, 0) != 0) ThrowDateError(path);
}

} // namespace lumbrel

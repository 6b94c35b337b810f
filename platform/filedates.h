// File dates. A copy is dated at an instant to the nanosecond; the packed
// local date-times of the FAT file-date rules (two-second resolution,
// seconds rounded down to even, years 1980 to 2107) remain for reading a
// file's time in those steps.
#pragma once

#include "platform/datetime.h"

#include <ctime>
#include <string>
#include <sys/stat.h>

namespace lumbrel {

// The date-time as a packed file date would hold it; false when its year
// lies outside 1980..2107 (a missing date, 0, reads as 1899).
bool TryPackFileDate(TDateTime dt, TDateTime& packed);

// The file's last-modification time as a packed local date-time; false when
// the file cannot be read or its time cannot be packed.
bool TryFileAge(const std::string& path, TDateTime& age);

// Sets the last-modification (and access) time of an open file or a path.
// Raise EInOutError naming the file on failure.
void SetFileDate(int fd, TDateTime dt, const std::string& pathForErrors);
void SetFileDate(const std::string& path, TDateTime dt);
// Dates an open file at an instant to the nanosecond, as far as its file
// system keeps it (FAT rounds to two seconds, exFAT to ten milliseconds).
// False when the file system cannot hold that instant at all (a year outside
// FAT's 1980..2107 or the 1901..2038 of ext4's small inodes): the kernel
// then clamps it, and the caller gives another date. Raises EInOutError
// naming the file when no date can be set.
bool SetFileInstant(int fd, const timespec& instant, const std::string& pathForErrors);
// Dates a copy at instant when given and its file system holds it, else with
// its source's times, as a file copy keeps them.
void DateCopy(int fd, const timespec* instant, const struct stat& source,
              const std::string& pathForErrors);

} // namespace lumbrel

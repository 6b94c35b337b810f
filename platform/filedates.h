// File modification times as local date-times, with the packed file-date
// rules: two-second resolution (seconds rounded down to even), years
// 1980 to 2107 only.
#pragma once

#include "platform/datetime.h"

#include <string>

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
// The same with an instant (seconds since 1970 UTC), which needs no zone.
void SetFileTime(int fd, time_t t, const std::string& pathForErrors);

} // namespace lumbrel

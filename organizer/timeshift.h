// Clock corrections: a signed duration of whole seconds written "+01:00",
// "-00:03:20" (hours, minutes, seconds), by which a camera's clock was off.
// Shared by the camera table's column, its grid and lumbrel-cli.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace lumbrel {

namespace timeshift {
// Hours are bounded so that a clock never set (a camera still at its
// factory date) can be corrected, and no sum of times overflows.
constexpr int64_t kMaxHours = 999999;
constexpr int64_t kMaxSeconds = kMaxHours * 3600 + int64_t{59} * 60 + 59;
// What a value should look like, for messages.
constexpr char kFormatHint[] = "+HH:MM o -HH:MM:SS, por ejemplo +01:00 o -00:03:20";
} // namespace timeshift

// The seconds of "[+|-]H:MM[:SS]" (one to six hour digits, minutes and
// seconds below 60, no sign meaning +), blanks around ignored; empty text
// is no correction (0). nullopt for anything else.
std::optional<int64_t> ParseTimeShift(std::string_view text);

// The text of a correction: sign, two or more hour digits, minutes, and the
// seconds when there are any ("+01:00", "-00:03:20"); empty for 0.
std::string TimeShiftText(int64_t seconds);

} // namespace lumbrel

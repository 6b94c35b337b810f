/*
 * Words amounts, speeds and durations for the user, and measures a running copy. Sizes and rates
 * share ScaledText. The meter reads no clock: its callers pass now, and Worked takes the pauses
 * out, so window start and span are in working time. Add fills a window and, once it is long
 * enough, turns it into lastRate_; Rate weighs the open window against that, and SecondsLeft and
 * Text build on Rate.
 */
#include "organizer/transfertext.h"

#include "organizer/catalogue.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace lumbrel {

namespace {
constexpr std::array<const char*, 5> kUnits = {"B", "KB", "MB", "GB", "TB"};

// "41,2": one decimal, rounded, a comma for the point.
std::string OneDecimal(double value) {
    // Rounding to whole tenths first lets a carry reach the units: 9.96 becomes 100 tenths,
    // "10,0". The value must not be negative, or the remainder would bring its own minus sign.
    const auto tenths = static_cast<int64_t>(std::llround(value * 10));
    return std::to_string(tenths / 10) + "," + std::to_string(tenths % 10);
}

std::string ScaledText(double value) {
    size_t unit = 0;
    // 1023,96 KB rounds up to "1024,0": it is shown as "1,0 MB".
    while (unit + 1 < kUnits.size() && value >= 1023.95) {
        value /= 1024;
        ++unit;
    }
    // Both callers pass whole bytes, so the cast loses nothing: 1023 stays "1023 B" and 1024 has
    // already become "1,0 KB".
    if (unit == 0) return std::to_string(static_cast<int64_t>(value)) + " B";
    return OneDecimal(value) + " " + kUnits[unit];
}
} // namespace

std::string SizeText(int64_t bytes) {
    return ScaledText(static_cast<double>(std::max<int64_t>(bytes, 0)));
}

std::string RateText(double bytesPerSecond) {
    // Written as a negation so that NaN, which fails every comparison, also becomes 0 before the
    // cast to an integer.
    if (!(bytesPerSecond > 0)) bytesPerSecond = 0;
    return ScaledText(std::floor(bytesPerSecond)) + "/s";
}

std::string TimeLeftText(int64_t seconds) {
    seconds = std::max<int64_t>(seconds, 0);
    if (seconds < 60)
        return seconds == 1 ? std::string(Text(TText::OneSecondLeft))
                            : Text(TText::SecondsLeft, {std::to_string(seconds)});
    // Minutes rounded up: "quedan 0 min" would not be true.
    const int64_t minutes = (seconds + 59) / 60;
    // 3541 seconds already round up to 60 minutes and so take the hours form, as 1 and "00".
    if (minutes < 60)
        return minutes == 1 ? std::string(Text(TText::OneMinuteLeft))
                            : Text(TText::MinutesLeft, {std::to_string(minutes)});
    const int64_t rest = minutes % 60;
    return Text(TText::HoursLeft,
                {std::to_string(minutes / 60), (rest < 10 ? "0" : "") + std::to_string(rest)});
}

std::string RoomText(const std::string& caption, int64_t freeBytes, int64_t neededBytes) {
    return Text(TText::RoomOfFolder, {caption, SizeText(freeBytes), SizeText(neededBytes)});
}

TTransferMeter::TTransferMeter(int64_t totalBytes, int totalFiles, double now)
    : totalBytes_(std::max<int64_t>(totalBytes, 0)), totalFiles_(std::max(totalFiles, 0)),
      windowStart_(now) {}

// Stands still during a pause and goes on from the same value after it: paused at 10 and resumed
// at 25, a now of 30 gives 15.
double TTransferMeter::Worked(double now) const {
    return (paused_ ? pausedAt_ : now) - pausedTotal_;
}

void TTransferMeter::Add(int64_t bytes, int files, double now) {
    bytes = std::max<int64_t>(bytes, 0);
    // Compared by subtraction before adding, so the sum stops at INT64_MAX instead of overflowing;
    // this relies on bytes being clamped to 0 or more above.
    bytesDone_ = bytes > INT64_MAX - bytesDone_ ? INT64_MAX : bytesDone_ + bytes;
    filesDone_ += std::max(files, 0);
    windowBytes_ = bytes > INT64_MAX - windowBytes_ ? INT64_MAX : windowBytes_ + bytes;
    const double span = Worked(now) - windowStart_;
    // A full window becomes the last rate and a new one starts, so the speed
    // follows a disk that slows down.
    if (span >= kWindowSeconds) {
        // Divided by the real span, which may exceed kWindowSeconds because a window closes only
        // when Add is called.
        lastRate_ = static_cast<double>(windowBytes_) / span;
        windowStart_ = Worked(now);
        windowBytes_ = 0;
    }
}

void TTransferMeter::Pause(double now) {
    // A second Pause must keep the first pausedAt_, or the time between the two would count as
    // work.
    if (paused_) return;
    paused_ = true;
    pausedAt_ = now;
}

void TTransferMeter::Resume(double now) {
    if (!paused_) return;
    paused_ = false;
    pausedTotal_ += std::max(0.0, now - pausedAt_);
}

double TTransferMeter::Rate(double now) const {
    const double span = Worked(now) - windowStart_;
    // The open window says more than the last once it holds a second.
    if (span >= 1.0 && windowBytes_ > 0) {
        const double current = static_cast<double>(windowBytes_) / span;
        // The mean softens jumps between windows: 8 MB/s now after 12 MB/s gives 10.
        return lastRate_ > 0 ? (current + lastRate_) / 2 : current;
    }
    return lastRate_;
}

int64_t TTransferMeter::SecondsLeft(double now) const {
    const double rate = Rate(now);
    if (!(rate > 0)) return -1;
    // The bytes done are capped at the total, so a copy that outgrows it has 0 seconds left, not a
    // negative time.
    const double left = static_cast<double>(totalBytes_ - std::min(bytesDone_, totalBytes_)) / rate;
    // Capped before the cast, since a tiny rate can give a quotient that does not fit int64_t.
    return static_cast<int64_t>(std::ceil(std::min(left, 1e9)));
}

std::string TTransferMeter::Text(double now) const {
    const std::string bytes = SizeText(bytesDone_), total = SizeText(totalBytes_);
    const std::string files = std::to_string(filesDone_), totalFiles = std::to_string(totalFiles_);
    const double rate = Rate(now);
    // The same test as in SecondsLeft, so its -1 does not reach TimeLeftText, which would show it
    // as 0 seconds. The member Text hides the catalogue's function, hence the qualified name.
    if (!(rate > 0)) return lumbrel::Text(TText::TransferDone, {bytes, total, files, totalFiles});
    return lumbrel::Text(
        TText::TransferDoneAtRate,
        {bytes, total, files, totalFiles, RateText(rate), TimeLeftText(SecondsLeft(now))});
}

} // namespace lumbrel

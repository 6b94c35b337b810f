// GPS tracks read from GPX files (1.0 and 1.1: tracks and their segments;
// waypoints and routes are not a log of where the camera was), and the
// position they give at an instant.
#pragma once

#include "metadata/picture.h"
#include "organizer/copydata.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lumbrel {

namespace gpx {
// A GPX file larger than this is refused unread: its document would take
// several times as much memory. A day logged every second is a few MB.
constexpr int64_t kMaxFileBytes = 32 << 20;
} // namespace gpx

struct TTrackPoint {
    int64_t TimeMs = 0; // Unix milliseconds, UTC
    double Latitude = 0;
    double Longitude = 0;
    std::optional<double> Altitude = std::nullopt;
};

class TGpsTrack {
public:
    // Adds the track segments of a GPX file. A file that is too large, not
    // GPX, or damaged anywhere (a point without a valid position, a time
    // that is no time) raises EInvalidGpsTrack naming it, and adds nothing;
    // so does one without a single timed track point. Open errors are the
    // platform's.
    void AddFile(const std::string& path);
    // The same from the text of one (name for the errors).
    void AddText(std::string_view text, const std::string& name);

    bool Empty() const { return segments_.empty(); }
    size_t PointCount() const;
    size_t SegmentCount() const { return segments_.size(); }
    // The first and last instants of the track (Unix milliseconds).
    int64_t FirstTime() const;
    int64_t LastTime() const;

    // The position at an instant (Unix milliseconds, UTC): a point's own at
    // its time, else interpolated between the two points of a segment around
    // it when they are at most maxGapSeconds apart; none outside the
    // segments and in their gaps. Where segments overlap, the closest pair
    // wins.
    std::optional<TGeoPosition> PositionAt(int64_t timeMs, int64_t maxGapSeconds) const;

private:
    std::vector<std::vector<TTrackPoint>> segments_;
};

// "41.983456, -2.824567, 123 m": a position as the preview and show say it.
std::string PositionText(const TGeoPosition& position);

// An XML Schema dateTime as GPX writes it ("2024-05-01T10:20:30Z", with
// fractions of a second and an offset "+02:00" allowed; no zone: UTC) in
// Unix milliseconds; none for anything else.
std::optional<int64_t> ParseGpxTime(std::string_view text);

} // namespace lumbrel

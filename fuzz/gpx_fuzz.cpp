// GPX text: read as a track; a file is taken whole or refused whole, and the
// position at any instant lies between the points around it.
#include "organizer/gpstrack.h"
#include "platform/exceptions.h"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

using namespace lumbrel;

namespace {

[[noreturn]] void Fail(const char* what) {
    std::fprintf(stderr, "GPX track: %s\n", what);
    std::abort();
}

void Check(const TGeoPosition& p) {
    if (!std::isfinite(p.Latitude) || p.Latitude < -90 || p.Latitude > 90)
        Fail("latitude out of range");
    if (!std::isfinite(p.Longitude) || p.Longitude < -180 || p.Longitude > 180)
        Fail("longitude out of range");
    if (p.Altitude && !std::isfinite(*p.Altitude)) Fail("altitude not finite");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    TGpsTrack track;
    try {
        track.AddText(text, "fuzz.gpx");
    } catch (const EInvalidGpsTrack&) {
        if (!track.Empty()) Fail("a refused file left points");
        return 0;
    } catch (const Exception&) {
        return 0;
    }
    if (track.Empty() || track.PointCount() == 0) Fail("an accepted file has no points");
    const int64_t first = track.FirstTime(), last = track.LastTime();
    if (first > last) Fail("first time after the last");
    // The ends, the middle and a few instants around them, with and without gaps.
    const int64_t span = last / 2 - first / 2;
    for (const int64_t at : {first, last, first + span, first - 1, last + 1, first + span / 3})
        for (const int64_t gap : {int64_t{0}, int64_t{300}, int64_t{86400}})
            if (const auto p = track.PositionAt(at, gap)) Check(*p);
    return 0;
}

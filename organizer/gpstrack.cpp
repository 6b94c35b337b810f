/*
 * Reads GPX tracks and tells where the track was at a given instant. AddFile loads a file and
 * hands it to AddText, which parses it into segments of timed points sorted by time and adds them
 * to segments_ once the whole document has been accepted. PositionAt searches those segments and
 * interpolates between the two points around the instant, never from one segment to the next.
 * Times are milliseconds since 1970 in UTC throughout. The searches and the first and last times
 * rely on stored segments being sorted and not empty.
 */
#include "organizer/gpstrack.h"

#include "organizer/catalogue.h"
#include "platform/exceptions.h"
#include "platform/format.h"
#include "platform/streams.h"
#include "platform/unicode.h"
#include "platform/xmldom.h"

#include <algorithm>
#include <charconv>
#include <cmath>

namespace lumbrel {

namespace {
constexpr std::u16string_view kGpx10 = u"http://www.topografix.com/GPX/1/0";
constexpr std::u16string_view kGpx11 = u"http://www.topografix.com/GPX/1/1";

// Days since 1970-01-01 of a civil date (proleptic Gregorian).
int64_t DaysFromCivil(int64_t y, int64_t m, int64_t d) {
    // The year is counted from March, which puts the leap day at its end; January and February
    // belong to the year before. For 1970-01-01, y is 1969, era 4, yoe 369, doy 306 and doe
    // 135080, and 584388 + 135080 - 719468 gives day 0.
    y -= m <= 2;
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const int64_t yoe = y - era * 400;
    const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + doe - 719468;
}

// February has its common length here; ParseDateTime allows the 29th itself.
constexpr int kMonthDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};

std::optional<double> ParseNumber(std::string_view text) {
    text = Trim(text);
    // from_chars takes no leading plus sign, so it is removed first.
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    double value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // The whole text must be used up, so "12abc" is refused. from_chars also reads "inf" and
    // "nan", which isfinite turns away.
    if (text.empty() || error != std::errc() || end != text.data() + text.size() ||
        !std::isfinite(value))
        return std::nullopt;
    return value;
}

// The text inside an element (its text children).
std::string TextOf(const TDOMNode& element) {
    std::u16string text;
    for (TDOMNode child = element.FirstChild(); child; child = child.NextSibling())
        if (child.NodeType() == TDOMNodeType::ntText || child.NodeType() == TDOMNodeType::ntCData)
            text += child.NodeValue();
    return Utf16ToUtf8(text);
}

// The namespace is compared too, so an extension's element that happens to be called "time" or
// "ele" is not taken for GPX's own.
bool Is(const TDOMNode& node, std::u16string_view ns, std::u16string_view name) {
    return node.NodeType() == TDOMNodeType::ntElement && node.LocalName() == name &&
           node.NamespaceURI() == ns;
}

[[noreturn]] void Refused(const std::string& name, std::string message) {
    EInvalidGpsTrack e(std::move(message));
    e.SetFileName(name);
    throw e;
}

[[noreturn]] void Damaged(const std::string& name, std::string_view why) {
    Refused(name, Text(TText::GpxDamaged, {why}));
}

// "punto 12: latitud \"91\" no válida".
std::string Invalid(size_t index, TText what, const std::string& text) {
    return Text(what, {std::to_string(index), text});
}

// The point's position and time; nullopt for a point without a time
// (nothing can be placed by it). A position or time that is there but not
// valid damages the file.
std::optional<TTrackPoint> ReadPoint(const TDOMNode& point, std::u16string_view ns,
                                     const std::string& name, size_t index) {
    const std::string latText = Utf16ToUtf8(point.GetAttribute(u"lat"));
    const std::string lonText = Utf16ToUtf8(point.GetAttribute(u"lon"));
    const std::optional<double> lat = ParseNumber(latText), lon = ParseNumber(lonText);
    // The position is checked before any time is looked for, so a bad one refuses the file even
    // when the point has no time.
    if (!lat || *lat < -90 || *lat > 90)
        Damaged(name, Invalid(index, TText::GpxBadLatitude, latText));
    if (!lon || *lon < -180 || *lon > 180)
        Damaged(name, Invalid(index, TText::GpxBadLongitude, lonText));
    TTrackPoint p;
    p.Latitude = *lat;
    p.Longitude = *lon;
    bool timed = false;
    for (TDOMNode child = point.FirstChild(); child; child = child.NextSibling()) {
        if (Is(child, ns, u"ele")) {
            const std::string text = TextOf(child);
            const std::optional<double> ele = ParseNumber(text);
            if (!ele || std::fabs(*ele) > 100000)
                Damaged(name, Invalid(index, TText::GpxBadAltitude, text));
            p.Altitude = *ele;
        } else if (Is(child, ns, u"time")) {
            const std::string text = TextOf(child);
            const std::optional<int64_t> time = ParseGpxTime(text);
            if (!time) Damaged(name, Invalid(index, TText::GpxBadTime, text));
            p.TimeMs = *time;
            timed = true;
        }
    }
    // Left out by the caller, but its index has already been counted.
    if (!timed) return std::nullopt;
    return p;
}

TGeoPosition PositionOf(const TTrackPoint& p, int64_t timeMs) {
    TGeoPosition position;
    position.Latitude = p.Latitude;
    position.Longitude = p.Longitude;
    position.Altitude = p.Altitude;
    // Rounds down on both sides of 1970, where plain division would round towards zero: 1500 gives
    // 1, -1500 gives -(2499 / 1000) = -2, and -1000 stays -1.
    position.UtcSeconds = timeMs >= 0 ? timeMs / 1000 : -((-timeMs + 999) / 1000);
    return position;
}
} // namespace

namespace {
// The date and time of "YYYY-MM-DDThh:mm:ss" (a leap second allowed), in
// seconds since the epoch as if it were UTC.
std::optional<int64_t> ParseDateTime(std::string_view text) {
    // The separators are checked at fixed places; what follows the 19th character is left to
    // ParseFraction and ParseZone.
    if (text.size() < 19 || text[4] != '-' || text[7] != '-' ||
        (text[10] != 'T' && text[10] != 't') || text[13] != ':' || text[16] != ':')
        return std::nullopt;
    const int y = DigitsAt(text, 0, 4), mo = DigitsAt(text, 5, 2), d = DigitsAt(text, 8, 2),
              h = DigitsAt(text, 11, 2), mi = DigitsAt(text, 14, 2), s = DigitsAt(text, 17, 2);
    if (y < 1 || mo < 1 || mo > 12 || h < 0 || h > 23 || mi < 0 || mi > 59 || s < 0 || s > 60)
        return std::nullopt;
    const bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
    if (d < 1 || d > (mo == 2 && leap ? 29 : kMonthDays[mo - 1])) return std::nullopt;
    // A leap second runs into the next minute: 23:59:60 gives the same value as 00:00:00 of the
    // next day.
    return DaysFromCivil(y, mo, d) * 86400 + int64_t{h} * 3600 + int64_t{mi} * 60 + s;
}

// The milliseconds of a fraction ".ddd..." at `at` (none: 0), moving at
// past it; none for a point without digits.
std::optional<int64_t> ParseFraction(std::string_view text, size_t& at) {
    int64_t ms = 0;
    if (at >= text.size() || text[at] != '.') return ms;
    ++at;
    const size_t start = at;
    int64_t scale = 100;
    while (at < text.size() && text[at] >= '0' && text[at] <= '9') {
        // The scale falls 100, 10, 1, 0, so digits after the third are passed over but add
        // nothing: ".5" gives 500 and ".1239" gives 123.
        ms += (text[at] - '0') * scale;
        scale /= 10;
        ++at;
    }
    if (at == start) return std::nullopt;
    return ms;
}

// The offset from UTC in seconds of a zone: none (UTC), "Z", or "+hh:mm".
std::optional<int64_t> ParseZone(std::string_view zone) {
    if (zone.empty() || zone == "Z" || zone == "z") return 0;
    if (zone.size() != 6 || (zone[0] != '+' && zone[0] != '-') || zone[3] != ':')
        return std::nullopt;
    const int oh = DigitsAt(zone, 1, 2), om = DigitsAt(zone, 4, 2);
    if (oh < 0 || oh > 14 || om < 0 || om > 59) return std::nullopt;
    // "+02:00" gives 7200 and "-03:30" gives -12600.
    return int64_t{oh * 60 + om} * 60 * (zone[0] == '-' ? -1 : 1);
}
} // namespace

std::optional<int64_t> ParseGpxTime(std::string_view text) {
    text = Trim(text);
    const std::optional<int64_t> seconds = ParseDateTime(text);
    if (!seconds) return std::nullopt;
    size_t at = 19;
    const std::optional<int64_t> ms = ParseFraction(text, at);
    if (!ms) return std::nullopt;
    const std::optional<int64_t> offset = ParseZone(text.substr(at));
    if (!offset) return std::nullopt;
    // Local time is ahead of UTC by the offset, so it is subtracted: 10:20:30.120+02:00 becomes
    // 08:20:30.120 in UTC.
    return (*seconds - *offset) * 1000 + *ms;
}

std::string PositionText(const TGeoPosition& position) {
    // Integers only: no locale turns the point into a comma.
    const auto degrees = [](double value) {
        // The sign is put in front separately, because the whole degrees of -0.5 are 0 and would
        // lose it. A value that rounds to zero gets no minus sign.
        const long long micro = std::llround(std::fabs(value) * 1e6);
        return Format("%s%lld.%06lld", value < 0 && micro != 0 ? "-" : "", micro / 1000000,
                      micro % 1000000);
    };
    std::string text = degrees(position.Latitude) + ", " + degrees(position.Longitude);
    if (position.Altitude) text += Format(", %lld m", std::llround(*position.Altitude));
    return text;
}

void TGpsTrack::AddFile(const std::string& path) {
    TFileStream in(path, fmOpenRead);
    const int64_t size = in.Size();
    // Checked before the memory is taken. The cast to int32_t below also relies on this limit
    // fitting that type.
    if (size > gpx::kMaxFileBytes) {
        Refused(path, Text(TText::GpxTooLarge,
                           {std::to_string(size >> 20), std::to_string(gpx::kMaxFileBytes >> 20)}));
    }
    std::string text(static_cast<size_t>(size), '\0');
    in.ReadBuffer(text.data(), static_cast<int32_t>(size));
    AddText(text, path);
}

namespace {
// The document's root element when it is a GPX 1.0 or 1.1 one, with its namespace.
TDOMNode GpxRoot(const TXMLDocument& document, const std::string& name, std::u16string& ns) {
    TDOMNode root;
    // Comments and other nodes beside the root element are passed over.
    for (TDOMNode node = document.Document().FirstChild(); node; node = node.NextSibling())
        if (node.NodeType() == TDOMNodeType::ntElement) root = node;
    ns = root ? root.NamespaceURI() : std::u16string();
    if (!root || root.LocalName() != u"gpx" || (ns != kGpx10 && ns != kGpx11))
        Damaged(name, Text(TText::GpxNotGpx));
    return root;
}

// A segment's timed points in time order. Loggers write in time order; one
// that did not is sorted, its equal times kept in file order. index counts
// the file's points.
std::vector<TTrackPoint> ReadSegment(const TDOMNode& seg, std::u16string_view ns,
                                     const std::string& name, size_t& index) {
    std::vector<TTrackPoint> points;
    for (TDOMNode pt = seg.FirstChild(); pt; pt = pt.NextSibling()) {
        if (!Is(pt, ns, u"trkpt")) continue;
        // The index rises for each trkpt, timed or not, and runs on from segment to segment, so an
        // error gives the point's place in the file, counted from 1.
        if (auto p = ReadPoint(pt, ns, name, ++index)) points.push_back(*p);
    }
    std::stable_sort(points.begin(), points.end(), [](const TTrackPoint& a, const TTrackPoint& b) {
        return a.TimeMs < b.TimeMs;
    });
    return points;
}
} // namespace

void TGpsTrack::AddText(std::string_view text, const std::string& name) {
    if (static_cast<int64_t>(text.size()) > gpx::kMaxFileBytes)
        Damaged(name, Text(TText::GpxOverMegabytes, {std::to_string(gpx::kMaxFileBytes >> 20)}));
    TXMLDocument document;
    if (!document.LoadFromMemory(text.data(), text.size())) Damaged(name, Text(TText::GpxNotXml));
    std::u16string ns;
    const TDOMNode root = GpxRoot(document, name, ns);
    // Collected apart from segments_, so a point refused halfway through the document leaves the
    // track as it was.
    std::vector<std::vector<TTrackPoint>> added;
    size_t index = 0;
    for (TDOMNode trk = root.FirstChild(); trk; trk = trk.NextSibling()) {
        if (!Is(trk, ns, u"trk")) continue;
        for (TDOMNode seg = trk.FirstChild(); seg; seg = seg.NextSibling()) {
            if (!Is(seg, ns, u"trkseg")) continue;
            std::vector<TTrackPoint> points = ReadSegment(seg, ns, name, index);
            // Segments without a timed point are dropped here; PositionAt, FirstTime and LastTime
            // call front() or back() without asking.
            if (!points.empty()) added.push_back(std::move(points));
        }
    }
    if (added.empty()) Refused(name, std::string(Text(TText::GpxNoTimedPoint)));
    for (auto& segment : added)
        segments_.push_back(std::move(segment));
}

size_t TGpsTrack::PointCount() const {
    size_t n = 0;
    for (const auto& segment : segments_)
        n += segment.size();
    return n;
}

int64_t TGpsTrack::FirstTime() const {
    // With no segments the result stays INT64_MAX, and LastTime's stays INT64_MIN, so neither is a
    // time unless the track has points.
    int64_t first = INT64_MAX;
    for (const auto& segment : segments_)
        first = std::min(first, segment.front().TimeMs);
    return first;
}

int64_t TGpsTrack::LastTime() const {
    int64_t last = INT64_MIN;
    for (const auto& segment : segments_)
        last = std::max(last, segment.back().TimeMs);
    return last;
}

std::optional<TGeoPosition> TGpsTrack::PositionAt(int64_t timeMs, int64_t maxGapSeconds) const {
    // A negative gap counts as 0, which leaves only instants that fall exactly on a point.
    const int64_t maxGapMs = std::max<int64_t>(0, maxGapSeconds) * 1000;
    std::optional<TGeoPosition> best;
    int64_t bestSpan = INT64_MAX;
    for (const auto& segment : segments_) {
        // This test makes the search below sound: lower_bound cannot return end(), and when its
        // point is not an exact match there is one before it.
        if (timeMs < segment.front().TimeMs || timeMs > segment.back().TimeMs) continue;
        const auto after =
            std::lower_bound(segment.begin(), segment.end(), timeMs,
                             [](const TTrackPoint& p, int64_t t) { return p.TimeMs < t; });
        // An exact point is returned at once, whatever the gaps around it; among equal times it is
        // the first in file order.
        if (after->TimeMs == timeMs) return PositionOf(*after, timeMs);
        const TTrackPoint& b = *after;
        const TTrackPoint& a = *(after - 1);
        const int64_t span = b.TimeMs - a.TimeMs;
        // Where segments overlap in time, the pair of points closest together wins, and the
        // earlier segment on a tie. The span is above 0 here, since a lies before the instant and
        // b after it.
        if (span > maxGapMs || span >= bestSpan) continue;
        // The share of the way from a to b: 12500 between 10000 and 20000 gives 0.25.
        const double f = static_cast<double>(timeMs - a.TimeMs) / static_cast<double>(span);
        TGeoPosition p = PositionOf(a, timeMs);
        p.Latitude = a.Latitude + (b.Latitude - a.Latitude) * f;
        // The short way round, across the antimeridian too.
        double dLon = b.Longitude - a.Longitude;
        // From 179.9 to -179.9 the difference is -359.8, which becomes 0.2. Three quarters of the
        // way gives 180.05, brought back to -179.95 below.
        if (dLon > 180) dLon -= 360;
        if (dLon < -180) dLon += 360;
        double lon = a.Longitude + dLon * f;
        if (lon > 180) lon -= 360;
        if (lon < -180) lon += 360;
        p.Longitude = lon;
        // Replaces the altitude PositionOf copied from a; with an altitude at only one end there
        // is nothing to interpolate, so none is given.
        p.Altitude = a.Altitude && b.Altitude
                         ? std::optional<double>(*a.Altitude + (*b.Altitude - *a.Altitude) * f)
                         : std::nullopt;
        best = p;
        bestSpan = span;
    }
    return best;
}

} // namespace lumbrel

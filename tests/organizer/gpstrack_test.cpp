// GPS tracks: reading GPX 1.0 and 1.1, refusing damaged and huge files whole,
// and the position a picture gets at its capture instant.
#include "organizer/gpstrack.h"

#include "exifdata.h"
#include "metadata/mediafile.h"
#include "metadata/sidecar.h"
#include "organizer/copyplan.h"
#include "platform/exceptions.h"
#include "support/test_support.h"
#include "support/tiff_builder.h"
#include "tagids.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>

using namespace lumbrel;
namespace fs = std::filesystem;

namespace {

// Wraps body in a GPX document. Only the namespace can be changed: the version attribute stays
// "1.1" even when a test passes the 1.0 namespace.
std::string Gpx(const std::string& body,
                const std::string& ns = "http://www.topografix.com/GPX/1/1") {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<gpx version=\"1.1\" creator=\"test\" "
           "xmlns=\"" +
           ns + "\">\n" + body + "</gpx>\n";
}

// One track point as text. A null ele or time leaves that element out altogether, which differs
// from an empty one. The altitude comes before the time, as the GPX schema orders them. Values are
// pasted in as they are, so a test can also pass damaged ones such as "91.0" or "ayer".
std::string Point(const char* lat, const char* lon, const char* time, const char* ele = nullptr) {
    std::string p = std::string("<trkpt lat=\"") + lat + "\" lon=\"" + lon + "\">";
    if (ele) p += std::string("<ele>") + ele + "</ele>";
    if (time) p += std::string("<time>") + time + "</time>";
    return p + "</trkpt>\n";
}

// 2024-05-01 in UTC: one segment from 10:00 to 10:20 with a gap after 10:02,
// a second from 11:00 to 11:01 in another track.
std::string DayTrack() {
    // The waypoint is a decoy. Its time, 10:10, lies inside the gap of the first track, so if
    // waypoints were taken as track points the count would be 7 instead of 6.
    return Gpx("<wpt lat=\"1\" lon=\"1\"><time>2024-05-01T10:10:00Z</time></wpt>\n"
               "<trk><trkseg>\n" +
               Point("41.0", "2.0", "2024-05-01T10:00:00Z", "100") +
               // The same instant written at another offset.
               Point("41.001", "2.002", "2024-05-01T12:01:00+02:00", "110") +
               Point("41.002", "2.004", "2024-05-01T10:02:00.000Z") +
               Point("41.010", "2.010", "2024-05-01T10:20:00Z") +
               "</trkseg></trk>\n<trk><trkseg>\n" +
               Point("-33.5", "179.9", "2024-05-01T11:00:00Z") +
               Point("-33.6", "-179.9", "2024-05-01T11:01:00Z") + "</trkseg></trk>\n");
}

// Milliseconds since the Unix epoch for a time of that day in UTC: Ms(10, 0, 30) is (1714521600 +
// 36000 + 30) * 1000 = 1714557630000.
int64_t Ms(int h, int mi, int s, int ms = 0) {
    return (1714521600LL + int64_t{h} * 3600 + int64_t{mi} * 60 + s) * 1000 +
           ms; // 2024-05-01T00:00:00Z
}

// Inside a segment the position is interpolated by time between the two neighbouring points. At
// 10:00:30, halfway from 41.0 to 41.001, the latitude is 41.0005 and the altitude, between 100 and
// 110, is 105. At 10:01:15 a quarter of the way gives 41.00125, but no altitude, because the point
// at 10:02 has none.
TEST(GpsTrack, PositionsAtInstantsAreTheHandComputedOnes) {
    TGpsTrack track;
    track.AddText(DayTrack(), "day.gpx");
    EXPECT_EQ(track.SegmentCount(), 2u);
    EXPECT_EQ(track.PointCount(), 6u);
    // The gap is the longest interval, in seconds, that may be interpolated over. The points at
    // 10:02 and 10:20 are 1080 s apart: 300 refuses an instant between them, while 1200 accepts
    // 10:11, halfway, as 41.006, 2.007. A point's own instant is found whatever gap follows or
    // precedes it.
    const struct {
        const char* what;
        int64_t at;
        int64_t gap;
        bool found;
        double lat, lon;
        std::optional<double> ele;
    } cases[] = {
        {"at the first point", Ms(10, 0, 0), 300, true, 41.0, 2.0, 100.0},
        {"inside, both with altitude", Ms(10, 0, 30), 300, true, 41.0005, 2.001, 105.0},
        {"inside, a millisecond in", Ms(10, 0, 0, 600), 300, true, 41.00001, 2.00002, 100.1},
        {"inside, one point without altitude", Ms(10, 1, 15), 300, true, 41.00125, 2.0025,
         std::nullopt},
        {"at a point written with an offset", Ms(10, 1, 0), 300, true, 41.001, 2.002, 110.0},
        {"in the gap", Ms(10, 10, 0), 300, false, 0, 0, std::nullopt},
        {"in the gap, with a wider option", Ms(10, 11, 0), 1200, true, 41.006, 2.007, std::nullopt},
        {"at the point after the gap", Ms(10, 20, 0), 300, true, 41.010, 2.010, std::nullopt},
        {"before the track", Ms(9, 59, 59), 300, false, 0, 0, std::nullopt},
        {"between the tracks", Ms(10, 30, 0), 300, false, 0, 0, std::nullopt},
        {"across the antimeridian", Ms(11, 0, 30), 300, true, -33.55, 180.0, std::nullopt},
        {"after the track", Ms(11, 1, 1), 300, false, 0, 0, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::optional<TGeoPosition> p = track.PositionAt(c.at, c.gap);
        // Fatal on a mismatch, so that the lines below never dereference a position that is not
        // there.
        ASSERT_EQ(p.has_value(), c.found);
        if (!p) continue;
        EXPECT_NEAR(p->Latitude, c.lat, 1e-9);
        // Signs are dropped because 180 and -180 are the same meridian. Halfway from 179.9 to
        // -179.9 the answer must be 180 with either sign; a plain average of the two numbers would
        // give 0.
        EXPECT_NEAR(std::fabs(p->Longitude), std::fabs(c.lon), 1e-9);
        ASSERT_EQ(p->Altitude.has_value(), c.ele.has_value());
        if (c.ele) {
            EXPECT_NEAR(*p->Altitude, *c.ele, 1e-9);
        }
        // The position carries the instant asked for, not that of a neighbouring point, cut to
        // whole seconds: 10:00:00.600 gives 10:00:00.
        EXPECT_EQ(p->UtcSeconds, c.at / 1000);
    }
}

// A point without a time cannot be placed on the track, so it is skipped and the rest of the file
// is still used. That differs from a time that is there but unreadable, which refuses the whole
// file.
TEST(GpsTrack, Gpx10IsReadAndPointsWithoutTimeAreLeftOut) {
    TGpsTrack track;
    track.AddText(Gpx("<trk><trkseg>" + Point("1.5", "-2.5", nullptr) +
                          Point("1.0", "-2.0", "2024-05-01T10:00:00Z", "-3.5") + "</trkseg></trk>",
                      "http://www.topografix.com/GPX/1/0"),
                  "old.gpx");
    EXPECT_EQ(track.PointCount(), 1u);
    const auto p = track.PositionAt(Ms(10, 0, 0), 300);
    ASSERT_TRUE(p);
    // Compared exactly, since the instant is that of the only point and nothing is interpolated.
    // The negative altitude must keep its sign.
    EXPECT_EQ(p->Latitude, 1.0);
    EXPECT_EQ(*p->Altitude, -3.5);
}

// The offset is subtracted to reach UTC: 12:30 at +02:30 is 10:00Z. A time without a zone is read
// as UTC, blanks around the text are ignored, and .25 means 250 ms. Refused are a day the month
// does not have, a blank in place of the T, hour 24, a point without digits after it and an offset
// cut short.
TEST(GpsTrack, GpxTimesAreReadWithTheirZone) {
    const struct {
        const char* text;
        std::optional<int64_t> ms;
    } cases[] = {
        {"2024-05-01T10:00:00Z", Ms(10, 0, 0)},
        {" 2024-05-01T10:00:00.25Z ", Ms(10, 0, 0, 250)},
        {"2024-05-01T12:30:00+02:30", Ms(10, 0, 0)},
        {"2024-05-01T05:00:00-05:00", Ms(10, 0, 0)},
        {"2024-05-01T10:00:00", Ms(10, 0, 0)},
        {"2024-02-30T10:00:00Z", std::nullopt},
        {"2024-05-01 10:00:00Z", std::nullopt},
        {"2024-05-01T24:00:00Z", std::nullopt},
        {"2024-05-01T10:00:00.Z", std::nullopt},
        {"2024-05-01T10:00:00+2", std::nullopt},
        {"ayer", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ParseGpxTime(c.text), c.ms) << c.text;
}

// A file is taken whole or not at all. The same track, already holding the six good points, is
// offered each damaged file in turn, so anything that leaked from one of them would show in the
// counts that follow.
TEST(GpsTrack, ADamagedFileIsSaidAndNothingOfItIsUsed) {
    TGpsTrack track;
    track.AddText(DayTrack(), "day.gpx");
    // In the latitude case the first point is good and the second is out of range, which proves
    // that points already read are thrown away. The message numbers the points from 1, hence
    // "punto 2". A doctype is refused with the same words as broken XML, even though the document
    // after it is whole.
    const struct {
        const char* what;
        std::string text;
        const char* said;
    } cases[] = {
        {"cut", DayTrack().substr(0, 300), "no es XML bien formado"},
        {"not GPX", "<kml xmlns=\"http://www.opengis.net/kml/2.2\"/>", "no es un archivo GPX"},
        {"bad latitude",
         Gpx("<trk><trkseg>" + Point("41.0", "2.0", "2024-05-01T09:00:00Z") +
             Point("91.0", "2.0", "2024-05-01T09:01:00Z") + "</trkseg></trk>"),
         "punto 2: latitud \"91.0\" no válida"},
        {"bad longitude",
         Gpx("<trk><trkseg>" + Point("41", "east", "2024-05-01T09:00:00Z") + "</trkseg></trk>"),
         "longitud \"east\" no válida"},
        {"bad time", Gpx("<trk><trkseg>" + Point("41", "2", "ayer") + "</trkseg></trk>"),
         "hora \"ayer\" no válida"},
        {"bad altitude",
         Gpx("<trk><trkseg>" + Point("41", "2", "2024-05-01T09:00:00Z", "alta") +
             "</trkseg></trk>"),
         "altitud \"alta\" no válida"},
        {"a doctype", "<!DOCTYPE gpx [<!ENTITY x \"y\">]>" + Gpx(""), "no es XML bien formado"},
        {"no timed point", Gpx("<wpt lat=\"1\" lon=\"1\"/>"), "ningún punto de ruta con hora"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        try {
            track.AddText(c.text, "bad.gpx");
            ADD_FAILURE() << "accepted";
        } catch (const EInvalidGpsTrack& e) {
            // Only a part of the message is compared, enough to tell one reason from another.
            EXPECT_NE(std::string(e.what()).find(c.said), std::string::npos) << e.what();
            EXPECT_EQ(e.FileName(), "bad.gpx");
        }
        // The points read before the damage are not used.
        EXPECT_EQ(track.PointCount(), 6u);
        // 09:00:30 lies after the good point of the latitude case and before the first point of
        // the day's track, so a position here could only come from a refused file.
        EXPECT_FALSE(track.PositionAt(Ms(9, 0, 30), 300));
    }
}

TEST(GpsTrack, AHugeFileIsRefusedUnread) {
    test::TempDir dir;
    const std::string path = dir / "huge.gpx";
    {
        std::ofstream out(path);
        out << Gpx("");
    }
    // 200 MB without writing them: the size is refused before any read.
    fs::resize_file(path, 200ULL << 20);
    TGpsTrack track;
    try {
        track.AddFile(path);
        // Ends the test at once, as nothing after it would mean anything if the file had been
        // read.
        FAIL() << "a 200 MB track was read";
    } catch (const EInvalidGpsTrack& e) {
        // The text proves that the size was the reason: the tail of zeros added by the resize
        // would not be valid XML either, and would be refused with another message.
        EXPECT_NE(std::string(e.what()).find("200 MB, más de los 32 MB"), std::string::npos)
            << e.what();
    }
    EXPECT_TRUE(track.Empty());
}

TEST(GpsTrack, AFileIsReadFromDisk) {
    test::TempDir dir;
    const std::string path = dir / "day.gpx";
    test::WriteFileBytes(path, DayTrack());
    TGpsTrack track;
    track.AddFile(path);
    EXPECT_EQ(track.PointCount(), 6u);
    // A file that cannot be opened raises another exception than one with bad contents, so callers
    // can tell the two apart.
    EXPECT_THROW(track.AddFile(dir / "missing.gpx"), EFOpenError);
}

// Degrees are written with six decimals and a point, so 41.9834561 becomes 41.983456. The altitude
// is rounded to whole metres, 123.6 to 124, and its part is left out when there is none.
TEST(GpsTrack, PositionTextIsLocaleFree) {
    TGeoPosition p;
    p.Latitude = 41.9834561;
    p.Longitude = -2.5;
    EXPECT_EQ(PositionText(p), "41.983456, -2.500000");
    p.Altitude = 123.6;
    EXPECT_EQ(PositionText(p), "41.983456, -2.500000, 124 m");
}

// The machine's zone for one test.
class TZoneGuard {
public:
    // Keeps the old value before changing it. It is copied into a string because the pointer from
    // getenv may no longer be valid after setenv. The C library's time functions go by the new
    // zone for certain once tzset has run.
    explicit TZoneGuard(const char* zone) {
        if (const char* old = std::getenv("TZ")) old_ = old;
        setenv("TZ", zone, 1);
        tzset();
    }
    // Puts the environment back as it was. A variable that was not set is removed rather than left
    // empty, since an empty TZ has a meaning of its own (UTC).
    ~TZoneGuard() {
        if (old_)
            setenv("TZ", old_->c_str(), 1);
        else
            unsetenv("TZ");
        tzset();
    }
    // A copy would restore the zone a second time, possibly over a later change.
    TZoneGuard(const TZoneGuard&) = delete;
    TZoneGuard& operator=(const TZoneGuard&) = delete;

private:
    // Empty when TZ was not set, which is not the same as set to an empty text.
    std::optional<std::string> old_;
};

// The picture's capture instant decides: its wall-clock time at its
// recorded offset, else in the machine's zone, moved by the clock correction.
TEST(GpsTrack, APictureIsPlacedAtItsCaptureInstant) {
    const TZoneGuard zone("CET-1CEST,M3.5.0,M10.5.0/3"); // +02:00 on 2024-05-01
    test::TempDir dir;
    const std::string ini = dir / "Lumbrel.ini";
    test::WriteFileBytes(ini, "[opcions]\nnom_a_gravar={yyyy}{mm}{dd}_{hh}{nn}{ss}.jpg\n");
    TGpsTrack track;
    track.AddText(DayTrack(), "day.gpx");
    TCameraTable none;
    none.CreateDataSet();
    // The instant looked up is the wall time less its offset plus the shift. 12:00:30 at +02:00 is
    // 10:00:30Z, halfway between the first two points, so 41.0005. 11:00:30 with a shift of 3600 s
    // reaches the same instant. With a shift of 600 s it is 10:10:30Z, in the gap, and 10:00:30 at
    // +02:00 is 08:00:30Z, before the track.
    const struct {
        const char* what;
        TDateTime wall;
        const char* offset;
        int64_t shift;
        bool found;
        double lat;
    } cases[] = {
        {"recorded offset", EncodeDateTime(2024, 5, 1, 12, 0, 30, 0), "+02:00", 0, true, 41.0005},
        {"another recorded offset", EncodeDateTime(2024, 5, 1, 5, 0, 30, 0), "-05:00", 0, true,
         41.0005},
        {"the machine's zone", EncodeDateTime(2024, 5, 1, 12, 0, 30, 0), nullptr, 0, true, 41.0005},
        {"a clock an hour behind", EncodeDateTime(2024, 5, 1, 11, 0, 30, 0), "+02:00", 3600, true,
         41.0005},
        {"a clock that puts it in the gap", EncodeDateTime(2024, 5, 1, 12, 0, 30, 0), "+02:00", 600,
         false, 0},
        {"the wall time taken as UTC would miss", EncodeDateTime(2024, 5, 1, 10, 0, 30, 0),
         "+02:00", 0, false, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string source = dir / "IMG.JPG";
        // Each case starts from an untouched sample; copy_file would fail if the picture of the
        // previous case were still there.
        fs::remove(source);
        fs::copy_file(test::DataFile("samples/Canon_40D.jpg"), source);
        TExifData data;
        data.ReadFromJpegFile(source);
        data.SetDateTimeOriginal(c.wall);
        // With a null offset the tag is not written, which leaves the machine's zone, set by the
        // guard above, to decide.
        if (c.offset) data[scExif].SetStringValue(kOffsetTimeOriginalTagID, c.offset);
        data.MergeIntoJpegFile(source);
        TPlanSettings settings{ini, dir / "dst"};
        settings.TimeShift = c.shift;
        // The settings hold a plain pointer, so the track must outlive every plan made with them.
        settings.Track = &track;
        const TCopyPlan plan = PlanPicture(source, settings, none).Plan;
        ASSERT_EQ(plan.Position.has_value(), c.found);
        // A picture that was looked up without success is marked, so it can be told from one whose
        // position was not sought.
        EXPECT_EQ(plan.NoTrackPoint, !c.found);
        EXPECT_FALSE(plan.OwnPosition);
        if (c.found) {
            EXPECT_NEAR(plan.Position->Latitude, c.lat, 1e-9);
        }
    }
}

TEST(GpsTrack, APicturesOwnPositionIsKept) {
    test::TempDir dir;
    const std::string ini = dir / "Lumbrel.ini";
    test::WriteFileBytes(ini, "[opcions]\nnom_a_gravar={yyyy}.jpg\n");
    TGpsTrack track;
    track.AddText(DayTrack(), "day.gpx");
    TCameraTable none;
    none.CreateDataSet();
    TPlanSettings settings{ini, dir / "dst"};
    settings.Track = &track;
    // The Kodak's GPS directory holds a position.
    const TCopyPlan plan =
        PlanPicture(test::DataFile("samples/Kodak_CX7530.jpg"), settings, none).Plan;
    // A picture with its own position gets none from the track, and it does not count as a miss
    // either: the two flags exclude each other here.
    EXPECT_TRUE(plan.OwnPosition);
    EXPECT_FALSE(plan.Position);
    EXPECT_FALSE(plan.NoTrackPoint);
    // Without a track, nothing of it is looked at.
    settings.Track = nullptr;
    // OwnPosition is therefore not a plain statement about the file: the same picture gives false
    // when no track is set.
    EXPECT_FALSE(
        PlanPicture(test::DataFile("samples/Kodak_CX7530.jpg"), settings, none).Plan.OwnPosition);
}

// A missing, negative or non-numeric value gives the default of 300 seconds; a good value is taken
// as it is.
TEST(GpsTrack, TheGapKeyIsReadWithItsDefault) {
    test::TempDir dir;
    const std::string ini = dir / "Lumbrel.ini";
    for (const auto& [text, seconds] :
         std::initializer_list<std::pair<const char*, int64_t>>{{"", 300},
                                                                {"MaxSaltGPX=60\n", 60},
                                                                {"MaxSaltGPX=-1\n", 300},
                                                                {"MaxSaltGPX=x\n", 300}}) {
        test::WriteFileBytes(ini, std::string("[opcions]\n") + text);
        EXPECT_EQ(ReadMaxGapSeconds(ini), seconds) << text;
    }
}

} // namespace

namespace {

// Degrees become whole degrees and decimal minutes with a letter for the side: 41.55 is 41 and
// 0.55 * 60 = 33 minutes north, -2.3 is 2 and 18 minutes west. The altitude is written without
// sign as 400/100, and the reference 1 says it is below sea level.
TEST(GpsTrack, ASidecarGetsThePositionUnlessItHasOne) {
    TSidecarValues values;
    TGeoPosition p;
    p.Latitude = 41.55;
    p.Longitude = -2.3;
    p.Altitude = -4;
    p.UtcSeconds = 1714557660; // 2024-05-01T10:01:00Z
    values.Position = p;
    const std::string text = BuildSidecar("", values).Text;
    for (const char* part :
         {"<exif:GPSLatitude>41,33.000000N<", "<exif:GPSLongitude>2,18.000000W<",
          "<exif:GPSAltitude>400/100<", "<exif:GPSAltitudeRef>1<", "<exif:GPSMapDatum>WGS-84<",
          "<exif:GPSVersionID>2.3.0.0<", "<exif:GPSTimeStamp>2024-05-01T10:01:00.000Z<"})
        EXPECT_NE(text.find(part), std::string::npos) << part << "\n" << text;
    // This sidecar holds a latitude only. That is enough to count as a position of its own.
    const std::string own =
        "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf:RDF "
        "xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\"><rdf:Description "
        "rdf:about=\"\" xmlns:exif=\"http://ns.adobe.com/exif/1.0/\" "
        "exif:GPSLatitude=\"1,0.5N\"/></rdf:RDF></x:xmpmeta>";
    const std::string kept = BuildSidecar(own, values).Text;
    EXPECT_NE(kept.find("1,0.5N"), std::string::npos) << kept;
    // Not even the missing longitude is filled in, as that would join halves of two different
    // places.
    EXPECT_EQ(kept.find("2,18.000000W"), std::string::npos) << kept;
}

} // namespace

namespace {

// A RAW whose IFD0 points to a GPS directory has a position of its own; one
// without gets the track's (for its sidecar).
TEST(GpsTrack, ACameraFileWithAGpsDirectoryKeepsItsOwn) {
    test::TempDir dir;
    const std::string ini = dir / "Lumbrel.ini";
    test::WriteFileBytes(ini, "[opcions]\nnom_a_gravar={yyyy}.jpg\n");
    TGpsTrack track;
    track.AddText(DayTrack(), "day.gpx");
    TCameraTable none;
    none.CreateDataSet();
    TPlanSettings settings{ini, dir / "dst"};
    settings.Track = &track;
    for (const bool withGps : {true, false}) {
        SCOPED_TRACE(withGps);
        test::TiffBuilder b;
        std::vector<test::TiffBuilder::Entry> ifd0 = {b.Ascii(0x010F, "Canon"),
                                                      b.Ascii(0x0110, "Canon EOS R"),
                                                      test::TiffBuilder::Field(0x8769, 4, 1, 0)};
        // Added last, so that the tags stay in ascending order, as TIFF asks, and the entry at
        // index 2 keeps its place for SetField below. No GPS directory is built for it to point
        // to: the entry alone makes HasGpsDirectory true.
        if (withGps) ifd0.push_back(test::TiffBuilder::Field(0x8825, 4, 1, 8));
        const uint32_t ifd = b.Ifd(ifd0);
        // The entry at index 2 was made with a value of 0, because the offset of the directory it
        // points to is known only once Ifd has added that directory.
        b.SetField(ifd, 2,
                   b.Ifd({b.Ascii(0x9003, "2024:05:01 12:00:30"), b.Ascii(0x9011, "+02:00")}));
        const std::string path = dir / (withGps ? "gps.CR2" : "plain.CR2");
        test::WriteFileBytes(path, b.bytes);
        const TMediaInfo info = ReadMediaInfo(path);
        EXPECT_EQ(info.HasGpsDirectory, withGps);
        const TCopyPlan plan = PlanMediaCopy(info, path, settings, none);
        EXPECT_EQ(plan.OwnPosition, withGps);
        // 12:00:30 at +02:00 is 10:00:30Z, inside the first segment, so the file without the entry
        // does find a point on the track.
        EXPECT_EQ(plan.Position.has_value(), !withGps);
    }
}

} // namespace

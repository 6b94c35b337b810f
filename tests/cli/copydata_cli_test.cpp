// lumbrel-cli's copy template (--copyright, --credit, --keywords, --job) and
// GPS tracks (--gpx, --gpx-gap), read back with exiftool.
#include "exifdata.h"
#include "support/cli_run.h"
#include "support/exiftool_oracle.h"
#include "support/test_support.h"
#include "tagids.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>

using namespace lumbrel;
namespace fs = std::filesystem;
using test::RunCommand;
using test::ShellQuote;
using test::TRun;
using ::testing::HasSubstr;

namespace {

// The tests' numbers come from these two points, two minutes apart. Halfway, at 10:01:00Z, lies
// 41.55, 2.30 at 250 m, so changing a value here means changing the expected positions below.
constexpr char kTrack[] = R"(<?xml version="1.0"?>
<gpx version="1.1" creator="t" xmlns="http://www.topografix.com/GPX/1/1"><trk><trkseg>
<trkpt lat="41.5" lon="2.25"><ele>200</ele><time>2024-05-01T10:00:00Z</time></trkpt>
<trkpt lat="41.6" lon="2.35"><ele>300</ele><time>2024-05-01T10:02:00Z</time></trkpt>
</trkseg></trk></gpx>
)";

class CopyDataCliTest : public ::testing::Test {
protected:
    // gtest runs this before each test on a new fixture, so a test may overwrite the track or fill
    // dst without affecting the others.
    void SetUp() override {
        fs::create_directory(src);
        fs::create_directory(dst);
        // The job code becomes the folder and the time taken the name: --job J with a picture of
        // 12:01:00 gives J/120100.jpg.
        test::WriteCliSettings(ini, "{codigo}/{hh}{nn}{ss}.jpg", dir / "Cams.zzz");
        test::WriteFileBytes(gpx, kTrack);
        // One in the track (10:01:00 UTC), one an hour after it.
        Picture("a.jpg", EncodeDateTime(2024, 5, 1, 12, 1, 0, 0));
        // 13:01 at +02:00 is 11:01 UTC, 59 minutes past the last point, so no pair of points
        // surrounds it.
        Picture("b.jpg", EncodeDateTime(2024, 5, 1, 13, 1, 0, 0));
    }
    // The sample is copied first because the new date and offset are merged into the file at path.
    // copy_file throws when the target exists, so a name serves once per test.
    void Picture(const std::string& name, TDateTime wall) {
        const std::string path = src + "/" + name;
        fs::copy_file(test::DataFile("samples/Canon_40D.jpg"), path);
        TExifData data;
        data.ReadFromJpegFile(path);
        data.SetDateTimeOriginal(wall);
        // The track is in UTC and the wall time is not: this offset turns 12:01 into 10:01, inside
        // the track.
        data[scExif].SetStringValue(kOffsetTimeOriginalTagID, "+02:00");
        data.MergeIntoJpegFile(path);
    }
    // TZ is fixed so that the zone of the machine running the tests cannot alter a result. args
    // goes to the shell as it stands, so callers quote their own paths.
    TRun Cli(const std::string& args) {
        return RunCommand("TZ=UTC0 " + ShellQuote(LUMBREL_CLI) + " --settings " + ShellQuote(ini) +
                              " " + args,
                          dir);
    }
    test::TempDir dir;
    // These initializers use dir, so it must stay declared before them.
    std::string ini = dir / "Lumbrel.ini", src = dir / "src", dst = dir / "dst",
                gpx = dir / "day.gpx";
};

TEST_F(CopyDataCliTest, ProcessWritesTheTemplateAndTheTracksPosition) {
    const TRun run = Cli("process --source " + ShellQuote(src) + " --dest " + ShellQuote(dst) +
                         " --author 'Joan Serra' --copyright '(c) {yyyy} {Autor}' --credit "
                         "'Agència' --keywords 'boda;exterior' --job BODA-07 --gpx " +
                         ShellQuote(gpx));
    ASSERT_EQ(run.status, 0) << run.err;
    // A picture without a point is counted but is no failure: the status above is still 0.
    EXPECT_THAT(run.err, HasSubstr("1 geolocalizada; 1 sin punto de la ruta"));
    // Names keep the camera's wall time, 12:01:00, not the 10:01:00 UTC used to look up the track.
    const std::string placed = dst + "/BODA-07/120100.jpg", off = dst + "/BODA-07/130100.jpg";
    ASSERT_TRUE(fs::exists(placed)) << run.out;
    ASSERT_TRUE(fs::exists(off)) << run.out;
    // Skipped only here, so the status, summary and copies are checked even without exiftool.
    if (!test::ExiftoolAvailable()) GTEST_SKIP() << "exiftool is not on PATH";
    const auto tags = test::RunExiftool({placed, off});
    const auto& a = tags.at(placed);
    EXPECT_EQ(test::Text(a, "EXIF:IFD0:Copyright"), "(c) 2024 Joan Serra");
    EXPECT_EQ(test::XmpText(a, "XMP-photoshop:Credit"), "Agència");
    EXPECT_EQ(test::XmpText(a, "XMP-photoshop:TransmissionReference"), "BODA-07");
    // 0.55 of a degree is 33 minutes and 0.30 is 18.
    EXPECT_EQ(test::Text(a, "Composite:GPSPosition"), "41 deg 33' 0.00\" N, 2 deg 18' 0.00\" E");
    EXPECT_EQ(test::Text(a, "Composite:GPSAltitude"), "250 m Above Sea Level");
    EXPECT_EQ(test::Text(a, "Composite:GPSDateTime"), "2024:05:01 10:01:00Z");
    EXPECT_FALSE(tags.at(off).contains("Composite:GPSPosition"));
    EXPECT_EQ(test::Text(tags.at(off), "EXIF:IFD0:Copyright"), "(c) 2024 Joan Serra");
}

TEST_F(CopyDataCliTest, ShowSaysThePositionAndTheGapOptionWidensIt) {
    TRun run = Cli("show --job J --gpx " + ShellQuote(gpx) + " " + ShellQuote(src + "/a.jpg") +
                   " " + ShellQuote(src + "/b.jpg"));
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_THAT(run.out, HasSubstr("copia:       J/120100.jpg"));
    EXPECT_THAT(run.out, HasSubstr("posición:    41.550000, 2.300000, 250 m"));
    EXPECT_THAT(run.out, HasSubstr("posición:    sin punto de la ruta"));
    // Points two minutes apart are a gap with a gap option of a minute.
    run = Cli("show --gpx-gap 60 --gpx " + ShellQuote(gpx) + " " + ShellQuote(src + "/a.jpg"));
    // The 120 seconds between the points exceed 60, so the same picture that was placed above now
    // gets no position.
    EXPECT_THAT(run.out, HasSubstr("posición:    sin punto de la ruta"));
}

TEST_F(CopyDataCliTest, ADamagedTrackStopsTheRunBeforeAnyCopy) {
    // 200 bytes end inside the second trkpt tag. The first point is still whole, yet the run must
    // refuse the file rather than use what it could read.
    test::WriteFileBytes(gpx, std::string(kTrack).substr(0, 200));
    const TRun run = Cli("process --source " + ShellQuote(src) + " --dest " + ShellQuote(dst) +
                         " --gpx " + ShellQuote(gpx));
    EXPECT_EQ(run.status, 1);
    EXPECT_THAT(run.err, HasSubstr("day.gpx: El archivo GPX está dañado (no es XML bien formado)"));
    EXPECT_TRUE(fs::is_empty(dst));
}

TEST_F(CopyDataCliTest, OptionsAreCheckedAndBelongToTheirCommands) {
    // Status 2 is for a command line that is refused, unlike the 1 of a run that fails on its
    // data.
    EXPECT_EQ(Cli("process --source " + ShellQuote(src) + " --dest " + ShellQuote(dst) +
                  " --gpx-gap soon")
                  .status,
              2);
    EXPECT_EQ(Cli("show --copyright x " + ShellQuote(src + "/a.jpg")).status, 2);
    EXPECT_EQ(Cli("settings-path --gpx " + ShellQuote(gpx)).status, 2);
}

} // namespace

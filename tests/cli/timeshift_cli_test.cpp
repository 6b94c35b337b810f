// lumbrel-cli's clock corrections: --time-shift for a run, the camera
// table's own, and --correct-dates.
#include "exifdata.h"
#include "organizer/cameratable.h"
#include "platform/datetime.h"
#include "support/cli_run.h"
#include "support/folder_helpers.h"
#include "support/test_support.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <ctime>
#include <filesystem>

using namespace lumbrel;
namespace fs = std::filesystem;
using test::MTime;
using test::RunCommand;
using test::ShellQuote;
using test::TRun;
using ::testing::HasSubstr;

namespace {

// Gives a sample Canon picture a known capture time, 2012-03-03 14:05:09, and follows it through
// lumbrel-cli's show and process under different corrections. The results are read from the
// proposed names, the copies' modification times and the dates in their Exif data. Utc supplies
// the expected modification times; it reads its arguments as UTC, the zone that Cli sets for the
// program.
time_t Utc(int y, int mo, int d, int h, int mi, int s) {
    struct tm t {};
    // struct tm counts years from 1900 and months from 0, so March 2012 is stored as 112 and 2.
    t.tm_year = y - 1900;
    t.tm_mon = mo - 1;
    t.tm_mday = d;
    t.tm_hour = h;
    t.tm_min = mi;
    t.tm_sec = s;
    return timegm(&t);
}

class TimeShiftCliTest : public ::testing::Test {
protected:
    void SetUp() override {
        fs::create_directory(src);
        fs::create_directory(dst);
        test::WriteCliSettings(ini, "{yyyy}{mm}{dd}_{hh}{nn}{ss}_{mot}.jpg", table);
        // The camera's clock was an hour behind.
        WriteCameraFile(table, {{"CanonCanon EOS 40D", "Anna Puig", "AP", "+01:00"}});
        picture = src + "/IMG_0001.jpg";
        fs::copy_file(test::DataFile("samples/Canon_40D.jpg"), picture);
        // Read, change and merge keep the rest of the sample's Exif data, including the make and
        // model that lead to the camera's row in the table.
        TExifData data;
        data.ReadFromJpegFile(picture);
        data.SetDateTimeOriginal(EncodeDateTime(2012, 3, 3, 14, 5, 9, 0));
        data.MergeIntoJpegFile(picture);
    }
    // In a zone of its own, so the copy's date does not hang on the machine's.
    TRun Cli(const std::string& args) {
        // The assignment in front of the command sets the zone for that one process and leaves the
        // test's own alone.
        return RunCommand("TZ=UTC0 " + ShellQuote(LUMBREL_CLI) + " --settings " + ShellQuote(ini) +
                              " " + args,
                          dir);
    }
    std::string Process(const std::string& more = "") {
        return "process --source " + ShellQuote(src) + " --dest " + ShellQuote(dst) + more;
    }

    test::TempDir dir;
    std::string src = dir / "src", dst = dir / "dst", ini = dir / "Lumbrel.ini",
                table = dir / "Cams.zzz", picture;
};

TEST_F(TimeShiftCliTest, FlagReplacesTheCamerasCorrectionForTheRun) {
    // show and process agree: the camera's correction, or the flag's.
    EXPECT_THAT(Cli("show " + ShellQuote(picture)).out, HasSubstr("20120303_150509_AP.jpg"));
    // 14:05:09 less 3 min 20 s is 14:01:49. Were the flag added to the camera's +01:00, the name
    // would say 150149.
    const TRun shown = Cli("show --time-shift -00:03:20 " + ShellQuote(picture));
    EXPECT_EQ(shown.status, 0) << shown.err;
    EXPECT_THAT(shown.out, HasSubstr("20120303_140149_AP.jpg"));
    // The capture shown is what the camera recorded.
    EXPECT_THAT(shown.out, HasSubstr("2012-03-03T14:05:09.000"));

    const TRun run = Cli(Process(" --time-shift -00:03:20"));
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_THAT(run.out, HasSubstr("-> " + dst + "/20120303_140149_AP.jpg"));
    EXPECT_EQ(MTime(dst + "/20120303_140149_AP.jpg").tv_sec, Utc(2012, 3, 3, 14, 1, 49));

    // No flag, so the table's +01:00 applies: 14:05:09 becomes 15:05:09. The other name lets this
    // copy stand beside the first in the same folder.
    const TRun camera = Cli(Process());
    ASSERT_EQ(camera.status, 0) << camera.err;
    EXPECT_EQ(MTime(dst + "/20120303_150509_AP.jpg").tv_sec, Utc(2012, 3, 3, 15, 5, 9));
    // Written into the copy only when asked.
    TExifData copy;
    // The name and the file's date are corrected, yet the Exif date still says 14:05:09.
    copy.ReadFromJpegFile(dst + "/20120303_150509_AP.jpg");
    EXPECT_EQ(copy.DateTimeOriginal(), EncodeDateTime(2012, 3, 3, 14, 5, 9, 0));

    // The flag again replaces the camera's hour: 14:05:09 plus two hours is 16:05:09, not
    // 17:05:09.
    const TRun corrected = Cli(Process(" --time-shift +02:00 --correct-dates"));
    ASSERT_EQ(corrected.status, 0) << corrected.err;
    copy.ReadFromJpegFile(dst + "/20120303_160509_AP.jpg");
    EXPECT_EQ(copy.DateTimeOriginal(), EncodeDateTime(2012, 3, 3, 16, 5, 9, 0));
    // Even with --correct-dates the new date goes into the copy; the picture on the source side
    // keeps its own.
    TExifData source;
    source.ReadFromJpegFile(picture);
    EXPECT_EQ(source.DateTimeOriginal(), EncodeDateTime(2012, 3, 3, 14, 5, 9, 0));
}

TEST_F(TimeShiftCliTest, DurationThatIsNoneIsAUsageError) {
    // Three ways to go wrong: a value that is no duration (+1h, an empty argument, a bare 90), no
    // value at all, and a flag given to a command that does not take it, even with a good value
    // such as +01:00.
    for (const std::string& args :
         {Process(" --time-shift +1h"), Process(" --time-shift ''"), Process(" --time-shift"),
          "show --time-shift 90 " + ShellQuote(picture),
          std::string("settings-path --time-shift +01:00"),
          "show --correct-dates " + ShellQuote(picture)}) {
        SCOPED_TRACE(args);
        const TRun run = Cli(args);
        EXPECT_EQ(run.status, 2);
        EXPECT_THAT(run.err, HasSubstr("Uso:"));
    }
    // The refused process commands copied nothing.
    EXPECT_TRUE(test::Listing(dst).empty());
    const TRun help = Cli("--help");
    EXPECT_THAT(help.out, HasSubstr("--time-shift DURACIÓN"));
    EXPECT_THAT(help.out, HasSubstr("[CorregirDataCopia]"));
}

} // namespace

// The copy's date at the instant the picture was taken, and the clock
// corrections of the camera table and of a whole run, through the batch.
#include "organizer/batch.h"
#include "organizer/capturetime.h"
#include "organizer/copyplan.h"
#include "organizer/pictureinfo.h"
#include "organizer/thumbnails.h"
#include "organizer/usertexts.h"

#include "byteorder.h"
#include "exifdata.h"
#include "metadata/picture.h"
#include "platform/datetime.h"
#include "platform/dirlist.h"
#include "platform/exceptions.h"
#include "platform/files.h"
#include "platform/format.h"
#include "platform/unicode.h"
#include "support/folder_helpers.h"
#include "support/loop_card.h"
#include "support/media_builder.h"
#include "support/test_support.h"
#include "support/tiff_builder.h"
#include "tagids.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <iostream>
#include <map>
#include <optional>
#include <sys/mount.h>
#include <sys/stat.h>

using namespace lumbrel;
namespace fs = std::filesystem;
using test::MTime;
using ::testing::HasSubstr;

namespace {

// The sample's make "Canon" and model "Canon EOS 40D" joined. A table row under this key applies
// to each shot that keeps the sample's own model.
constexpr char kCanonKey[] = "CanonCanon EOS 40D";

// Runs with the machine in another zone (a POSIX TZ rule, no zone files
// needed), and puts the zone back after.
class TZone {
public:
    explicit TZone(const char* tz) {
        // The old value is copied into a string before setenv runs, because the pointer getenv
        // returns may not survive a change of the environment.
        if (const char* old = std::getenv("TZ")) old_ = old;
        setenv("TZ", tz, 1);
        // Makes the C library take up the new TZ before any local time is worked out.
        tzset();
    }
    ~TZone() {
        // An unset TZ and an empty one mean different things to the C library, so a variable that
        // was not there is removed again instead of being set to "".
        if (old_)
            setenv("TZ", old_->c_str(), 1);
        else
            unsetenv("TZ");
        tzset();
    }
    // A copy would put the zone back a second time, perhaps while another TZone is in force.
    TZone(const TZone&) = delete;
    TZone& operator=(const TZone&) = delete;

private:
    // Holds nothing when TZ was not set at construction.
    std::optional<std::string> old_;
};

// Seconds since 1970 for a UTC date, with the month counted from 1. timegm ignores TZ, so the
// expected values stay the same whichever TZone is in force.
time_t Utc(int y, int mo, int d, int h, int mi, int s) {
    struct tm t {};
    t.tm_year = y - 1900;
    t.tm_mon = mo - 1;
    t.tm_mday = d;
    t.tm_hour = h;
    t.tm_min = mi;
    t.tm_sec = s;
    return timegm(&t);
}

// The tests fill this by position, as in {taken, "+02:00", nullptr, gps}, so a new field belongs
// at the end; one put in between would shift the values of the existing cases.
struct TShot {
    TDateTime taken = EncodeDateTime(2012, 3, 3, 14, 5, 9, 0);
    const char* offsetOriginal = nullptr; // OffsetTimeOriginal
    const char* offset = nullptr;         // OffsetTime
    // Zero means that MakeShot writes no GPS time.
    TDateTime gps = 0;                    // GPS date and time (UTC)
    bool gpsTimeOnly = false;             // no GPSDateStamp
    const char* model = nullptr;          // another camera than the sample's
    const char* subSeconds = nullptr;     // SubSecTimeOriginal
};

// The Canon sample with the given capture time, offsets and GPS time.
void MakeShot(const std::string& path, const TShot& s) {
    // copy_file throws when the target exists, so a name can be used once per folder unless the
    // folder is emptied in between.
    fs::copy_file(test::DataFile("samples/Canon_40D.jpg"), path);
    TExifData data;
    data.ReadFromJpegFile(path);
    data.SetDateTimeOriginal(s.taken);
    if (s.offsetOriginal) data[scExif].SetStringValue(kOffsetTimeOriginalTagID, s.offsetOriginal);
    if (s.offset) data[scExif].SetStringValue(kOffsetTimeTagID, s.offset);
    if (s.gps != 0) data.SetGPSDateTimeUTC(s.gps);
    // Comes after the GPS time is set, since it takes the date stamp away again and leaves the
    // time of day alone.
    if (s.gpsTimeOnly) data[scGps].Remove(kGPSDateStampTagID);
    // Changing the model changes the camera key, so a row under kCanonKey no longer matches the
    // picture.
    if (s.model) data.SetCameraModel(s.model);
    if (s.subSeconds) data.SetSubsecTimeOriginal(s.subSeconds);
    data.MergeIntoJpegFile(path);
}

// Each test gets its own source and destination folders, ini file and empty camera table. A test
// sets the template and the table rows, makes pictures with Shot, then calls Run and checks the
// copies by source name.
class CaptureTimeTest : public ::testing::Test {
public:
    void SetUp() override {
        fs::create_directory(src);
        fs::create_directory(dst);
        SetTemplate("{yyyy}/{mm}/{yyyy}{mm}{dd}_{hh}{nn}{ss}_{mot}.jpg");
        // The table has to be open before a test can append to it or the batch can look a camera
        // up.
        cams.CreateDataSet();
    }
    // Writes the ini with this one option. Run hands over only the path of the ini and builds a
    // new batch each time, so a test may change the template between runs.
    void SetTemplate(const std::string& tmpl) {
        test::WriteFileBytes(ini, "[opcions]\nnom_a_gravar=" + tmpl + "\n");
    }
    std::string Shot(const std::string& name, const TShot& s) {
        MakeShot(src + "/" + name, s);
        return src + "/" + name;
    }
    // The batch over every picture of the source folder; the copies by source.
    std::map<std::string, std::string> Run(std::optional<int64_t> runShift = std::nullopt,
                                           bool correctDates = false) {
        std::vector<std::string> items;
        FindFiles(src, "*.jpg", items);
        // Gives the batch a fixed order that does not depend on how the folder happens to be
        // listed.
        std::sort(items.begin(), items.end());
        TBatchSettings s{ini, src, dst, {}, false};
        // No value leaves each camera's own correction in force, while 0 is a correction in itself
        // and replaces it with none.
        s.TimeShift = runShift;
        TRecorder recorder;
        TBatch batch(s, cams, {}, recorder);
        TImportOptions options;
        options.CorrectDates = correctDates;
        batch.SetImportOptions(options, "*.jpg");
        batch.Run(items);
        return recorder.copies;
    }

    // Collects what the batch reports as copied. The key is the bare source name, so two sources
    // of the same name in different folders would share one entry.
    struct TRecorder : IBatchObserver {
        std::map<std::string, std::string> copies;
        void Copied(const std::string& source, const std::string& target) override {
            // Keeps what follows "/dst/": a target ending in "/dst/2012/04/x.jpg" is stored as
            // "2012/04/x.jpg". This needs a destination folder named dst.
            copies[ExtractFileName(source)] = target.substr(target.find("/dst/") + 5);
        }
    };

    // Declared before the paths, because members are initialized in this order and the paths are
    // built from dir.
    test::TempDir dir;
    std::string src = dir / "src", dst = dir / "dst", ini = dir / "Lumbrel.ini";
    TCameraTable cams;
};

// Runs one picture per case under its own zone. The recorded offset decides first, then GPS, then
// the machine's local time, so most zones are picked to give another instant than the right one if
// the wrong source were used.
TEST_F(CaptureTimeTest, CopyIsDatedAtTheInstantThePictureKnows) {
    const TDateTime kTaken = EncodeDateTime(2012, 3, 3, 14, 5, 9, 0);
    // In a POSIX rule the sign counts hours west of UTC, so EST5 is five hours behind and JST-9
    // nine hours ahead. On 3 March New York is still on winter time, which starts to change on the
    // second Sunday of March.
    constexpr char kNewYork[] = "EST5EDT,M3.2.0,M11.1.0";
    constexpr char kTokyo[] = "JST-9";
    // Auckland keeps summer time in March: 13 hours ahead of UTC.
    constexpr char kAuckland[] = "NZST-12NZDT,M9.5.0,M4.1.0/3";
    // In the rounding case the camera says 14:05:09 and GPS 05:07:40, which is 8:57:29 apart. To
    // the quarter hour that is 9:00, and 14:05:09 less nine hours gives 05:05:09. In the 20 hour
    // case the difference is plausible as a time but not as a zone, so Tokyo's local time gives
    // 05:05:09 instead.
    const struct {
        const char* what;
        TShot shot;
        const char* tz;
        time_t instant; // the copy's date
    } cases[] = {
        {"OffsetTimeOriginal", {kTaken, "+02:00"}, kNewYork, Utc(2012, 3, 3, 12, 5, 9)},
        {"OffsetTime alone", {kTaken, nullptr, "-05:00"}, kTokyo, Utc(2012, 3, 3, 19, 5, 9)},
        {"OffsetTimeOriginal before OffsetTime",
         {kTaken, "+05:30", "+01:00"},
         "UTC0",
         Utc(2012, 3, 3, 8, 35, 9)},
        {"an unknown offset gives way",
         {kTaken, "   :  ", "+01:00"},
         "UTC0",
         Utc(2012, 3, 3, 13, 5, 9)},
        {"an offset that is no zone gives way",
         {kTaken, "+99:00"},
         "UTC0",
         Utc(2012, 3, 3, 14, 5, 9)},
        {"GPS only, offset rounded to the quarter hour",
         {kTaken, nullptr, nullptr, EncodeDateTime(2012, 3, 3, 5, 7, 40, 0)},
         kNewYork,
         Utc(2012, 3, 3, 5, 5, 9)},
        {"GPS only, west of UTC",
         {kTaken, nullptr, nullptr, EncodeDateTime(2012, 3, 3, 19, 5, 30, 0)},
         kTokyo,
         Utc(2012, 3, 3, 19, 5, 9)},
        {"GPS across midnight, India",
         {EncodeDateTime(2012, 3, 4, 1, 0, 0, 0), nullptr, nullptr,
          EncodeDateTime(2012, 3, 3, 19, 29, 0, 0)},
         "UTC0",
         Utc(2012, 3, 3, 19, 30, 0)},
        {"the recorded offset before GPS",
         {kTaken, "+02:00", nullptr, EncodeDateTime(2012, 3, 3, 5, 5, 0, 0)},
         "UTC0",
         Utc(2012, 3, 3, 12, 5, 9)},
        {"GPS more than a day off: local time",
         {kTaken, nullptr, nullptr, EncodeDateTime(2012, 3, 5, 5, 5, 0, 0)},
         kTokyo,
         Utc(2012, 3, 3, 5, 5, 9)},
        {"GPS giving an offset beyond any zone (20 h): local time",
         {kTaken, nullptr, nullptr, EncodeDateTime(2012, 3, 2, 18, 5, 0, 0)},
         kTokyo,
         Utc(2012, 3, 3, 5, 5, 9)},
        {"GPS time without its date: local time",
         {kTaken, nullptr, nullptr, EncodeDateTime(2012, 3, 3, 5, 5, 0, 0), true},
         "UTC0",
         Utc(2012, 3, 3, 14, 5, 9)},
        {"neither: local time", {kTaken}, kAuckland, Utc(2012, 3, 3, 1, 5, 9)},
        {"neither, in New York", {kTaken}, kNewYork, Utc(2012, 3, 3, 19, 5, 9)},
    };
    SetTemplate("{hh}{nn}{ss}");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The source is a.jpg in every case and most copies share the name 140509.jpg, so both
        // folders start empty each time.
        fs::remove_all(src);
        fs::remove_all(dst);
        fs::create_directory(src);
        fs::create_directory(dst);
        // Lives for one pass of the loop, so the zone covers both the making of the picture and
        // the batch, and is put back before the next case.
        const TZone zone(c.tz);
        const std::string source = Shot("a.jpg", c.shot);
        const std::map<std::string, std::string> copies = Run();
        // The name keeps the camera's wall-clock time.
        const TTimeParts wall = DecodeTime(c.shot.taken);
        const std::string name = Format("%02d%02d%02d.jpg", wall.hour, wall.minute, wall.second);
        // Fatal, because the checks below open the copy by this name.
        ASSERT_EQ(copies.at("a.jpg"), name);
        EXPECT_EQ(MTime(dst + "/" + name).tv_sec, c.instant);
        // The offsets are copied as they were.
        TExifData in, out;
        // Source and copy are compared with each other and not with the case's text, so a tag that
        // is absent has to be absent in both.
        in.ReadFromJpegFile(source);
        out.ReadFromJpegFile(dst + "/" + name);
        for (const uint16_t id : {kOffsetTimeOriginalTagID, kOffsetTimeTagID})
            EXPECT_EQ(out[scExif].GetStringValue(id), in[scExif].GetStringValue(id));
    }
}

// A file system mounted over a folder for the object's lifetime.
class TMounted {
public:
    TMounted(const std::string& path, const char* type) : path_(path) {
        // Mounting needs root, so for any other user the call is not tried and Mounted() answers
        // false. The folder must exist, and what it held is hidden while the mount lasts.
        mounted_ = geteuid() == 0 && mount("lumbrel-test", path.c_str(), type, 0, "size=4m") == 0;
    }
    ~TMounted() {
        // MNT_DETACH takes the mount out of the tree even if something still has a file open
        // there, so the folder below can be removed afterwards.
        if (mounted_) umount2(path_.c_str(), MNT_DETACH);
    }
    // A copy would unmount the same path twice.
    TMounted(const TMounted&) = delete;
    TMounted& operator=(const TMounted&) = delete;
    // To be asked before use: without the mount, writes would go to the folder's own file system.
    bool Mounted() const { return mounted_; }

private:
    std::string path_;
    bool mounted_ = false;
};

// What a copy's date must be on one file system.
struct TDateCase {
    const char* what;
    TDateTime taken;
    const char* subSeconds;
    const char* name;
    timespec ext4, tmpfs, exfat; // {0, 0}: the source's own date
};
constexpr timespec kSource{};
// The date of the sources: a card file's time, to the nanosecond.
constexpr timespec kSourceTime{1433664550, 250000000}; // 2015-06-07 08:09:10.25 UTC

// One table serves the maker of the pictures and both file system tests. Sub-seconds are digits
// after the decimal point, so "5" is 500000000 ns and "25" is 250000000 ns. The expected seconds
// are UTC, so the tests run under UTC0. The years are chosen around the limits: 1975 and 2150 lie
// outside exFAT's range, 1900 and 9999 outside ext4's, and tmpfs holds them all.
const std::vector<TDateCase>& DateCases() {
    static const std::vector<TDateCase> cases = {
        {"an odd second, to the nanosecond",
         EncodeDateTime(2012, 3, 3, 14, 5, 9, 0),
         "123456789",
         "20120303_140509.jpg",
         {1330783509, 123456789},
         {1330783509, 123456789},
         {1330783509, 0}},
        {"a tenth of a burst",
         EncodeDateTime(2012, 3, 3, 14, 5, 10, 0),
         "5",
         "20120303_140510.jpg",
         {1330783510, 500000000},
         {1330783510, 500000000},
         {1330783510, 0}},
        {"no sub-seconds",
         EncodeDateTime(2012, 3, 3, 14, 5, 11, 0),
         nullptr,
         "20120303_140511.jpg",
         {1330783511, 0},
         {1330783511, 0},
         {1330783511, 0}},
        {"a scanned slide of 1975",
         EncodeDateTime(1975, 6, 1, 10, 0, 1, 0),
         nullptr,
         "19750601_100001.jpg",
         {170848801, 0},
         {170848801, 0},
         kSource},
        {"after FAT's years",
         EncodeDateTime(2150, 1, 1, 10, 0, 1, 0),
         nullptr,
         "21500101_100001.jpg",
         {5680317601, 0},
         {5680317601, 0},
         kSource},
        {"before ext4's years",
         EncodeDateTime(1900, 6, 1, 10, 0, 1, 0),
         nullptr,
         "19000601_100001.jpg",
         kSource,
         {-2195906399, 0},
         kSource},
        {"after ext4's years",
         EncodeDateTime(9999, 12, 31, 23, 59, 59, 0),
         "25",
         "99991231_235959.jpg",
         kSource,
         {253402300799, 250000000},
         kSource},
    };
    return cases;
}

// The pictures of DateCases in the source folder, dated kSourceTime.
void MakeDateShots(CaptureTimeTest& fixture) {
    // A fatal check here only ends this helper and marks the test as failed; the calling test
    // still goes on.
    for (const TDateCase& c : DateCases()) {
        const std::string path =
            fixture.Shot(c.name, {c.taken, nullptr, nullptr, 0, false, nullptr, c.subSeconds});
        const timespec times[2] = {kSourceTime, kSourceTime};
        // Done last, since writing the metadata into the file gives it a new modification time.
        ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
    }
}

// Both parts zero stand for the source's date, so the table cannot hold a case whose expected date
// is 1970-01-01 00:00:00 itself.
bool IsSource(const timespec& t) {
    return t.tv_sec == 0 && t.tv_nsec == 0;
}

// The copy is dated at the capture's second with the fraction the picture
// records, in any year the destination holds; a date it cannot hold leaves
// the copy with its source's date, never one the kernel clamped.
TEST_F(CaptureTimeTest, CopyIsDatedToTheSubSecondInAnyYearTheFileSystemHolds) {
    const TZone zone("UTC0");
    SetTemplate("{yyyy}{mm}{dd}_{hh}{nn}{ss}.jpg");
    MakeDateShots(*this);
    // The first pass mounts nothing: dst stays on the file system of the test's own folder, which
    // is held to the ext4 column. The second pass puts a tmpfs over the same folder.
    for (const bool tmpfs : {false, true}) {
        SCOPED_TRACE(tmpfs ? "tmpfs" : "ext4");
        // Optional because just one pass mounts, and built in place because TMounted cannot be
        // copied. It goes out of scope at the end of the pass, which unmounts.
        std::optional<TMounted> mounted;
        if (tmpfs) {
            mounted.emplace(dst, "tmpfs");
            if (!mounted->Mounted()) {
                std::cout << "tmpfs case skipped: it cannot be mounted here\n";
                continue;
            }
        }
        Run();
        for (const TDateCase& c : DateCases()) {
            SCOPED_TRACE(c.what);
            const timespec want = tmpfs ? c.tmpfs : c.ext4;
            const timespec got = MTime(dst + "/" + c.name);
            EXPECT_EQ(got.tv_sec, IsSource(want) ? kSourceTime.tv_sec : want.tv_sec);
            // The source's date has a fraction of its own, 250000000 ns, so a copy that kept only
            // the whole second of it would be noticed.
            EXPECT_EQ(got.tv_nsec, IsSource(want) ? kSourceTime.tv_nsec : want.tv_nsec);
        }
        // Removes the entries and not dst itself, which is a mount point in the second pass and
        // could not be removed.
        for (const auto& e : fs::directory_iterator(dst))
            fs::remove_all(e.path());
    }
}

// exFAT (exfat-fuse, as a card is mounted) keeps whole seconds, odd ones
// too, in its years only: a date outside them leaves the source's.
TEST_F(CaptureTimeTest, CopyOnExfatKeepsTheSecondWithinItsYears) {
    const TZone zone("UTC0");
    SetTemplate("{yyyy}{mm}{dd}_{hh}{nn}{ss}.jpg");
    MakeDateShots(*this);
    test::LoopCard card(dir, "exfat");
    // A machine that cannot prepare the card skips the test with the reason instead of failing it.
    if (const std::string why = card.Prepare(); !why.empty())
        GTEST_SKIP() << "exFAT case skipped: " << why;
    ASSERT_EQ(card.Mount(), "");
    // From here on the batch writes to the card, while the sources stay in the test's folder.
    dst = card.MountPoint();
    Run();
    // Read from the disk, not from what FUSE remembers of the call.
    card.Unmount();
    ASSERT_EQ(card.Mount(), "");
    for (const TDateCase& c : DateCases()) {
        SCOPED_TRACE(c.what);
        const timespec got = MTime(dst + "/" + c.name);
        // Only seconds are compared, as exFAT here keeps no finer part, not even of the source's
        // own date.
        EXPECT_EQ(got.tv_sec, IsSource(c.exfat) ? kSourceTime.tv_sec : c.exfat.tv_sec);
    }
    card.Unmount();
}

// The correction applies to the wall clock first, and the offset then turns the result into an
// instant. For b.jpg 23:40 becomes 00:40 on 1 April, which names the copy; at +02:00 that is 22:40
// UTC on 31 March, which dates it.
TEST_F(CaptureTimeTest, CameraCorrectionMovesNameFoldersAndDateButNotThePicture) {
    const TZone zone("UTC0");
    cams.AppendRecord(kCanonKey, "Anna Puig", "AP");
    cams.First();
    // AppendRecord is given only key, author and short name, so the correction is set by editing
    // the row. Post stores the edit in the table.
    cams.SetField(TCameraField::cfAjuste, "+01:00");
    cams.Post();
    // Half past eleven on the last day of March: the correction moves it
    // into April.
    const std::string a = Shot("a.jpg", {EncodeDateTime(2012, 3, 31, 23, 30, 0, 0)});
    const std::string b = Shot("b.jpg", {EncodeDateTime(2012, 3, 31, 23, 40, 0, 0), "+02:00"});
    // Another camera, which the table does not know: no correction.
    const std::string c =
        Shot("c.jpg", {EncodeDateTime(2012, 3, 31, 23, 50, 0, 0), nullptr, nullptr, 0, false, "X"});
    // Read before the batch runs, to compare the source byte for byte afterwards.
    const std::string sourceA = test::ReadFileBytes(a);
    const std::map<std::string, std::string> copies = Run();
    EXPECT_EQ(copies.at("a.jpg"), "2012/04/20120401_003000_AP.jpg");
    EXPECT_EQ(copies.at("b.jpg"), "2012/04/20120401_004000_AP.jpg");
    // No row matches model "X", so the author part of the name is empty and the name ends at its
    // underscore.
    EXPECT_EQ(copies.at("c.jpg"), "2012/03/20120331_235000_.jpg");
    EXPECT_EQ(MTime(dst + "/" + copies.at("a.jpg")).tv_sec, Utc(2012, 4, 1, 0, 30, 0));
    EXPECT_EQ(MTime(dst + "/" + copies.at("b.jpg")).tv_sec, Utc(2012, 3, 31, 22, 40, 0));
    EXPECT_EQ(MTime(dst + "/" + copies.at("c.jpg")).tv_sec, Utc(2012, 3, 31, 23, 50, 0));
    // The copy keeps the camera's times unless told to write the corrected
    // ones; the source is never changed.
    TExifData copy;
    copy.ReadFromJpegFile(dst + "/" + copies.at("a.jpg"));
    EXPECT_EQ(copy.DateTimeOriginal(), EncodeDateTime(2012, 3, 31, 23, 30, 0, 0));
    EXPECT_EQ(test::ReadFileBytes(a), sourceA);

    // The preview's name (and lumbrel-cli show) agree.
    EXPECT_EQ(PlanPicture(a, {ini}, cams).Plan.Name, "2012/04/20120401_003000_AP.jpg");
}

// The run's correction takes the place of the camera's and is not added to it: 23:30:00 less 3 min
// 20 s is 23:26:40 on 31 March, while both together would give 00:26:40 on 1 April.
TEST_F(CaptureTimeTest, RunCorrectionReplacesTheCamerasOwn) {
    const TZone zone("UTC0");
    cams.AppendRecord(kCanonKey, "Anna Puig", "AP");
    cams.First();
    cams.SetField(TCameraField::cfAjuste, "+01:00");
    cams.Post();
    Shot("a.jpg", {EncodeDateTime(2012, 3, 31, 23, 30, 0, 0)});
    EXPECT_EQ(Run(-3 * 60 - 20).at("a.jpg"), "2012/03/20120331_232640_AP.jpg");
    EXPECT_EQ(MTime(dst + "/2012/03/20120331_232640_AP.jpg").tv_sec, Utc(2012, 3, 31, 23, 26, 40));
    // A correction of nothing turns the camera's off for the run.
    EXPECT_EQ(Run(0).at("a.jpg"), "2012/03/20120331_233000_AP.jpg");
}

// A correction that cannot be read is an error and not taken as zero. The message has to name the
// picture, the text as typed and the camera, so that the user can find the row to mend.
TEST_F(CaptureTimeTest, CorrectionThatIsNoneStopsTheBatchNamingTheCamera) {
    cams.AppendRecord(kCanonKey, "Anna Puig", "AP");
    cams.First();
    cams.SetField(TCameraField::cfAjuste, "una hora");
    cams.Post();
    Shot("a.jpg", {});
    try {
        Run();
        FAIL() << "no error";
    } catch (const Exception& e) {
        EXPECT_THAT(e.what(), HasSubstr("a.jpg"));
        EXPECT_THAT(e.what(), HasSubstr("\"una hora\""));
        EXPECT_THAT(e.what(), HasSubstr(kCanonKey));
    }
    // The batch stopped before it put anything in the destination.
    EXPECT_TRUE(test::Listing(dst).empty());
}

TEST_F(CaptureTimeTest, CorrectedDatesAreWrittenOnlyWhenAsked) {
    const TZone zone("UTC0");
    cams.AppendRecord(kCanonKey, "Anna Puig", "AP");
    cams.First();
    // Minus 200 seconds, which takes 00:01:00 on 1 April back to 23:57:40 on 31 March.
    cams.SetField(TCameraField::cfAjuste, "-00:03:20");
    cams.Post();
    // A template without fields gives the fixed name copy.jpg, whatever the correction does to the
    // date.
    SetTemplate("copy");
    const std::string source =
        Shot("a.jpg", {EncodeDateTime(2012, 4, 1, 0, 1, 0, 0), "+02:00", "+02:00"});
    TExifData before;
    before.ReadFromJpegFile(source);
    Run(std::nullopt, true);
    TExifData after;
    after.ReadFromJpegFile(dst + "/copy.jpg");
    EXPECT_EQ(after.DateTimeOriginal(), EncodeDateTime(2012, 3, 31, 23, 57, 40, 0));
    // Shot sets only the original date, so the other two are checked against what the source held,
    // moved by the same 200 seconds.
    EXPECT_EQ(after.DateTimeDigitized(), ShiftDateTime(before.DateTimeDigitized(), -200));
    EXPECT_EQ(after.DateTime(), ShiftDateTime(before.DateTime(), -200));
    // The correction mends the clock and not the zone, so the recorded offset stays.
    EXPECT_EQ(after[scExif].GetStringValue(kOffsetTimeOriginalTagID), "+02:00");
    EXPECT_EQ(after.SubsecTimeOriginal(), before.SubsecTimeOriginal());
    // Without a correction nothing moves.
    cams.First();
    cams.SetField(TCameraField::cfAjuste, "");
    cams.Post();
    // The second run writes the same name, so the first copy has to go.
    fs::remove(dst + "/copy.jpg");
    // Writing corrected dates is still asked for here; an empty correction in the row is what
    // leaves them unmoved.
    Run(std::nullopt, true);
    TExifData same;
    same.ReadFromJpegFile(dst + "/copy.jpg");
    EXPECT_EQ(same.DateTimeOriginal(), before.DateTimeOriginal());
    EXPECT_EQ(same.DateTime(), before.DateTime());
}

// A correction that would carry a date past 9999 names, dates and changes
// nothing: the picture is refused, whichever of its dates would leave.
TEST_F(CaptureTimeTest, CorrectionPastTheCalendarRefusesThePicture) {
    const TZone zone("UTC0");
    // One hour before the last day of year 9999 ends, so two hours more would fall in year 10000.
    Shot("a.jpg", {EncodeDateTime(9999, 12, 31, 23, 0, 0, 0)});
    // The refusal must not depend on whether the corrected dates would be written, because the
    // name and the file date need the corrected time too.
    for (const bool correctDates : {false, true}) {
        SCOPED_TRACE(correctDates);
        try {
            Run(7200, correctDates);
            FAIL() << "no error";
        } catch (const Exception& e) {
            EXPECT_THAT(e.what(), HasSubstr("a.jpg"));
            // The text for the user is Spanish and shows the 7200 seconds of the run as "+02:00".
            EXPECT_THAT(UserText(e), HasSubstr("+02:00"));
            EXPECT_THAT(UserText(e), HasSubstr("fuera de los años 1 a 9999"));
        }
        EXPECT_TRUE(test::Listing(dst).empty());
    }
    // The preview's name too.
    TPlanSettings plan{ini};
    // Planning alone throws the conversion error itself, without a batch around it.
    plan.TimeShift = 7200;
    EXPECT_THROW(PlanPicture(src + "/a.jpg", plan, cams), EConvertError);
}

// The original date would bear the shift and only the other one would not. Finding the original
// unmoved after the error shows that no date is changed unless all of them can be.
TEST(ShiftCaptureDates, OneDatePastTheCalendarLeavesEveryDateAsItWas) {
    test::TempDir dir;
    const std::string path = dir / "a.jpg";
    MakeShot(path, {EncodeDateTime(2012, 3, 3, 14, 5, 9, 0)});
    {
        TExifData data;
        data.ReadFromJpegFile(path);
        // Put near the end of the calendar while the original date stays in 2012.
        data.SetDateTime(EncodeDateTime(9999, 12, 31, 23, 0, 0, 0));
        data.MergeIntoJpegFile(path);
    }
    TPictureMetadata metadata;
    metadata.ReadFromFile(path);
    EXPECT_THROW(ShiftCaptureDates(metadata, 7200), EConvertError);
    EXPECT_EQ(metadata.DateTimeOriginal(), EncodeDateTime(2012, 3, 3, 14, 5, 9, 0));
    // Backwards it moves them all.
    ShiftCaptureDates(metadata, -7200);
    // The same metadata object still works after the error: two hours back, both dates stay within
    // the calendar.
    EXPECT_EQ(metadata.DateTimeOriginal(), EncodeDateTime(2012, 3, 3, 12, 5, 9, 0));
}

TEST(ShiftDateTime, CrossesDaysMonthsAndYearsKeepingMilliseconds) {
    // The 120 milliseconds must survive a step that changes second, day, month and year at once.
    EXPECT_EQ(ShiftDateTime(EncodeDateTime(2012, 12, 31, 23, 59, 59, 120), 1),
              EncodeDateTime(2013, 1, 1, 0, 0, 0, 120));
    // 2012 is a leap year, so the day before 1 March is 29 February.
    EXPECT_EQ(ShiftDateTime(EncodeDateTime(2012, 3, 1, 0, 30, 0, 0), -3600),
              EncodeDateTime(2012, 2, 29, 23, 30, 0, 0));
    // The leap year 2000 has 366 days, so this lands exactly on the next New Year.
    EXPECT_EQ(ShiftDateTime(EncodeDateTime(2000, 1, 1, 0, 0, 0, 0), 24LL * 3600 * 366),
              EncodeDateTime(2001, 1, 1, 0, 0, 0, 0));
    // Out of the calendar: unchanged.
    const TDateTime late = EncodeDateTime(9999, 12, 31, 23, 0, 0, 0);
    // This function hands back its input without an error, unlike ShiftCaptureDates, which throws.
    // A caller that must know has to notice for itself that the date did not move.
    EXPECT_EQ(ShiftDateTime(late, 7200), late);
}

// The text is read as what follows a decimal point, so leading zeros count: "5" is half a second
// and "05" a twentieth. Blanks around the digits are ignored and digits after the ninth are
// dropped. "000" is a fraction of zero, whereas a blank text or any other character gives no
// value.
TEST(FractionNanoseconds, ReadsTheDigitsOfAFraction) {
    const struct {
        const char* text;
        std::optional<long> nsec;
    } cases[] = {
        {"5", 500000000},     {"05", 50000000},          {"123456789", 123456789},
        {" 12 ", 120000000},  {"1234567891", 123456789}, {"000", 0},
        {"", std::nullopt},   {"  ", std::nullopt},      {"12a", std::nullopt},
        {"-1", std::nullopt}, {"1.5", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(FractionNanoseconds(c.text), c.nsec) << '"' << c.text << '"';
}

TEST(UtcOffset, ReadsOnlyExifOffsets) {
    EXPECT_EQ(ParseUtcOffset("+02:00"), 7200);
    // The sign covers the minutes too: minus nine and a half hours, not minus nine plus a half.
    EXPECT_EQ(ParseUtcOffset("-09:30"), -(9 * 3600 + 1800));
    EXPECT_EQ(ParseUtcOffset("+14:00"), 14 * 3600);
    // The form is strict: a sign, two digits, a colon and two digits, with nothing after them.
    // Minutes stop at 59, and +19:00 is refused for its size although it is well formed.
    for (const char* bad :
         {"", "   :  ", "02:00", "+2:00", "+02:0", "+02:60", "+19:00", "Z", "+02:00 ", "+0a:00"})
        EXPECT_EQ(ParseUtcOffset(bad), std::nullopt) << bad;
}

// A cut XMP date ("...T23:58:") is left as it is; the others still move.
TEST(ShiftCaptureDates, CutXmpDateIsLeftAsItIs) {
    // Two dates in one packet, the first broken off after the minutes and the second complete, so
    // one call shows both outcomes.
    const std::string packet =
        "<?xpacket begin=\"\" id=\"W5M0MpCehiHzreSzNTczkc9d\"?>"
        "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf:RDF "
        "xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">"
        "<rdf:Description rdf:about=\"\" xmlns:xmp=\"http://ns.adobe.com/xap/1.0/\">"
        "<xmp:CreateDate>2012-03-31T23:58:</xmp:CreateDate>"
        "<xmp:ModifyDate>2012-03-31T23:59:00</xmp:ModifyDate>"
        "</rdf:Description></rdf:RDF></x:xmpmeta><?xpacket end=\"w\"?>";
    const std::string jpeg = test::MakeJpeg({test::JpegSegment(0xE1, test::XmpPayload(packet))});
    TUserMemoryStream head(jpeg.data(), static_cast<int64_t>(jpeg.size()));
    TPictureMetadata metadata;
    metadata.ReadFromHead(head);
    // One minute takes the complete date from 23:59:00 on 31 March to midnight on 1 April. The cut
    // one must not raise an error.
    ASSERT_NO_THROW(ShiftCaptureDates(metadata, 60));
    // Reading has moved the position, and the merge needs the picture from its first byte.
    head.SetPosition(0);
    TMemoryStream merged;
    metadata.MergeInto(head, merged);
    const std::string text(reinterpret_cast<const char*>(merged.Memory()),
                           static_cast<size_t>(merged.Size()));
    // The angle brackets make the match cover the whole value, so a date that had been completed
    // would not pass.
    EXPECT_NE(text.find(">2012-03-31T23:58:<"), std::string::npos);
    EXPECT_NE(text.find(">2012-04-01T00:00:00<"), std::string::npos);
}

} // namespace

// A JPEG and a camera file that record the same capture time are named,
// shown and given thumbnails by the same time; a time before 1900, or none,
// gives way to the file's own.
TEST(CaptureRule, AJpegAndACameraFileRecordingTheSameTimeGetTheSameCapture) {
    test::TempDir dir;
    const time_t fileTime = Utc(2020, 5, 6, 7, 8, 10); // even: the rule's resolution
    // Converted by the library's own function, so that the expected value goes through the same
    // conversion as a file's time.
    const TDateTime fromFile = TimeTToDateTime(fileTime);
    // The limit is inclusive: the first second of 1900 is still taken from the picture, and one
    // second earlier the file's time takes over.
    const struct {
        const char* recorded;
        TDateTime expected;
        bool fromFileTime;
    } cases[] = {
        {"2012:03:03 14:05:09", EncodeDateTime(2012, 3, 3, 14, 5, 9, 0), false},
        {"1900:01:01 00:00:00", EncodeDateTime(1900, 1, 1, 0, 0, 0, 0), false},
        {"1899:12:31 23:59:59", fromFile, true},
        {"", fromFile, true},
    };
    // An empty table, so no camera correction can move the times compared here.
    TCameraTable table;
    table.CreateDataSet();
    const TPlanSettings settings{"", dir.Path().string()};
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.recorded);
        const std::string jpeg = dir / ("p" + std::to_string(n) + ".jpg");
        // The counter advances here, after the JPEG has used it, so both files of a case share a
        // number.
        const std::string raw = dir / ("p" + std::to_string(n++) + ".cr2");
        fs::copy_file(test::DataFile("samples/Canon_40D.jpg"), jpeg);
        TExifData data;
        data.ReadFromJpegFile(jpeg);
        // For the case without a time the JPEG loses the tag altogether, while the camera file
        // below is built with an empty text.
        if (*c.recorded)
            data[scExif].SetStringValue(kDateTimeOriginalTagID, c.recorded);
        else
            data[scExif].Remove(kDateTimeOriginalTagID);
        data.MergeIntoJpegFile(jpeg);
        test::WriteFileBytes(raw, test::TiffRaw({"Canon", "EOS R5", c.recorded, "", ""}));
        // Set after both files are complete, because writing them would replace the time.
        const timespec times[2] = {{fileTime, 0}, {fileTime, 0}};
        for (const std::string& path : {jpeg, raw})
            ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0);

        const TPlannedFile picture = PlanAnyFile(jpeg, settings, table);
        const TPlannedFile file = PlanAnyFile(raw, settings, table);
        // Makes sure that the two files really go through different readers; otherwise their
        // agreement would prove nothing.
        ASSERT_TRUE(picture.IsPicture);
        ASSERT_FALSE(file.IsPicture);
        for (const TPlannedFile* planned : {&picture, &file}) {
            EXPECT_EQ(planned->Plan.Times.Capture, c.expected);
            EXPECT_EQ(planned->Plan.Times.FromFile, c.fromFileTime);
            EXPECT_EQ(planned->Info.Capture, c.expected);
            EXPECT_EQ(planned->TimeSourceText, c.fromFileTime ? "fecha del archivo" : "EXIF");
        }
        // The preview and the thumbnail read the files on their own, without the plan, and must
        // reach the same time.
        EXPECT_EQ(ReadPictureInfo(jpeg).Capture, c.expected);
        EXPECT_EQ(MakeMediaThumbnail(raw, 80).Capture, c.expected);
    }
}

// The media reader: the kind and capture time of camera files that are not
// JPEG. Real files (tests/data/media, exiftool's answers in
// media_expected.json), RAW, CR3 and RAF files built byte by byte (checked
// against exiftool when it is installed), and damaged files of every kind.
#include "metadata/mediafile.h"

#include "byteorder.h"
#include "mediareaders.h"
#include "support/exiftool_oracle.h"
#include "support/media_builder.h"
#include "support/test_support.h"

#include "platform/exceptions.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <ctime>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <optional>
#include <unistd.h>

namespace lumbrel {
namespace {

namespace fs = std::filesystem;

// Runs with the machine in another zone (a POSIX TZ rule with no summer
// time), and puts the zone back after.
class TZone {
public:
    // The old value is copied into a string before setenv runs, since the pointer getenv returns
    // may not survive a change to the environment.
    explicit TZone(const char* tz) {
        if (const char* old = std::getenv("TZ")) old_ = old;
        setenv("TZ", tz, 1);
        // The C library keeps its zone rules in memory, so they are loaded again after TZ changes;
        // the destructor does the same for the old value.
        tzset();
    }
    // A TZ that was unset is removed again rather than set to an empty string, because the C
    // library treats the two differently.
    ~TZone() {
        if (old_)
            setenv("TZ", old_->c_str(), 1);
        else
            unsetenv("TZ");
        tzset();
    }
    // A copy would put the zone back a second time, perhaps in the middle of another object's
    // scope.
    TZone(const TZone&) = delete;
    TZone& operator=(const TZone&) = delete;

private:
    // Holds no value when TZ was not set at construction; an empty string means it was set but
    // empty.
    std::optional<std::string> old_;
};

// "YYYY:MM:DD HH:MM:SS" of a wall-clock time.
std::string ExifText(TDateTime time) {
    TDateParts d;
    TTimeParts t;
    DecodeDateTime(time, d, t);
    // The usual text is 19 characters and a terminating NUL. Milliseconds are left out, so tests
    // that care about them look at the time itself.
    char text[32];
    std::snprintf(text, sizeof text, "%04d:%02d:%02d %02d:%02d:%02d", d.year, d.month, d.day,
                  t.hour, t.minute, t.second);
    return text;
}

// Positions in the answer count from the start of the string, so a test can use PreviewOffset
// directly as an index into the bytes it passed in.
TMediaInfo ReadBytes(const std::string& bytes) {
    TUserMemoryStream stream(bytes.data(), static_cast<int64_t>(bytes.size()));
    return ReadMediaInfo(stream);
}

// Each sample is checked against the tags exiftool gave for it, and the tags present decide which
// time source is expected: a QuickTime creation date first, then Exif, then the movie header, else
// none. The sign in a POSIX TZ rule counts westward, so "-3" is three hours ahead of UTC.
TEST(MediaFiles, KindTimeMakeAndModelMatchExiftool) {
    // Three hours east of UTC: a movie header's UTC time is shown moved.
    const TZone zone("<+03>-3");
    std::ifstream in(test::DataFile("media_expected.json"));
    const nlohmann::json expected = nlohmann::json::parse(in);
    const std::map<std::string, TMediaKind> kinds = {
        {".mp4", mkVideo}, {".mov", mkVideo}, {".3gp", mkVideo},  {".heic", mkHeif},
        {".avif", mkHeif}, {".heif", mkHeif}, {".tif", mkTiffRaw}};
    // An exact count keeps an emptied or shortened list from passing with few or no samples
    // checked. It has to change together with the JSON.
    ASSERT_EQ(expected.size(), 9u);
    for (const auto& row : expected) {
        const std::string name = row.at("SourceFile").get<std::string>();
        const TMediaInfo info = ReadMediaInfo(test::DataFile(name));
        // The lookup throws for an extension missing from the map, so a sample of a new type needs
        // an entry there first.
        EXPECT_EQ(info.Kind, kinds.at(fs::path(name).extension().string())) << name;
        // Gives the value of the first listed key the row has, or an empty string when it has
        // none. The order of the keys is therefore their order of preference.
        const auto field = [&](std::initializer_list<const char*> keys) {
            for (const char* key : keys)
                if (row.contains(key)) {
                    const auto& v = row.at(key);
                    // A tag that JSON holds as a number is turned into its digits; dump on a
                    // string would add quotation marks and break the comparison.
                    return v.is_string() ? v.get<std::string>() : v.dump();
                }
            return std::string();
        };
        EXPECT_EQ(info.Make, field({"IFD0:Make", "Keys:Make", "UserData:Make"})) << name;
        EXPECT_EQ(info.Model, field({"IFD0:Model", "Keys:Model", "UserData:Model"})) << name;
        const std::string key = field({"Keys:CreationDate"});
        const std::string exif = field({"ExifIFD:DateTimeOriginal"});
        const std::string header = field({"QuickTime:CreateDate"});
        // The order of these branches is the rule under test: a file with both a creation date key
        // and an Exif time must answer with the key.
        if (!key.empty()) {
            // exiftool shows "YYYY:MM:DD HH:MM:SS+HH:MM".
            EXPECT_EQ(info.TimeSource, msQuickTimeKey) << name;
            // The first 19 characters are the wall-clock time and the rest is the offset. A key of
            // "2024:01:02 03:04:05+02:00" must give 03:04:05 unshifted, with "+02:00" as
            // OffsetText, even though the machine's zone is +03.
            EXPECT_EQ(ExifText(info.CaptureTime), key.substr(0, 19)) << name;
            EXPECT_EQ(info.OffsetText, key.substr(19)) << name;
        } else if (!exif.empty()) {
            EXPECT_EQ(info.TimeSource, msExif) << name;
            EXPECT_EQ(info.CaptureText, exif) << name;
            EXPECT_EQ(ExifText(info.CaptureTime), exif) << name;
            EXPECT_EQ(info.SubSeconds, field({"ExifIFD:SubSecTimeOriginal"})) << name;
            EXPECT_EQ(info.OffsetText, field({"ExifIFD:OffsetTimeOriginal", "ExifIFD:OffsetTime"}))
                << name;
        } else if (!header.empty() && header != "0000:00:00 00:00:00") {
            EXPECT_EQ(info.TimeSource, msMovieHeader) << name;
            // Zeroed first, because strptime sets only the fields its format names.
            struct tm utc {};
            ASSERT_TRUE(strptime(header.c_str(), "%Y:%m:%d %H:%M:%S", &utc)) << name;
            // timegm takes the fields as UTC and three hours are added by hand, so gmtime_r prints
            // the moved time without applying the zone again. A header of 22:30:00 is expected as
            // 01:30:00 on the next day.
            const time_t shown = timegm(&utc) + time_t{3} * 3600;
            struct tm local {};
            gmtime_r(&shown, &local);
            char text[32];
            std::strftime(text, sizeof text, "%Y:%m:%d %H:%M:%S", &local);
            EXPECT_EQ(ExifText(info.CaptureTime), text) << name;
            EXPECT_EQ(info.OffsetText, "") << name;
        } else {
            EXPECT_EQ(info.TimeSource, msNone) << name;
            // A file without a time must still say why, and its time stays at zero.
            EXPECT_EQ(info.CaptureTime, 0) << name;
            EXPECT_FALSE(info.Problem.empty()) << name;
        }
        // The other half of the rule: once a time is found, no problem is reported beside it.
        if (info.TimeSource != msNone) {
            EXPECT_EQ(info.Problem, "") << name;
        }
    }
}

TEST(MediaFiles, SubSecondsGiveMilliseconds) {
    const TMediaInfo info = ReadMediaInfo(test::DataFile("media/image.heic"));
    ASSERT_EQ(info.TimeSource, msExif);
    // The fraction has to reach the time value itself, not just the SubSeconds text.
    EXPECT_EQ(DecodeTime(info.CaptureTime).msec, 123);
    EXPECT_EQ(info.Brand, "heic");
}

// A JPEG goes in through the same call as the other kinds and comes back with the same fields
// filled.
TEST(MediaFiles, JpegThroughTheSameFace) {
    const TMediaInfo info = ReadMediaInfo(test::DataFile("samples/Canon_40D.jpg"));
    EXPECT_EQ(info.Kind, mkJpeg);
    EXPECT_EQ(info.TimeSource, msExif);
    EXPECT_EQ(info.CaptureText, "2008:05:30 15:56:01");
    EXPECT_EQ(info.Make, "Canon");
    EXPECT_EQ(info.Model, "Canon EOS 40D");
}

// The same fields are wrapped once as a TIFF-based RAW and once as a JPEG, and both must be
// accepted or refused alike and give the same time.
TEST(MediaFiles, AnExifDateTimeReadsTheSameInARawAndInAJpeg) {
    struct Case {
        const char* text;
        const char* subSeconds;
        bool read;
        int msec;
    };
    // Sub-seconds are the digits after a decimal point, so "5" is 500 ms and not 5. "12x" is not a
    // number, which costs the fraction but not the time. Text after the seconds, or dashes between
    // the date's parts, makes the whole time unreadable.
    const Case cases[] = {
        {"2019:07:14 18:30:05", "5", true, 500}, {"2019:07:14 18:30:05", "12x", true, 0},
        {"2019:07:14T18-30-05", "", true, 0}, // the time's separators are not examined
        {"2019:07:14 18:30:05.5", "", false, 0}, {"2019:07:14 18:30:05+02", "", false, 0},
        {"2019-07-14 18:30:05", "", false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const test::CameraFields fields{"Canon", "Canon EOS 5D", c.text, c.subSeconds, ""};
        const TMediaInfo raw = ReadBytes(test::TiffRaw(fields));
        const TMediaInfo jpeg = ReadBytes(test::JpegWithExif(fields));
        EXPECT_EQ(raw.TimeSource, c.read ? msExif : msNone) << raw.Problem;
        // The JPEG is compared with the RAW rather than with the table, so a difference between
        // the two paths shows as such.
        EXPECT_EQ(jpeg.TimeSource, raw.TimeSource) << jpeg.Problem;
        if (!c.read) continue;
        const TDateTime expected = EncodeDateTime(2019, 7, 14, 18, 30, 5, c.msec);
        // The times are floating-point numbers, so they are compared to within a few units in the
        // last place.
        EXPECT_DOUBLE_EQ(raw.CaptureTime, expected);
        EXPECT_DOUBLE_EQ(jpeg.CaptureTime, expected);
    }
}

// ---------------------------------------------------------------- built files

struct BuiltCase {
    const char* name; // with the extension exiftool goes by
    TMediaKind kind;
    std::string brand;
    std::string bytes;
    test::CameraFields fields;
    // True when a JPEG was put into the file; when false, the test demands a PreviewLength of
    // zero.
    bool preview;
};

// Builds the same cases in the same order on each call. The exiftool check relies on this when it
// pairs a second list with the paths written from the first.
std::vector<BuiltCase> BuiltCases() {
    const test::CameraFields canon{"Canon", "Canon EOS 5D Mark IV", "2019:07:14 18:30:05", "42",
                                   "+02:00"};
    const test::CameraFields nikon{"NIKON CORPORATION", "NIKON D850", "2020:02:29 23:59:59", "",
                                   ""};
    const test::CameraFields panasonic{"Panasonic", "DC-GH5", "2018:11:03 07:08:09", "", ""};
    const test::CameraFields olympus{"OLYMPUS IMAGING CORP.", "E-M1", "2016:04:05 06:07:08", "9",
                                     "-03:30"};
    const test::CameraFields fuji{"FUJIFILM", "X-T3", "2021:12:24 20:00:01", "", "+09:00"};
    // The preview names "Preview" as its own make, so a reader that took the camera from the
    // embedded JPEG instead of the RAW around it would fail the Make check.
    const std::string preview = test::JpegWithExif({"Preview", "", "", "", ""});
    // For the TIFF kinds the brand is the byte order mark and the magic as text. 0x4F52 is stored
    // low byte first as 52 4F, giving "IIRO", and high byte first as 4F 52, giving "MMOR"; 42 is
    // "*" and 0x55 is "U".
    return {
        {"canon.cr2", mkTiffRaw, "II*", test::TiffRaw(canon, false, 42, preview), canon, true},
        {"nikon.nef", mkTiffRaw, "MM*", test::TiffRaw(nikon, true), nikon, false},
        {"panasonic.rw2", mkTiffRaw, "IIU", test::TiffRaw(panasonic, false, 0x55), panasonic,
         false},
        {"olympus.orf", mkTiffRaw, "IIRO", test::TiffRaw(olympus, false, 0x4F52), olympus, false},
        {"olympus-rs.orf", mkTiffRaw, "IIRS", test::TiffRaw(olympus, false, 0x5352), olympus,
         false},
        {"olympus-mm.orf", mkTiffRaw, "MMOR", test::TiffRaw(olympus, true, 0x4F52), olympus, false},
        {"canon.cr3", mkCr3, "crx ", test::Cr3Like(canon), canon, false},
        {"canon-thumb.cr3", mkCr3, "crx ", test::Cr3WithPreviews(canon, preview, {}), canon, true},
        {"canon-preview.cr3", mkCr3, "crx ", test::Cr3WithPreviews(canon, "", preview), canon,
         true},
        {"fuji.raf", mkRaf, "", test::RafLike(test::JpegWithExif(fuji)), fuji, true},
    };
}

// The cases are written to disk because exiftool needs paths with the right extensions. The
// reader's own checks run first, so they count even where exiftool is missing.
TEST(MediaFiles, BuiltRawFilesOfEveryMagic) {
    test::TempDir dir;
    std::vector<std::string> paths;
    for (const BuiltCase& c : BuiltCases()) {
        const std::string path = dir / c.name;
        test::WriteFileBytes(path, c.bytes);
        paths.push_back(path);
        const TMediaInfo info = ReadMediaInfo(path);
        EXPECT_EQ(info.Kind, c.kind) << c.name;
        EXPECT_EQ(info.Brand, c.brand) << c.name;
        EXPECT_EQ(info.TimeSource, msExif) << c.name << ": " << info.Problem;
        EXPECT_EQ(info.CaptureText, c.fields.DateTimeOriginal) << c.name;
        EXPECT_EQ(ExifText(info.CaptureTime), c.fields.DateTimeOriginal) << c.name;
        EXPECT_EQ(info.SubSeconds, c.fields.SubSeconds) << c.name;
        EXPECT_EQ(info.OffsetText, c.fields.OffsetTimeOriginal) << c.name;
        EXPECT_EQ(info.Make, c.fields.Make) << c.name;
        EXPECT_EQ(info.Model, c.fields.Model) << c.name;
        if (c.preview) {
            // An assertion rather than an expectation, since the lines after it use the offset as
            // a string position and have no meaning without a preview.
            ASSERT_GT(info.PreviewLength, 0) << c.name;
            // FF D8 opens a JPEG and the next FF begins its first marker; this shows that the
            // offset is absolute in the file and not relative to an inner box or directory.
            EXPECT_EQ(c.bytes.substr(static_cast<size_t>(info.PreviewOffset), 3), "\xFF\xD8\xFF")
                << c.name;
            EXPECT_LE(info.PreviewOffset + info.PreviewLength,
                      static_cast<int64_t>(c.bytes.size()));
        } else {
            EXPECT_EQ(info.PreviewLength, 0) << c.name;
        }
    }
    if (!test::ExiftoolAvailable()) GTEST_SKIP() << "exiftool is not installed";
    // exiftool reads the same times from the built files.
    const auto answers = test::RunExiftool(paths);
    // Index i here must name the same file as paths[i], which holds while BuiltCases keeps a fixed
    // order.
    const auto cases = BuiltCases();
    for (size_t i = 0; i < cases.size(); ++i) {
        const nlohmann::json& tags = answers.at(paths[i]);
        std::string date;
        // The tag's group differs between formats, so the first DateTimeOriginal of whichever
        // group is taken. Composite tags are passed over because exiftool derives them from other
        // tags.
        for (const auto& [key, value] : tags.items())
            if (key.ends_with(":DateTimeOriginal") && key.find("Composite") == std::string::npos &&
                date.empty())
                date = value.get<std::string>();
        EXPECT_EQ(date, cases[i].fields.DateTimeOriginal) << cases[i].name << "\n" << tags.dump(1);
    }
}

// Each block lays out one way a RAW can name its JPEG, and the reader must return exactly those
// bytes. Offsets are known only after data is appended, so directories are written with zeros and
// patched afterwards.
TEST(MediaFiles, PreviewsOfEachRawLayout) {
    using B = test::TiffBuilder;
    const std::string jpeg = test::JpegWithExif({"Preview", "", "", "", ""});
    // A second JPEG that differs from the first, to show which one was picked when a file holds
    // both.
    const std::string big = test::MakeJpeg({}, std::string(600, '\x55'));
    const uint32_t n = static_cast<uint32_t>(jpeg.size());
    struct Case {
        const char* name;
        std::string bytes;
        std::string preview; // empty: none
    };
    std::vector<Case> cases;
    {
        // RW2: the JPEG is the value of tag 0x2E in IFD0.
        B b;
        b.Put16(2, 0x55);
        // The JPEG is far longer than the four bytes of an entry's value field, so the entry holds
        // its offset and its count is the preview's length.
        b.Ifd({b.Ascii(0x010F, "Panasonic"), b.Undefined(0x002E, jpeg)});
        cases.push_back({"RW2 embedded JPEG", b.bytes, jpeg});
    }
    {
        // CR2: IFD0's single strip, old-style JPEG compression.
        B b;
        const uint32_t dir =
            b.Ifd({b.Shorts(0x0103, {6}), B::Field(0x0111, 4, 1, 0), B::Field(0x0117, 4, 1, n)});
        // Entry 1, counted from zero, is the strip offset; it was written as 0 above and now gets
        // the place where the JPEG landed.
        b.SetField(dir, 1, b.Append(jpeg));
        cases.push_back({"CR2 strip of IFD0", b.bytes, jpeg});
    }
    {
        // DNG: a reduced-resolution SubIFD with a JPEG strip; the raw
        // image's lossless strip (NewSubfileType 0) is no preview.
        B b;
        const uint32_t ifd0 = b.Ifd({B::Field(0x014A, 4, 2, 0)});
        // Two 4-byte pointers do not fit in an entry's 4-byte value field, so they need a list of
        // their own. It is reserved with zeros here and filled once both directories exist.
        const uint32_t list = b.Append(b.Enc32(0) + b.Enc32(0));
        b.SetField(ifd0, 0, list);
        const uint32_t raw = b.Ifd({B::Field(0x00FE, 4, 1, 0), b.Shorts(0x0103, {7}),
                                    B::Field(0x0111, 4, 1, 0), B::Field(0x0117, 4, 1, 0)});
        // These bytes are a JPEG too, so their first bytes cannot rule them out; only the
        // directory's subfile type of 0 tells them from the preview.
        const uint32_t rawData = b.Append(big);
        b.SetField(raw, 2, rawData);
        b.SetField(raw, 3, static_cast<uint32_t>(big.size()));
        const uint32_t small = b.Ifd({B::Field(0x00FE, 4, 1, 1), b.Shorts(0x0103, {7}),
                                      B::Field(0x0111, 4, 1, 0), B::Field(0x0117, 4, 1, n)});
        b.SetField(small, 2, b.Append(jpeg));
        // The raw image comes first in the list, so a reader that settles for the first SubIFD
        // with a JPEG strip fails.
        b.Put32(list, raw);
        b.Put32(list + 4, small);
        cases.push_back({"DNG SubIFDs", b.bytes, jpeg});
    }
    {
        // JpgFromRaw in IFD1, the larger of two.
        B b;
        const uint32_t ifd0 = b.Ifd({B::Field(0x0201, 4, 1, 0), B::Field(0x0202, 4, 1, n)});
        b.SetField(ifd0, 0, b.Append(jpeg));
        const uint32_t ifd1 = b.Ifd(
            {B::Field(0x0201, 4, 1, 0), B::Field(0x0202, 4, 1, static_cast<uint32_t>(big.size()))});
        b.SetField(ifd1, 0, b.Append(big));
        // IFD1 can be reached only through IFD0's next pointer, so without this link the reader
        // would see just the smaller JPEG.
        b.SetNext(ifd0, ifd1);
        cases.push_back({"IFD1 JpgFromRaw", b.bytes, big});
    }
    {
        // JpgFromRaw naming bytes that are no JPEG (IFD0 itself).
        B b;
        // Offset 8 is the directory itself, and 8 + 20 bytes still lie inside the file, so a range
        // check alone does not refuse it; the bytes have to be looked at.
        b.Ifd({B::Field(0x0201, 4, 1, 8), B::Field(0x0202, 4, 1, 20)});
        cases.push_back({"JpgFromRaw not a JPEG", b.bytes, ""});
        B far;
        // The sum of offset and length is 0x10000FEFF, which does not fit in 32 bits; kept in 32
        // bits it would wrap to 0xFEFF.
        far.Ifd({B::Field(0x0201, 4, 1, 0xFFFFFF00), B::Field(0x0202, 4, 1, 0xFFFF)});
        cases.push_back({"JpgFromRaw past the end", far.bytes, ""});
    }
    for (const Case& c : cases) {
        const TMediaInfo info = ReadBytes(c.bytes);
        EXPECT_EQ(info.Kind, mkTiffRaw) << c.name;
        if (c.preview.empty()) {
            EXPECT_EQ(info.PreviewLength, 0) << c.name;
            continue;
        }
        // Length and content must both match, so naming the wrong JPEG of two, or the right one
        // with a wrong end, fails.
        ASSERT_EQ(info.PreviewLength, static_cast<int64_t>(c.preview.size())) << c.name;
        EXPECT_EQ(c.bytes.substr(static_cast<size_t>(info.PreviewOffset), c.preview.size()),
                  c.preview)
            << c.name;
    }
}

// ---------------------------------------------------------------- damage

TEST(MediaFiles, EveryCutOfEveryFileIsAnAnswer) {
    // Reads every proper prefix of each file, from zero bytes up to one byte short of the whole. A
    // cut may still hold the time; what it may not do is throw, or give neither a time nor a
    // reason.
    std::vector<std::string> files;
    for (const auto& entry : fs::directory_iterator(test::DataFile("media")))
        if (entry.path().filename() != "NOTICE") files.push_back(test::ReadFileBytes(entry.path()));
    for (const BuiltCase& c : BuiltCases())
        files.push_back(c.bytes);
    // Each prefix is copied and read afresh, so the work grows with the square of a file's size;
    // large samples in the media directory would make this test slow.
    for (const std::string& bytes : files)
        for (size_t length = 0; length < bytes.size(); ++length) {
            const std::string cut = bytes.substr(0, length);
            TMediaInfo info;
            ASSERT_NO_THROW(info = ReadBytes(cut)) << length;
            if (info.TimeSource == msNone) {
                EXPECT_FALSE(info.Problem.empty());
            }
        }
}

std::string Ftyp(std::string_view brand) {
    // The payload is the major brand, a minor version of zero and a list with the same brand as
    // its one compatible entry.
    return test::Box("ftyp", std::string(brand) + test::BigEndian32(0) + std::string(brand));
}

// A HEIF with the given iinf and iloc payloads (full-box headers included
// by the caller) and the Exif bytes at the end.
std::string Heif(const std::string& iinf, const std::string& iloc, const std::string& tail = {}) {
    // The iloc box is the last thing before the tail. One case below depends on this to find the
    // extent's offset by counting back from the end.
    return Ftyp("heic") +
           test::FullBox("meta", 0,
                         test::FullBox("hdlr", 0, std::string(20, '\0')) + test::Box("iinf", iinf) +
                             test::Box("iloc", iloc)) +
           tail;
}

std::string ExifInfe(uint16_t id) {
    // A version 2 entry: the item's id with the high byte first, two zero bytes of protection
    // index, the type "Exif" and an empty, NUL-ended name. The braces make a string of the two
    // given characters; parentheses would mean a count and a fill character.
    return test::FullBox("infe", 2,
                         std::string{static_cast<char>(id >> 8), static_cast<char>(id & 0xFF)} +
                             std::string(2, '\0') + "Exif" + std::string(1, '\0'));
}

// Each case breaks one structure and must end without an exception, with no time, a zero
// CaptureTime and some reason. The exact wording is checked for a few cases in
// TheReasonsSayWhatWasWrong.
TEST(MediaFiles, DamagedStructuresGiveNoTimeAndAReason) {
    const test::CameraFields fields{"Make", "Model", "2020:01:01 00:00:00", "", ""};
    std::vector<std::pair<const char*, std::string>> cases;
    // TIFF: IFD0 pointing past the end; an Exif pointer back at IFD0; an
    // Exif pointer to itself; 65535 entries claimed; a magic of nothing.
    {
        std::string s = test::TiffRaw(fields);
        // Bytes 4 to 7 hold IFD0's offset, low byte first, so these two make its low half 0xFFF0,
        // or 65520.
        s[4] = '\xF0';
        s[5] = '\xFF';
        cases.emplace_back("IFD0 past the end", s);
        test::TiffBuilder b;
        const uint32_t dir = b.Ifd({test::TiffBuilder::Field(0x8769, 4, 1, 8)});
        static_cast<void>(dir);
        cases.emplace_back("Exif pointer to IFD0", b.bytes);
        test::TiffBuilder loop;
        // The second argument is the next-directory pointer, so the directory at offset 8 names
        // itself both as its Exif directory and as its successor.
        loop.Ifd({test::TiffBuilder::Field(0x8769, 4, 1, 8)}, 8);
        cases.emplace_back("IFD chain to itself", loop.bytes);
        // Built without a capture time, because the genuine entries still stand at the front of
        // the directory and a time among them could be read.
        std::string huge = test::TiffRaw({"Make", "Model", "", "", ""});
        // Bytes 8 and 9 are the entry count at the start of IFD0.
        huge[8] = '\xFF';
        huge[9] = '\xFF';
        cases.emplace_back("65535 entries", huge);
        std::string magic = test::TiffRaw(fields);
        magic[2] = '\x2B';
        cases.emplace_back("unknown magic", magic);
    }
    // ISO boxes.
    const std::string moovTail = test::Box("moov", test::MovieHeader(0));
    cases.emplace_back("box size past the end", Ftyp("isom") + test::BigEndian32(0x7FFFFFF0) +
                                                    "moov" + test::MovieHeader(5));
    // A size of 0 means the box runs to the end of the file, so the movie box after it is part of
    // the data and must not be found.
    cases.emplace_back("size-0 box at the top", Ftyp("isom") + test::BigEndian32(0) + "mdat" +
                                                    std::string(64, '\0') + moovTail);
    // A box header takes 8 bytes, so a size of 3 would make the next step land inside the header
    // just read.
    cases.emplace_back("box smaller than its header",
                       Ftyp("isom") + test::BigEndian32(3) + "moov" + std::string(32, '\0'));
    // A size of 1 means a 64-bit size follows the type. Adding the largest such size to the box's
    // start wraps in 64 bits to one byte before the start, which would send a careless walk
    // backwards.
    cases.emplace_back("64-bit size past the end", Ftyp("qt  ") + test::BigEndian32(1) + "mdat" +
                                                       test::BigEndian64(UINT64_MAX) + moovTail);
    {
        // The header with a creation time sits at the innermost level, and the expected answer is
        // still no time.
        std::string nested = test::MovieHeader(100);
        for (int i = 0; i < 40; ++i)
            nested = test::Box("moov", nested);
        cases.emplace_back("boxes nested 40 deep", Ftyp("isom") + nested);
        std::string many;
        for (int i = 0; i < 30000; ++i)
            many += test::Box("free", "");
        // 30000 empty boxes of 8 bytes each. The movie at the end has no time either, so this case
        // proves only that the walk ends; the bound itself is checked with a dated movie in
        // TheReasonsSayWhatWasWrong.
        cases.emplace_back("30000 boxes", Ftyp("isom") + many + moovTail);
    }
    // A creation time of zero counts as not set, not as the first second of 1904.
    cases.emplace_back("movie without a creation time", Ftyp("isom") + moovTail);
    cases.emplace_back("movie without a header", Ftyp("mp42") + test::Box("moov", ""));
    cases.emplace_back("no movie box", Ftyp("mp42") + test::Box("mdat", std::string(50, '\0')));
    // The count claims 2^32-1 keys and the first key claims 200 bytes, while four bytes of it are
    // present. Neither number may be believed before it is held against the box's size.
    cases.emplace_back(
        "keys with a huge count",
        Ftyp("qt  ") +
            test::Box("moov",
                      test::Box("meta", test::FullBox("hdlr", 0, std::string(20, '\0')) +
                                            test::FullBox("keys", 0,
                                                          test::BigEndian32(0xFFFFFFFF) +
                                                              test::BigEndian32(200) + "mdta"))));
    // HEIF: no Exif item; an iloc claiming 2^32-1 items; an extent past the
    // end; an Exif payload offset past its end.
    const std::string iinf = std::string(4, '\0') + std::string("\0\1", 2) + ExifInfe(7);
    cases.emplace_back("HEIF without Exif item",
                       Heif(std::string(4, '\0') + std::string("\0\0", 2), std::string(8, '\0')));
    // Version 2 of iloc has a 32-bit item count. The explicit length of 6 is needed because the
    // literal contains NUL bytes, which would otherwise end the string.
    cases.emplace_back("iloc with 2^32-1 items", Heif(iinf, std::string("\2\0\0\0\x44\0", 6) +
                                                                test::BigEndian32(0xFFFFFFFF)));
    // The 14 bytes are version 0, 4-byte offsets and lengths, one item, id 7 as in iinf, data
    // reference 0 and one extent. The extent then claims 100 bytes at 4000, beyond the end of this
    // small file.
    cases.emplace_back("Exif extent past the end",
                       Heif(iinf, std::string("\0\0\0\0\x44\0\0\1\0\7\0\0\0\1", 14) +
                                      test::BigEndian32(4000) + test::BigEndian32(100)));
    {
        // An Exif item starts with the distance from the end of that 4-byte field to the TIFF
        // header. Here 6 would skip "Exif" and its two NULs; the huge value points far outside the
        // item.
        const std::string exif =
            test::BigEndian32(0xFFFFFF00) + "Exif" + std::string(2, '\0') + test::TiffRaw(fields);
        const std::string head =
            Heif(iinf, std::string("\0\0\0\0\x44\0\0\1\0\7\0\0\0\1", 14) + test::BigEndian32(0) +
                           test::BigEndian32(static_cast<uint32_t>(exif.size())));
        // The extent's offset is the file offset of the Exif bytes.
        std::string s = head + exif;
        // The head ends with the extent's 4-byte offset and 4-byte length, so the offset starts 8
        // bytes before its end.
        const size_t at = head.size() - 8;
        const std::string offset = test::BigEndian32(head.size());
        // Four bytes replace four, so the head keeps its length and the offset just computed from
        // it stays true.
        s.replace(at, 4, offset);
        cases.emplace_back("Exif payload offset past its end", s);
    }
    // CR3 without Canon's box; RAF whose JPEG lies past the end.
    cases.emplace_back("CR3 without metadata box", Ftyp("crx ") + test::Box("moov", ""));
    {
        std::string raf = test::RafLike(test::JpegWithExif(fields));
        // The offset of the embedded JPEG is stored at byte 84, high byte first.
        raf.replace(84, 4, test::BigEndian32(0xFFFFFF00));
        cases.emplace_back("RAF JPEG past the end", raf);
    }
    cases.emplace_back("empty file", "");
    cases.emplace_back("unknown bytes", "RIFF\0\0\0\0AVI LIST");

    for (const auto& [name, bytes] : cases) {
        TMediaInfo info;
        ASSERT_NO_THROW(info = ReadBytes(bytes)) << name;
        EXPECT_EQ(info.TimeSource, msNone) << name;
        EXPECT_EQ(info.CaptureTime, 0) << name;
        EXPECT_FALSE(info.Problem.empty()) << name;
    }
}

// What the fuzz target found, kept in tests/data/regressions/media-*: each
// is an answer that agrees with itself (a preview named is a JPEG).
TEST(MediaFiles, FuzzFindingsAreConsistentAnswers) {
    // Counts the findings read, so a directory without matching files fails instead of passing
    // with nothing checked.
    int found = 0;
    for (const auto& entry : fs::directory_iterator(test::DataFile("regressions"))) {
        const std::string name = entry.path().filename().string();
        if (!name.starts_with("media-")) continue;
        ++found;
        const std::string bytes = test::ReadFileBytes(entry.path());
        TMediaInfo info;
        ASSERT_NO_THROW(info = ReadBytes(bytes)) << name;
        // Exactly one of the two must hold: a time, or a reason why there is none.
        EXPECT_EQ(info.TimeSource == msNone, !info.Problem.empty()) << name;
        if (info.PreviewLength > 0) {
            // Checked before the preview's bytes are taken, as substr throws when the offset lies
            // beyond the string.
            ASSERT_LE(info.PreviewOffset + info.PreviewLength, static_cast<int64_t>(bytes.size()));
            EXPECT_EQ(bytes.substr(static_cast<size_t>(info.PreviewOffset), 2), "\xFF\xD8") << name;
        }
    }
    EXPECT_GT(found, 0);
}

// A file may hold its capture time twice (CR3's CMT1 and CMT2, a RAW's Exif
// directory and IFD0): a good one is the answer, with no problem beside it,
// whichever of the two is malformed; two malformed ones give the reason.
TEST(MediaFiles, AGoodCaptureTimeWinsOverAMalformedOneEitherWay) {
    // The bad text has the right length and separators but month 13, hour 25 and minute 61, so it
    // is the values that make it malformed.
    constexpr const char* kGood = "2022:03:04 05:06:07";
    constexpr const char* kBad = "2021:13:45 25:61:99";
    for (const char* file : {"regressions/media-cr3-malformed-cmt1-time-good-cmt2-time.cr3",
                             "regressions/media-tiff-malformed-exif-time-good-ifd0-time.tif"}) {
        SCOPED_TRACE(file);
        const TMediaInfo info = ReadMediaInfo(test::DataFile(file));
        EXPECT_EQ(info.TimeSource, msExif);
        EXPECT_EQ(info.CaptureText, kGood);
        EXPECT_EQ(info.Problem, "");
    }
    // Builds a CR3 with its own time in each of the two metadata boxes, both inside the Canon uuid
    // box, whose payload starts with the identifier. The empty fields leave the second box with
    // nothing but a time.
    const auto cr3 = [](const std::string& cmt1Time, const std::string& cmt2Time) {
        const std::string canon = test::Box(
            "uuid",
            test::kCanonMetadataUuid +
                test::Box("CMT1", test::TiffRaw({"Canon", "Canon EOS R5", cmt1Time, {}, {}})) +
                test::Box("CMT2", test::ExifOnlyTiff({{}, {}, cmt2Time, {}, {}})));
        return test::Box("ftyp", "crx " + test::BigEndian32(1) + "crx isom") +
               test::Box("moov", canon) + test::Box("mdat", std::string(64, '\x5A'));
    };
    // The good time comes first and the bad one second, the reverse of what the CR3 sample above
    // is named for, so that neither order lets the bad one win.
    const TMediaInfo first = ReadBytes(cr3(kGood, kBad));
    EXPECT_EQ(first.TimeSource, msExif);
    EXPECT_EQ(first.CaptureText, kGood);
    EXPECT_EQ(first.Problem, "");
    const TMediaInfo neither = ReadBytes(cr3(kBad, kBad));
    EXPECT_EQ(neither.TimeSource, msNone);
    // The reason quotes the text as it stood in the file, which lets a user see what was wrong
    // with it.
    EXPECT_EQ(neither.Problem, std::string("Malformed capture time \"") + kBad + "\"");
}

TEST(MediaFiles, TheReasonsSayWhatWasWrong) {
    // Many empty boxes before a sound movie box: the walk stops at its bound.
    std::string many;
    for (int i = 0; i < 30000; ++i)
        many += test::Box("free", "");
    // Each input has one fault, so the reason is unambiguous. The dated movie after the 30000
    // boxes would give a time if the walk reached it. The 64-bit size of 12 is larger than a plain
    // 8-byte header but smaller than the 16 bytes this form takes.
    const struct {
        std::string bytes;
        std::string problem;
    } cases[] = {
        {std::string("RIFF\0\0\0\0AVI LIST", 16), "Unknown file kind"},
        {Ftyp("isom") + test::Box("moov", test::MovieHeader(0)),
         "The movie header holds no creation time"},
        {Ftyp("isom") + test::BigEndian32(3) + "moov", "Box smaller than its header"},
        {Heif(std::string(6, '\0'), std::string(8, '\0')), "No Exif item"},
        {Ftyp("isom") + many + test::Box("moov", test::MovieHeader(3700000000ULL)),
         "Too many boxes"},
        {Ftyp("isom") + test::BigEndian32(1) + "moov" + test::BigEndian64(12),
         "Box smaller than its header"},
        {Ftyp("mp42") + test::Box("moov", ""), "No movie header"},
        {test::RafLike("NOT A JPEG AT ALL"), "JPEG header is not valid"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ReadBytes(c.bytes).Problem, c.problem);
}

TEST(MediaFiles, MovieHeaderVersionsAndTheirEpoch) {
    const TZone zone("UTC0");
    // 2024-02-29 12:00:00 UTC in seconds since 1904.
    const uint64_t creation = 1709208000ULL + 2082844800ULL;
    // Version 0 stores the time in 32 bits and version 1 in 64. The value, 3792052800, fits in 32
    // bits only when read as unsigned; a signed read would turn it negative.
    for (uint8_t version : {uint8_t{0}, uint8_t{1}}) {
        const TMediaInfo info =
            ReadBytes(Ftyp("mp42") + test::Box("moov", test::MovieHeader(creation, version)));
        EXPECT_EQ(info.TimeSource, msMovieHeader);
        EXPECT_EQ(ExifText(info.CaptureTime), "2024:02:29 12:00:00") << int{version};
    }
    // A QuickTime file without ftyp.
    const TMediaInfo old = ReadBytes(test::Box("moov", test::MovieHeader(creation)));
    // With no brand to go by, the movie box at the top is enough to make the file a video.
    EXPECT_EQ(old.Kind, mkVideo);
    EXPECT_EQ(old.TimeSource, msMovieHeader);
}

TEST(MediaFiles, AMoviesLengthFromItsHeader) {
    // Length is duration over timescale, in milliseconds: 7500 / 600 is 12.5 s, or 12500. The
    // fifth case comes to 2^32 seconds, and multiplying its duration by 1000 first would overflow
    // 64 bits. The last is 100 s and a tiny fraction, which is dropped.
    const struct {
        uint8_t version;
        uint32_t timescale;
        uint64_t duration;
        int64_t ms;
    } cases[] = {
        {0, 600, 7500, 12500},
        {1, 90000, 90000ULL * 3723, 3723000},
        {0, 0, 500, 0},                            // no timescale: unknown
        {1, 1, 0xFFFFFFFFFFFFFFFFULL, 0},          // longer than any camera's movie
        {1, 0xFFFFFFFF, 0xFFFFFFFF00000000ULL, 0}, // the same, near the product's overflow
        {1, 0xFFFFFFFF, 0xFFFFFFFFULL * 100 + 1, 100000},
    };
    for (const auto& c : cases) {
        const TMediaInfo info =
            ReadBytes(Ftyp("mp42") + test::Box("moov", test::MovieHeader(3700000000ULL, c.version,
                                                                         c.timescale, c.duration)));
        EXPECT_EQ(info.DurationMs, c.ms) << c.timescale << " " << c.duration;
        // An unknown length is no reason to lose the capture time, so this holds for the
        // zero-length cases as well.
        EXPECT_EQ(info.TimeSource, msMovieHeader);
    }
    // A header cut before its length still dates the movie.
    const std::string shortHeader = test::FullBox("mvhd", 0, test::BigEndian32(3700000000ULL));
    // The header ends right after its creation time, so timescale and duration are absent and the
    // length stays 0.
    const TMediaInfo cut = ReadBytes(Ftyp("mp42") + test::Box("moov", shortHeader));
    EXPECT_EQ(cut.TimeSource, msMovieHeader);
    EXPECT_EQ(cut.DurationMs, 0);
    // The card's movies, as exiftool reads them (0.04 s).
    for (const char* name : {"camera.mov", "apple.mov", "video.mp4", "phone.3gp"})
        EXPECT_EQ(ReadMediaInfo(test::DataFile(std::string("media/") + name)).DurationMs, 40)
            << name;
}

// A file stream that counts what is read of it.
class TCountingStream : public TFileStream {
public:
    using TFileStream::TFileStream;
    // Counts the bytes delivered rather than those asked for, and counts a call even when it
    // delivers nothing.
    int64_t Read(void* buffer, int64_t count) override {
        ++reads;
        const int64_t n = TFileStream::Read(buffer, count);
        bytes += n;
        return n;
    }
    int reads = 0;
    int64_t bytes = 0;
};

TEST(MediaFiles, ABigMovieCostsAFewReads) {
    // 6 GB of movie data (a sparse file) with the movie box at the end, and
    // again with it at the start and the data running to the end (size 0).
    const TZone zone("UTC0");
    test::TempDir dir;
    const uint64_t creation = 1700000000ULL + 2082844800ULL;
    // More than 32 bits can hold, so the data box needs the 64-bit size form whenever its size is
    // written out.
    const uint64_t dataSize = 6ULL << 30;
    const std::string moov =
        test::Box("moov", test::MovieHeader(creation) + test::Box("trak", std::string(4000, '\0')));
    for (bool moovFirst : {false, true}) {
        const std::string path = dir / (moovFirst ? "first.mov" : "last.mov");
        // With the movie box last, the data box's size is the data plus its own 16-byte header.
        // With the movie box first, size 0 lets the data run to the end of the file.
        std::string head = Ftyp("qt  ");
        if (moovFirst)
            head += moov + test::BigEndian32(0) + "mdat";
        else
            head += test::BigEndian32(1) + "mdat" + test::BigEndian64(dataSize + 16);
        test::WriteFileBytes(path, head);
        // Growing the file this way leaves a hole that reads as zeros, so 6 GB are not written to
        // disk.
        ASSERT_EQ(::truncate(path.c_str(), static_cast<off_t>(head.size() + dataSize)), 0);
        if (!moovFirst) {
            // Appending puts the movie box right behind the hole, exactly where the data box's
            // size says the next box starts.
            const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND);
            ASSERT_GE(fd, 0);
            ASSERT_EQ(::write(fd, moov.data(), moov.size()), static_cast<ssize_t>(moov.size()));
            ::close(fd);
        }
        TCountingStream stream(path, fmOpenRead);
        const TMediaInfo info = ReadMediaInfo(stream);
        EXPECT_EQ(info.TimeSource, msMovieHeader) << path << info.Problem;
        EXPECT_EQ(ExifText(info.CaptureTime), "2023:11:14 22:13:20") << path;
        // The data must be skipped by moving the position, not by reading through it. These bounds
        // leave room for the box headers and the movie box, and a change that scans the data
        // breaks them at once.
        EXPECT_LE(stream.reads, 8) << path;
        EXPECT_LE(stream.bytes, 32 << 10) << path;
    }
}

TEST(MediaFiles, TheReadBudgetEndsAHostileWalk) {
    // Exif pointers that lead far apart in a big file: the reads stop at
    // the budget, the answer is "no time".
    std::string bytes(kMediaReadBudget * 2, '\0');
    TUserMemoryStream source(bytes.data(), static_cast<int64_t>(bytes.size()));
    // The budget is three blocks of 4096 bytes, small enough to use up with a few reads.
    TBudgetStream stream(source, int64_t{3} * 4096);
    uint8_t b[16];
    stream.SetPosition(0);
    stream.ReadBuffer(b, 16);
    // The positions lie a megabyte apart, so no read can be served from the block fetched for the
    // one before.
    stream.SetPosition(1 << 20);
    stream.ReadBuffer(b, 16);
    stream.SetPosition(2 << 20);
    stream.ReadBuffer(b, 16);
    stream.SetPosition(3 << 20);
    // Three reads of 16 bytes have used the whole budget, so the fourth is refused. The source
    // must reach beyond this position, or the read would fail for lack of data and prove nothing
    // about the budget.
    EXPECT_THROW(stream.ReadBuffer(b, 16), EReadError);
    // Spending is charged by the block: 48 bytes were asked for and 12288 were spent. The refused
    // read adds nothing.
    EXPECT_EQ(stream.Spent(), 3 * 4096);
}

TEST(MediaFiles, AFileThatCannotBeOpenedRaises) {
    test::TempDir dir;
    // A file that cannot be opened is an exception for the caller to handle, unlike damaged
    // content, which comes back as an answer with a reason.
    EXPECT_THROW(ReadMediaInfo(dir / "missing.mov"), EFOpenError);
}

} // namespace
} // namespace lumbrel

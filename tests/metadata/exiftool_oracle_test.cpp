// Every sample picture, given an author and a comment and merged into a copy,
// checked with exiftool: the values read back where they belong (the common
// tags too), every other XMP property and every maker-note tag reads the
// same, no new validation warning, the packet is well-formed, every segment
// the merge does not own and the scan data unchanged, and a second save
// identical.
#include "metadata/exifdata.h"
#include "metadata/tagaccess.h"
#include "platform/jpegimage.h"
#include "platform/xmldom.h"
#include "support/maker_note_blocks.h"
#include "support/test_support.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace lumbrel {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;

const std::u16string kAuthor = u"Joan Serra";
const std::u16string kComment = u"Còpia de IMG_0001.JPG";

// Stand-ins for the Author and Comments properties: the same tags and XMP
// mirrors, written directly.
// Maker note values that the camera stored outside the maker note (exiftool
// notes "Possibly incorrect maker notes offsets" on the source): the bytes
// they point at belong to the rewritten block.
struct TOutsideValue {
    const char* file;
    const char* key;
};
constexpr TOutsideValue kValuesOutsideTheMakerNote[] = {
    {"Konica_Minolta_DiMAGE_Z3.jpg", "MakerNotes:Minolta:FlashExposureComp"},
};

// Comments stores "UNICODE" user comments as UTF-16 little-endian in every
// file; exiftool remarks on it in big-endian ones.

bool ExiftoolAvailable() {
    return std::system("exiftool -ver >/dev/null 2>&1") == 0;
}

// One exiftool run over all the files: every tag, duplicates numbered, with
// the validation warnings. Keyed by file path.
std::map<std::string, json> RunExiftool(const std::vector<std::string>& files) {
    std::vector<std::string> args = {"exiftool", "-j",       "-a",       "-G0:1:4", "-validate",
                                     "-all",     "-warning", "-charset", "UTF8",    "--"};
    args.insert(args.end(), files.begin(), files.end());
    int fds[2];
    if (::pipe(fds) != 0) return {};
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(fds[1], 1);
        const int null = ::open("/dev/null", O_WRONLY);
        if (null >= 0) ::dup2(null, 2);
        ::close(fds[0]);
        ::close(fds[1]);
        std::vector<char*> argv;
        for (std::string& a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        ::execvp("exiftool", argv.data());
        ::_exit(127);
    }
    ::close(fds[1]);
    std::string out;
    char buf[65536];
    for (ssize_t n; (n = ::read(fds[0], buf, sizeof buf)) > 0;)
        out.append(buf, static_cast<size_t>(n));
    ::close(fds[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    std::map<std::string, json> result;
    for (const json& entry : json::parse(out))
        result[entry["SourceFile"].get<std::string>()] = entry;
    return result;
}

// The tags of one family-0 group, without the copy numbers' prefix removed.
std::map<std::string, json> Group(const json& tags, const std::string& group) {
    std::map<std::string, json> r;
    for (const auto& [key, value] : tags.items())
        if (key.rfind(group + ":", 0) == 0) r[key] = value;
    return r;
}

std::set<std::string> Warnings(const json& tags) {
    std::set<std::string> r;
    for (const auto& [key, value] : tags.items())
        if (key.rfind("ExifTool:", 0) == 0 && key.ends_with(":Warning")) r.insert(value.dump());
    // The first one has no copy number.
    if (tags.contains("ExifTool:Warning")) r.insert(tags["ExifTool:Warning"].dump());
    return r;
}

std::string Text(const json& tags, const std::string& key) {
    if (!tags.contains(key)) return {};
    const json& v = tags[key];
    return v.is_string() ? v.get<std::string>() : v.dump();
}

// The segments of a JPEG up to its first scan, and the bytes from there on.
struct TSegments {
    std::vector<std::string> app0, exif, xmp, others;
    std::string scan;
};

TSegments Split(const std::string& jpeg) {
    TSegments r;
    size_t pos = 2;
    while (pos + 4 <= jpeg.size() && static_cast<uint8_t>(jpeg[pos]) == 0xFF) {
        const uint8_t marker = static_cast<uint8_t>(jpeg[pos + 1]);
        const size_t length =
            size_t{static_cast<uint8_t>(jpeg[pos + 2])} << 8 | static_cast<uint8_t>(jpeg[pos + 3]);
        if (marker == 0xDA) break;
        const std::string segment = jpeg.substr(pos, 2 + length);
        const std::string payload = segment.substr(4);
        if (marker == 0xE0)
            r.app0.push_back(segment);
        else if (marker == 0xE1 && r.exif.empty() &&
                 payload.rfind(std::string("Exif\0\0", 6), 0) == 0)
            r.exif.push_back(segment);
        else if (marker == 0xE1 && r.xmp.empty() &&
                 payload.rfind(std::string("http://ns.adobe.com/xap/1.0/\0", 29), 0) == 0)
            r.xmp.push_back(segment);
        else
            r.others.push_back(segment);
        pos += 2 + length;
    }
    r.scan = jpeg.substr(pos);
    return r;
}

std::string Utf8(const std::u16string& s) {
    std::string r;
    for (char16_t c : s) {
        if (c < 0x80) {
            r += static_cast<char>(c);
        } else if (c < 0x800) {
            r += static_cast<char>(0xC0 | (c >> 6));
            r += static_cast<char>(0x80 | (c & 0x3F));
        } else {
            r += static_cast<char>(0xE0 | (c >> 12));
            r += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            r += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return r;
}

// As the batch saves a copy: the comment, the author, and (commonTags) the
// two in the tags most photo tools read.
void SaveWithAuthorAndComment(const std::string& from, const std::string& to,
                              bool commonTags = true) {
    fs::copy_file(from, to);
    TExifData data;
    data.ReadFromJpegFile(to);
    data.SetComments(kComment);
    data.SetAuthor(kAuthor);
    if (commonTags) data.EnsureAuthorAndCommentsInCommonTags();
    data.MergeIntoJpegFile(to, true);
}

// XMP properties the save writes: the author, the comment, the pixel size.
const std::set<std::string> kWrittenXmp = {
    "XMP-dc:Creator",          "XMP-tiff:Artist",          "XMP-exif:UserComment",
    "XMP-exif:ExifImageWidth", "XMP-exif:ExifImageHeight",
};

// "XMP-group:Name" of an exiftool key "XMP:XMP-group[:CopyN]:Name", or empty.
std::string XmpName(const std::string& key) {
    if (key.rfind("XMP:", 0) != 0) return {};
    const size_t group = key.find(':', 4);
    const size_t name = key.rfind(':');
    if (group == std::string::npos) return {};
    return key.substr(4, group - 4) + key.substr(name);
}

// The text of the first XMP property of that "group:name" (any copy number).
std::string XmpText(const json& tags, const std::string& name) {
    for (const auto& [key, value] : tags.items())
        if (XmpName(key) == name)
            return value.is_string() ? value.get<std::string>() : value.dump();
    return {};
}

// The XMP values exiftool read, keyed "group:name" without the copy number
// (which shifts when other groups gain a tag of the same name), in order.
std::map<std::string, std::vector<json>> XmpValues(const json& tags) {
    std::map<std::string, std::vector<json>> r;
    for (const auto& [key, value] : tags.items()) {
        const std::string name = XmpName(key);
        if (name.empty() || kWrittenXmp.count(name)) continue;
        r[name].push_back(value);
    }
    return r;
}

TEST(ExiftoolOracle, SavedSamplesReadBackAsWrittenAndKeepEverythingElse) {
    if (!ExiftoolAvailable()) GTEST_SKIP() << "exiftool is not on PATH";
    test::TempDir dir;
    std::vector<std::string> sources, copies, again, plain;
    for (const char* folder : {"samples", "samples/xmp"})
        for (const auto& entry : fs::directory_iterator(test::DataFile(folder)))
            if (entry.path().extension() == ".jpg") sources.push_back(entry.path().string());
    ASSERT_FALSE(sources.empty());
    for (const std::string& source : sources) {
        const std::string name = fs::path(source).filename().string();
        copies.push_back(dir / ("copy-" + name));
        again.push_back(dir / ("again-" + name));
        plain.push_back(dir / ("plain-" + name));
        SaveWithAuthorAndComment(source, copies.back());
        SaveWithAuthorAndComment(copies.back(), again.back());
        SaveWithAuthorAndComment(source, plain.back(), false);
    }
    std::vector<std::string> all = sources;
    all.insert(all.end(), copies.begin(), copies.end());
    const std::map<std::string, json> tags = RunExiftool(all);
    ASSERT_EQ(tags.size(), all.size());

    const std::string author = Utf8(kAuthor), comment = Utf8(kComment);
    for (size_t i = 0; i < sources.size(); ++i) {
        SCOPED_TRACE(sources[i]);
        const json& before = tags.at(sources[i]);
        const json& after = tags.at(copies[i]);
        const bool hadArtist = before.contains("EXIF:IFD0:Artist");
        const bool hadXPAuthor = before.contains("EXIF:IFD0:XPAuthor");
        // The Windows tags by their rules; Artist, dc:creator and the two
        // user comments always.
        EXPECT_EQ(Text(after, "EXIF:IFD0:Artist"), author);
        if (hadXPAuthor || !hadArtist) {
            EXPECT_EQ(Text(after, "EXIF:IFD0:XPAuthor"), author);
        }
        EXPECT_EQ(after.contains("EXIF:IFD0:XPAuthor"), hadXPAuthor || !hadArtist);
        EXPECT_EQ(XmpText(after, "XMP-dc:Creator"), author);
        EXPECT_EQ(Text(after, "EXIF:IFD0:XPComment"), comment);
        EXPECT_EQ(Text(after, "EXIF:ExifIFD:UserComment"), comment);
        EXPECT_EQ(XmpText(after, "XMP-exif:UserComment"), comment);

        // Every XMP property the save does not write reads the same.
        EXPECT_EQ(XmpValues(after), XmpValues(before));

        std::map<std::string, json> makerNotesBefore = Group(before, "MakerNotes");
        std::map<std::string, json> makerNotesAfter = Group(after, "MakerNotes");
        for (const TOutsideValue& outside : kValuesOutsideTheMakerNote) {
            if (!sources[i].ends_with(outside.file)) continue;
            makerNotesBefore.erase(outside.key);
            makerNotesAfter.erase(outside.key);
        }
        EXPECT_EQ(makerNotesAfter, makerNotesBefore);
        // No warning may be new.
        const std::set<std::string> oldWarnings = Warnings(before);
        for (const std::string& w : Warnings(after))
            EXPECT_TRUE(oldWarnings.count(w)) << "new warning " << w;

        const TSegments s = Split(test::ReadFileBytes(sources[i]));
        const TSegments c = Split(test::ReadFileBytes(copies[i]));
        EXPECT_EQ(c.app0, s.app0);
        EXPECT_TRUE(c.others == s.others);
        EXPECT_TRUE(c.scan == s.scan);
        EXPECT_EQ(c.exif.size(), 1u);
        // The copy's packet is well-formed XML.
        ASSERT_EQ(c.xmp.size(), 1u);
        TXMLDocument xml;
        EXPECT_TRUE(xml.LoadFromMemory(c.xmp[0].data() + 4 + 29, c.xmp[0].size() - 4 - 29));
        // Setting the values parses the packet; one that had none of the
        // mirrored properties (author, comment, pixel size from the frame
        // header) keeps its text as read, byte for byte.
        // exiftool numbers repeated tags ("XMP:XMP-exif:Copy2:..."): match by group and name.
        const auto hasXmp = [&](const std::string& group, const std::string& name) {
            for (const auto& [key, value] : before.items())
                if (key.rfind("XMP:" + group + ":", 0) == 0 && key.ends_with(":" + name))
                    return true;
            return false;
        };
        if (!s.xmp.empty() && !hasXmp("XMP-dc", "Creator") && !hasXmp("XMP-exif", "UserComment") &&
            !hasXmp("XMP-tiff", "Artist") && !hasXmp("XMP-exif", "ExifImageWidth") &&
            !hasXmp("XMP-exif", "ExifImageHeight")) {
            // Without the common tags, the save writes no new property and
            // the packet is copied byte for byte.
            const TSegments p = Split(test::ReadFileBytes(plain[i]));
            ASSERT_EQ(p.xmp.size(), 1u);
            EXPECT_TRUE(p.xmp[0] == s.xmp[0]);
        }
        EXPECT_TRUE(test::ReadFileBytes(again[i]) == test::ReadFileBytes(copies[i]))
            << "a second save changed the file";
    }
}

// Maker notes whose values, sub-directories and preview lie past the tag's
// count (built by the test block builder): exiftool reads every maker-note
// tag of the copy as in the source, with no new warning.
TEST(ExiftoolOracle, MakerNotesReachingPastTheirCountReadTheSameInTheCopy) {
    if (!ExiftoolAvailable()) GTEST_SKIP() << "exiftool is not on PATH";
    struct Case {
        const char* name;
        test::ReachingNote block;
        std::vector<std::string> tags; // read from past the count
    };
    const Case cases[] = {
        {"nikon",
         test::NikonType3Block(200),
         {"MakerNotes:Nikon:NEFBitDepth", "MakerNotes:NikonScan:FilmType",
          "MakerNotes:NikonScan:MultiSample", "MakerNotes:PreviewIFD:PreviewImageLength",
          "MakerNotes:PreviewIFD:PreviewImage"}},
        {"canon",
         test::CanonBlock(200, 6),
         {"MakerNotes:CanonCustom:SetButtonWhenShooting", "MakerNotes:CanonCustom:SensorCleaning"}},
    };
    test::TempDir dir;
    std::vector<std::string> files;
    for (const Case& c : cases) {
        const std::string source = dir / (std::string(c.name) + ".jpg");
        test::WriteFileBytes(
            source, test::MakeJpeg({test::JpegSegment(0xE1, test::ExifPayload(c.block.tiff))}));
        files.push_back(source);
        files.push_back(dir / (std::string("copy-") + c.name + ".jpg"));
        SaveWithAuthorAndComment(source, files.back());
    }
    const std::map<std::string, json> tags = RunExiftool(files);
    ASSERT_EQ(tags.size(), files.size());
    for (size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(cases[i].name);
        const json& before = tags.at(files[2 * i]);
        const json& after = tags.at(files[2 * i + 1]);
        for (const std::string& tag : cases[i].tags) {
            EXPECT_TRUE(before.contains(tag)) << tag;
        }
        EXPECT_EQ(Group(after, "MakerNotes"), Group(before, "MakerNotes"));
        const std::set<std::string> oldWarnings = Warnings(before);
        for (const std::string& w : Warnings(after))
            EXPECT_TRUE(oldWarnings.count(w)) << "new warning " << w;
    }
}

// A picture without Exif gets a fresh block: exiftool -validate finds no
// missing required IFD0 tag in the copy.
TEST(ExiftoolOracle, FreshExifBlockPassesValidation) {
    if (!ExiftoolAvailable()) GTEST_SKIP() << "exiftool is not on PATH";
    TRgbImage image;
    image.width = 32;
    image.height = 24;
    image.pixels.assign(32 * 24 * 3, 0x80);
    const std::vector<uint8_t> jpeg = EncodeJpeg(image, 90);
    test::TempDir dir;
    const std::string source = dir / "bare.jpg", copy = dir / "copy-bare.jpg";
    test::WriteFileBytes(source, std::string(jpeg.begin(), jpeg.end()));
    SaveWithAuthorAndComment(source, copy);
    const std::map<std::string, json> tags = RunExiftool({source, copy});
    ASSERT_EQ(tags.size(), 2u);
    EXPECT_TRUE(Warnings(tags.at(source)).empty());
    EXPECT_TRUE(Warnings(tags.at(copy)).empty()) << tags.at(copy).dump();
    EXPECT_EQ(Text(tags.at(copy), "EXIF:IFD0:Artist"), Utf8(kAuthor));
}

} // namespace
} // namespace lumbrel

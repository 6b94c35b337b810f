// Every sample picture, given an author and a comment and merged into a copy,
// checked with exiftool: the values read back where they belong (the common
// tags too), every other XMP property and every maker-note tag reads the
// same, no new validation warning, the packet is well-formed, every segment
// the merge does not own and the scan data unchanged, and a second save
// identical.
#include "exifdata.h"
#include "platform/jpegimage.h"
#include "platform/xmldom.h"
#include "support/exiftool_oracle.h"
#include "support/maker_note_blocks.h"
#include "support/test_support.h"
#include "tagaccess.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace lumbrel {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;
using test::ExiftoolAvailable;
using test::Group;
using test::NewWarnings;
using test::RunExiftool;
using test::Text;
using test::Warnings;
using test::XmpName;
using test::XmpText;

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

// Camera pictures whose maker notes, private directories or damaged entries
// a copy once broke.
constexpr const char* kCameraPictures[] = {
    "Olympus_E-10.jpg", "Canon_PowerShot_S30_(2).jpg", "Kodak_ProBack.jpg", "Nikon_E995_(iptc).jpg",
    "Nikon_D1X.jpg",    "Sony_DSC-HX5V_(2).jpg",
};

// Comments stores "UNICODE" user comments as UTF-16 little-endian in every
// file; exiftool remarks on it in big-endian ones.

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
    data.MergeIntoJpegFile(to);
}

// XMP properties the save writes: the author, the comment, the pixel size.
const std::set<std::string> kWrittenXmp = {
    "XMP-dc:Creator",          "XMP-tiff:Artist",          "XMP-exif:UserComment",
    "XMP-exif:ExifImageWidth", "XMP-exif:ExifImageHeight",
};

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
    for (const char* name : kCameraPictures)
        sources.push_back(test::DataFile(std::string("cameras/") + name));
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
        // A COOLPIX P6000: an empty NikonScanIFD past the count, and a GPS
        // directory that must not be put over it.
        {"nikon-empty-scan",
         test::NikonType3Block(200, test::EmptySubDirectory::NikonScan, true),
         {"MakerNotes:Nikon:NEFBitDepth", "MakerNotes:PreviewIFD:PreviewImage",
          "EXIF:GPS:GPSLatitudeRef"}},
        {"nikon-empty-preview",
         test::NikonType3Block(200, test::EmptySubDirectory::Preview, true),
         {"MakerNotes:Nikon:NEFBitDepth", "MakerNotes:NikonScan:FilmType",
          "EXIF:GPS:GPSLatitudeRef"}},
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
        const auto gps = [](const json& all) {
            std::map<std::string, json> r = Group(all, "EXIF");
            std::erase_if(r, [](const auto& kv) { return kv.first.rfind("EXIF:GPS:", 0) != 0; });
            return r;
        };
        EXPECT_EQ(gps(after), gps(before));
        EXPECT_TRUE(NewWarnings(before, after).empty()) << after.dump();
    }
}

// An Exif block with IFD0 alone (a picture rotated by an editor) gets an Exif
// directory for the comment, and a GPS directory when a position is set:
// exiftool -validate finds nothing missing in them.
TEST(ExiftoolOracle, DirectoriesMadeInAnExistingBlockPassValidation) {
    if (!ExiftoolAvailable()) GTEST_SKIP() << "exiftool is not on PATH";
    TRgbImage image;
    image.width = 32;
    image.height = 24;
    image.pixels.assign(size_t{32} * 24 * 3, 0x80);
    const std::vector<uint8_t> encoded = EncodeJpeg(image, 90);
    const std::string bare(encoded.begin(), encoded.end());
    test::TiffBuilder b;
    b.Ifd({b.Ascii(271, "samsung"), b.Ascii(272, "SM-G930V"), b.Shorts(274, {1}),
           b.Rationals(282, {{72, 1}}), b.Rationals(283, {{72, 1}}), b.Shorts(296, {2}),
           b.Ascii(305, "Editor 1.0"), b.Shorts(531, {1})});
    const std::string jpeg =
        bare.substr(0, 2) + test::JpegSegment(0xE1, test::ExifPayload(b.bytes)) + bare.substr(2);
    test::TempDir dir;
    const std::string source = dir / "rotated.jpg";
    test::WriteFileBytes(source, jpeg);
    std::vector<std::string> files = {source};
    for (const bool gps : {false, true}) {
        files.push_back(dir / (gps ? "copy-gps.jpg" : "copy.jpg"));
        fs::copy_file(source, files.back());
        TExifData data;
        data.ReadFromJpegFile(files.back());
        data.SetComments(kComment);
        data.EnsureAuthorAndCommentsInCommonTags();
        if (gps) {
            data[scGps].SetStringValue(1, "N");
            for (int i = 0; i < 3; ++i)
                data[scGps].SetFractionValue(2, i, TExifFraction{41 - 18 * i, 1});
        }
        data.MergeIntoJpegFile(files.back());
    }
    const std::map<std::string, json> tags = RunExiftool(files);
    ASSERT_EQ(tags.size(), files.size());
    for (size_t i = 1; i < files.size(); ++i) {
        SCOPED_TRACE(files[i]);
        const json& after = tags.at(files[i]);
        EXPECT_TRUE(NewWarnings(tags.at(source), after).empty()) << after.dump();
        EXPECT_EQ(Text(after, "EXIF:ExifIFD:UserComment"), Utf8(kComment));
        EXPECT_EQ(Text(after, "EXIF:ExifIFD:ExifVersion"), "0230");
    }
    EXPECT_EQ(Text(tags.at(files[2]), "EXIF:GPS:GPSVersionID"), "2.3.0.0");
}

// A picture without Exif gets a fresh block: exiftool -validate finds no
// missing required IFD0 tag in the copy.
TEST(ExiftoolOracle, FreshExifBlockPassesValidation) {
    if (!ExiftoolAvailable()) GTEST_SKIP() << "exiftool is not on PATH";
    TRgbImage image;
    image.width = 32;
    image.height = 24;
    image.pixels.assign(size_t{32} * 24 * 3, 0x80);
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

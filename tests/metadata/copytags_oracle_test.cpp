// Every sample picture given the copy's metadata template and a track's
// position through the engine's face, merged into a copy and read back with
// exiftool: the values where they belong, everything else the same, no new
// validation warning.
#include "metadata/picture.h"
#include "platform/streams.h"
#include "support/exiftool_oracle.h"
#include "support/test_support.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace lumbrel {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;
using test::RunExiftool;
using test::Text;
using test::XmpName;
using test::XmpText;

// 2024-05-01 10:20:30 UTC.
constexpr int64_t kInstant = 1714558830;

TCopyTags Tags(std::u16string copyright, bool replace = false) {
    TCopyTags tags;
    tags.Copyright = std::move(copyright);
    tags.ReplaceCopyright = replace;
    tags.Credit = u"Agència Llum";
    tags.Keywords = {u"boda", u"Girona, 2024", u"exterior"};
    tags.JobCode = u"JOB-0042";
    return tags;
}

TGeoPosition Position() {
    TGeoPosition p;
    p.Latitude = 41.983456;
    p.Longitude = -2.824567;
    p.Altitude = -12.34;
    p.UtcSeconds = kInstant;
    return p;
}

// As the batch does: the template, then the position unless the picture has one.
bool SaveCopy(const std::string& from, const std::string& to, const TCopyTags& tags) {
    TPictureMetadata metadata;
    metadata.ReadFromFile(from);
    metadata.ApplyCopyTags(tags);
    const bool placed = !metadata.HasGpsPosition();
    if (placed) metadata.SetGpsPosition(Position());
    TMemoryStream head, target;
    head.LoadFromFile(from);
    metadata.MergeInto(head, target);
    target.SaveToFile(to);
    return placed;
}

bool Owned(const std::string& key) {
    static const std::set<std::string> owned = {
        "EXIF:IFD0:Copyright",     "EXIF:IFD0:XPKeywords",
        "XMP-dc:Rights",           "XMP-photoshop:Credit",
        "XMP-dc:Subject",          "XMP-photoshop:TransmissionReference",
        "XMP-exif:ExifImageWidth", "XMP-exif:ExifImageHeight",
        "XMP-exif:GPSLatitude",    "XMP-exif:GPSLongitude",
        "XMP-exif:GPSAltitude",    "XMP-exif:GPSAltitudeRef",
        "XMP-exif:GPSDateTime",    "XMP-exif:GPSMapDatum",
        "XMP-exif:GPSVersionID",
    };
    // The merge's own: the pixel size from the frame header, the
    // thumbnail's place and compression, padding; a maker-note value the
    // camera stored outside the note.
    static const std::set<std::string> merged = {
        "EXIF:ExifIFD:ExifImageWidth",
        "EXIF:ExifIFD:ExifImageHeight",
        "EXIF:IFD1:ThumbnailOffset",
        "EXIF:IFD1:Compression",
        "MakerNotes:Minolta:FlashExposureComp",
    };
    return owned.count(key) || owned.count(XmpName(key)) || merged.count(key) ||
           key.rfind("EXIF:GPS:", 0) == 0 || key.ends_with(":Padding");
}

// What a copy must keep: the Exif, maker-note and XMP tags it does not own.
std::map<std::string, json> Kept(const json& tags) {
    std::map<std::string, json> r;
    for (const auto& [key, value] : tags.items()) {
        const std::string name = XmpName(key);
        if (Owned(key)) continue;
        if (!name.empty())
            r[name] = value; // copy numbers shift when other groups gain a tag
        else if (key.rfind("EXIF:", 0) == 0 || key.rfind("MakerNotes:", 0) == 0)
            r[key] = value;
    }
    return r;
}

// A tag of a group whatever its copy number ("EXIF:GPS:Copy1:GPSLatitude"
// when XMP has one of the same name).
std::string Tag(const json& tags, const std::string& group, const std::string& name) {
    for (const auto& [key, value] : tags.items())
        if (key.rfind(group + ":", 0) == 0 && key.ends_with(":" + name))
            return value.is_string() ? value.get<std::string>() : value.dump();
    return {};
}

std::vector<std::string> Subjects(const json& tags) {
    for (const auto& [key, value] : tags.items())
        if (XmpName(key) == "XMP-dc:Subject") {
            if (value.is_array()) return value.get<std::vector<std::string>>();
            return {value.is_string() ? value.get<std::string>() : value.dump()};
        }
    return {};
}

TEST(CopyTagsOracle, SamplesReadBackTheTemplateAndPositionAndKeepEverythingElse) {
    if (!test::ExiftoolAvailable()) GTEST_SKIP() << "exiftool is not on PATH";
    test::TempDir dir;
    std::vector<std::string> sources, copies;
    std::vector<bool> placed;
    for (const char* folder : {"samples", "samples/xmp"})
        for (const auto& entry : fs::directory_iterator(test::DataFile(folder)))
            if (entry.path().extension() == ".jpg") sources.push_back(entry.path().string());
    ASSERT_FALSE(sources.empty());
    for (const std::string& source : sources) {
        copies.push_back(dir / ("copy-" + fs::path(source).filename().string()));
        placed.push_back(SaveCopy(source, copies.back(), Tags(u"(c) 2024 Joan Serra")));
    }
    std::vector<std::string> all = sources;
    all.insert(all.end(), copies.begin(), copies.end());
    const std::map<std::string, json> tags = RunExiftool(all);
    ASSERT_EQ(tags.size(), all.size());
    int geotagged = 0;
    for (size_t i = 0; i < sources.size(); ++i) {
        SCOPED_TRACE(sources[i]);
        const json& before = tags.at(sources[i]);
        const json& after = tags.at(copies[i]);
        const bool ownCopyright = !Text(before, "EXIF:IFD0:Copyright").empty() ||
                                  !XmpText(before, "XMP-dc:Rights").empty();
        if (!ownCopyright) {
            EXPECT_EQ(Text(after, "EXIF:IFD0:Copyright"), "(c) 2024 Joan Serra");
            EXPECT_EQ(XmpText(after, "XMP-dc:Rights"), "(c) 2024 Joan Serra");
        } else {
            EXPECT_EQ(Text(after, "EXIF:IFD0:Copyright"), Text(before, "EXIF:IFD0:Copyright"));
        }
        EXPECT_EQ(XmpText(after, "XMP-photoshop:Credit"), "Agència Llum");
        EXPECT_EQ(XmpText(after, "XMP-photoshop:TransmissionReference"), "JOB-0042");
        std::vector<std::string> subjects = Subjects(before);
        for (const char* word : {"boda", "Girona, 2024", "exterior"})
            if (std::find(subjects.begin(), subjects.end(), word) == subjects.end())
                subjects.push_back(word);
        EXPECT_EQ(Subjects(after), subjects);
        EXPECT_NE(Text(after, "EXIF:IFD0:XPKeywords").find("boda;Girona, 2024;exterior"),
                  std::string::npos);
        if (placed[i]) {
            ++geotagged;
            EXPECT_FALSE(Tag(after, "EXIF:GPS", "GPSVersionID").empty());
            EXPECT_EQ(Tag(after, "EXIF:GPS", "GPSLatitudeRef"), "North");
            EXPECT_EQ(Tag(after, "EXIF:GPS", "GPSLatitude"), "41 deg 59' 0.44\"");
            EXPECT_EQ(Tag(after, "EXIF:GPS", "GPSLongitudeRef"), "West");
            EXPECT_EQ(Tag(after, "EXIF:GPS", "GPSLongitude"), "2 deg 49' 28.44\"");
            EXPECT_EQ(Tag(after, "EXIF:GPS", "GPSAltitudeRef"), "Below Sea Level");
            EXPECT_EQ(Tag(after, "EXIF:GPS", "GPSAltitude"), "12.34 m");
            EXPECT_EQ(Tag(after, "EXIF:GPS", "GPSDateStamp"), "2024:05:01");
            EXPECT_EQ(Tag(after, "EXIF:GPS", "GPSTimeStamp"), "10:20:30");
            EXPECT_EQ(Tag(after, "EXIF:GPS", "GPSMapDatum"), "WGS-84");
            EXPECT_EQ(XmpText(after, "XMP-exif:GPSLatitude"), "41 deg 59' 0.44\" N");
            EXPECT_EQ(XmpText(after, "XMP-exif:GPSLongitude"), "2 deg 49' 28.44\" W");
            EXPECT_EQ(XmpText(after, "XMP-exif:GPSAltitude"), "12.34 m");
        } else {
            EXPECT_EQ(Tag(after, "EXIF:GPS", "GPSLatitude"),
                      Tag(before, "EXIF:GPS", "GPSLatitude"));
        }
        const std::map<std::string, json> kept = Kept(before), now = Kept(after);
        for (const auto& [key, value] : kept)
            EXPECT_TRUE(now.count(key) && now.at(key) == value)
                << key << ": " << value << " became " << (now.count(key) ? now.at(key) : json());
        for (const auto& [key, value] : now)
            EXPECT_TRUE(kept.count(key)) << key << " added: " << value;
        EXPECT_TRUE(test::NewWarnings(before, after).empty())
            << *test::NewWarnings(before, after).begin();
    }
    EXPECT_GT(geotagged, 0);
}

TEST(CopyTagsOracle, APicturesOwnCopyrightStaysUnlessReplacedAndOnlyAsciiGoesToExif) {
    if (!test::ExiftoolAvailable()) GTEST_SKIP() << "exiftool is not on PATH";
    test::TempDir dir;
    // This picture has a copyright of its own, in Exif and XMP.
    const std::string source = test::DataFile("samples/Pentax_K10D.jpg");
    const std::string kept = dir / "kept.jpg", replaced = dir / "replaced.jpg",
                      wide = dir / "wide.jpg";
    SaveCopy(source, kept, Tags(u"(c) 2024 Joan Serra"));
    SaveCopy(source, replaced, Tags(u"(c) 2024 Joan Serra", true));
    SaveCopy(source, wide, Tags(u"© 2024 Joan Serra", true));
    const std::map<std::string, json> tags = RunExiftool({source, kept, replaced, wide});
    const std::string own = Text(tags.at(source), "EXIF:IFD0:Copyright");
    ASSERT_FALSE(own.empty()) << "the sample has no copyright of its own";
    EXPECT_EQ(Text(tags.at(kept), "EXIF:IFD0:Copyright"), own);
    EXPECT_EQ(XmpText(tags.at(kept), "XMP-dc:Rights"), XmpText(tags.at(source), "XMP-dc:Rights"));
    EXPECT_EQ(Text(tags.at(replaced), "EXIF:IFD0:Copyright"), "(c) 2024 Joan Serra");
    EXPECT_EQ(XmpText(tags.at(replaced), "XMP-dc:Rights"), "(c) 2024 Joan Serra");
    // Exif text is ASCII: a wider copyright stands in XMP alone.
    EXPECT_FALSE(tags.at(wide).contains("EXIF:IFD0:Copyright"));
    EXPECT_EQ(XmpText(tags.at(wide), "XMP-dc:Rights"), "© 2024 Joan Serra");
}

TEST(CopyTags, EmptyFieldsWriteNothing) {
    const std::string source = test::DataFile("samples/Canon_40D.jpg");
    TPictureMetadata metadata;
    metadata.ReadFromFile(source);
    metadata.ApplyCopyTags({});
    TMemoryStream head, target;
    head.LoadFromFile(source);
    metadata.MergeInto(head, target);
    TMemoryStream plain;
    TPictureMetadata untouched;
    untouched.ReadFromFile(source);
    head.SetPosition(0);
    untouched.MergeInto(head, plain);
    ASSERT_EQ(target.Size(), plain.Size());
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(target.Memory()),
                          static_cast<size_t>(target.Size())),
              std::string(reinterpret_cast<const char*>(plain.Memory()),
                          static_cast<size_t>(plain.Size())));
}

TEST(CopyTags, KeywordsAreAddedOnceToThoseThePictureHas) {
    const std::string source = test::DataFile("samples/Canon_40D.jpg");
    TPictureMetadata metadata;
    metadata.ReadFromFile(source);
    TCopyTags tags;
    tags.Keywords = {u"a", u"b"};
    metadata.ApplyCopyTags(tags);
    tags.Keywords = {u"b", u"c"};
    metadata.ApplyCopyTags(tags);
    TMemoryStream head, target;
    head.LoadFromFile(source);
    metadata.MergeInto(head, target);
    TPictureMetadata copy;
    target.SetPosition(0);
    copy.ReadFromHead(target);
    // The face reads no keywords: the copy's XMP text says it.
    const std::string bytes(reinterpret_cast<const char*>(target.Memory()),
                            static_cast<size_t>(target.Size()));
    for (const char* item : {"<rdf:li>a</rdf:li>", "<rdf:li>b</rdf:li>", "<rdf:li>c</rdf:li>"}) {
        const size_t at = bytes.find(item);
        ASSERT_NE(at, std::string::npos) << item;
        EXPECT_EQ(bytes.find(item, at + 1), std::string::npos) << item << " twice";
    }
}

} // namespace
} // namespace lumbrel

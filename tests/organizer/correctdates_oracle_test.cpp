// "Corregir la fecha en la copia", checked with exiftool: the capture dates
// of the copy move by the correction in EXIF and XMP, the offsets stay, and
// nothing else differs from the copy made without the option.
#include "organizer/batch.h"

#include "platform/dirlist.h"
#include "platform/files.h"
#include "support/test_support.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

using namespace lumbrel;
namespace fs = std::filesystem;
using json = nlohmann::json;

namespace {

bool ExiftoolAvailable() {
    return std::system("exiftool -ver >/dev/null 2>&1") == 0;
}

std::string Quoted(const std::string& s) {
    std::string out = "'";
    for (char c : s)
        out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

int Exiftool(const std::string& args) {
    return std::system(("exiftool -q -q " + args + " >/dev/null 2>&1").c_str());
}

// Every tag of each file, duplicates kept, keyed "family0:family1:Name".
std::map<std::string, json> Tags(const std::vector<std::string>& files) {
    std::string command = "exiftool -j -a -G0:1 -charset UTF8 --";
    for (const std::string& f : files)
        command += " " + Quoted(f);
    FILE* pipe = popen((command + " 2>/dev/null").c_str(), "r");
    std::string out;
    char buf[65536];
    for (size_t n; pipe && (n = fread(buf, 1, sizeof buf, pipe)) > 0;)
        out.append(buf, n);
    if (pipe) pclose(pipe);
    std::map<std::string, json> result;
    for (const json& entry : json::parse(out))
        result[entry["SourceFile"].get<std::string>()] = entry;
    return result;
}

std::string Text(const json& tags, const std::string& key) {
    if (!tags.contains(key)) return "(missing)";
    const json& v = tags[key];
    return v.is_string() ? v.get<std::string>() : v.dump();
}

// The dates the option owns, with what the copy must read (nullptr: as the
// source).
struct TOwned {
    const char* key;
    const char* expected;
};

// The tags that say nothing of the picture's metadata: where the file is,
// exiftool's own, and the values exiftool works out from others.
bool Incidental(const std::string& key) {
    return key == "SourceFile" || key.rfind("File:", 0) == 0 || key.rfind("ExifTool:", 0) == 0 ||
           key.rfind("Composite:", 0) == 0;
}

TEST(CorrectDatesOracle, CopyReadsTheShiftedDatesTheSameOffsetsAndNothingElseChanged) {
    if (!ExiftoolAvailable()) GTEST_SKIP() << "exiftool is not on PATH";
    test::TempDir dir;
    const std::string src = dir / "src", plain = dir / "plain", corrected = dir / "corrected";
    for (const std::string& d : {src, plain, corrected})
        fs::create_directory(d);
    // A camera picture with offsets and XMP dates of every form: a zone,
    // sub-seconds, no zone, a date alone.
    ASSERT_EQ(Exiftool("-o " + Quoted(src + "/a.jpg") +
                       " '-EXIF:DateTimeOriginal=2012:03:31 23:58:00'"
                       " '-EXIF:CreateDate=2012:03:31 23:58:00'"
                       " '-EXIF:ModifyDate=2012:04:01 08:00:00'"
                       " -EXIF:OffsetTimeOriginal=+02:00 -EXIF:OffsetTime=+02:00"
                       " -EXIF:OffsetTimeDigitized=+02:00"
                       " '-XMP-exif:DateTimeOriginal=2012:03:31 23:58:00+02:00'"
                       " '-XMP-exif:DateTimeDigitized=2012:03:31 23:58:00+02:00'"
                       " '-XMP-xmp:CreateDate=2012:03:31 23:58:00.25+02:00'"
                       " '-XMP-xmp:ModifyDate=2012:04:01 08:00:00'"
                       " -XMP-photoshop:DateCreated=2012:03:31 " +
                       Quoted(test::DataFile("samples/Canon_40D.jpg"))),
              0);
    // A picture with XMP dates and no capture time in EXIF.
    fs::copy_file(test::DataFile("samples/xmp/BlueSquare.jpg"), src + "/b.jpg");
    const std::string ini = dir / "Lumbrel.ini";
    test::WriteFileBytes(ini, "[opcions]\nnom_a_gravar=copy-{camara}.jpg\n");

    TCameraTable table;
    table.CreateDataSet();
    std::vector<std::string> items;
    FindFiles(src, "*.jpg", items);
    for (const bool correct : {false, true}) {
        TBatchSettings s{ini, src, correct ? corrected : plain, {}, false};
        s.TimeShift = 3 * 60 + 20;
        IBatchObserver observer;
        TBatch batch(s, table, {}, observer);
        TImportOptions options;
        options.CorrectDates = correct;
        batch.SetImportOptions(options, "*.jpg");
        batch.Run(items);
    }
    const struct {
        const char* source;
        const char* copy;
        std::vector<TOwned> owned;
    } cases[] = {
        {"a.jpg",
         "copy-CanonCanon EOS 40D.jpg",
         {{"EXIF:ExifIFD:DateTimeOriginal", "2012:04:01 00:01:20"},
          {"EXIF:ExifIFD:CreateDate", "2012:04:01 00:01:20"},
          {"EXIF:IFD0:ModifyDate", "2012:04:01 08:03:20"},
          {"XMP:XMP-exif:DateTimeOriginal", "2012:04:01 00:01:20+02:00"},
          {"XMP:XMP-exif:DateTimeDigitized", "2012:04:01 00:01:20+02:00"},
          {"XMP:XMP-xmp:CreateDate", "2012:04:01 00:01:20.25+02:00"},
          {"XMP:XMP-xmp:ModifyDate", "2012:04:01 08:03:20"},
          {"XMP:XMP-photoshop:DateCreated", nullptr},
          {"EXIF:ExifIFD:OffsetTimeOriginal", nullptr},
          {"EXIF:ExifIFD:OffsetTime", nullptr},
          {"EXIF:ExifIFD:OffsetTimeDigitized", nullptr}}},
        {"b.jpg",
         "copy-.jpg",
         {{"EXIF:IFD0:ModifyDate", "2005:09:07 15:13:11"},
          {"XMP:XMP-xmp:CreateDate", "2005:09:07 15:11:00-07:00"},
          {"XMP:XMP-xmp:ModifyDate", "2005:09:07 15:13:11-07:00"},
          {"XMP:XMP-xmp:MetadataDate", nullptr}}},
    };
    std::vector<std::string> files;
    for (const auto& c : cases)
        for (const std::string& d : {src, plain, corrected})
            files.push_back(d + "/" + (d == src ? c.source : c.copy));
    const std::map<std::string, json> tags = Tags(files);
    ASSERT_EQ(tags.size(), files.size());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.source);
        const json& source = tags.at(src + "/" + c.source);
        const json& before = tags.at(plain + "/" + c.copy);
        const json& after = tags.at(corrected + "/" + c.copy);
        std::set<std::string> owned;
        for (const TOwned& o : c.owned) {
            SCOPED_TRACE(o.key);
            owned.insert(o.key);
            ASSERT_TRUE(source.contains(o.key));
            EXPECT_EQ(Text(before, o.key), Text(source, o.key));
            EXPECT_EQ(Text(after, o.key), o.expected ? o.expected : Text(source, o.key));
        }
        // Everything else reads as in the copy made without the option.
        std::map<std::string, json> rest[2];
        for (int i = 0; i < 2; ++i)
            for (const auto& [key, value] : (i == 0 ? before : after).items())
                if (!Incidental(key) && !owned.count(key)) rest[i][key] = value;
        EXPECT_EQ(rest[1], rest[0]);
        EXPECT_EQ(Text(after, "ExifTool:Warning"), Text(before, "ExifTool:Warning"));
    }
    // The sources are as they were.
    EXPECT_EQ(Text(tags.at(src + "/a.jpg"), "EXIF:ExifIFD:DateTimeOriginal"),
              "2012:03:31 23:58:00");
}

} // namespace

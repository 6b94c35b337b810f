// Real camera pictures: the properties the organizer shows and files by
// agree with exiftool's answers (tests/data/samples_text_expected.json).
#include "exifdata.h"
#include "platform/format.h"
#include "platform/unicode.h"
#include "support/test_support.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fstream>
#include <string>

namespace lumbrel {
namespace {

// exiftool drops trailing blanks of text values.
std::string Trimmed(std::string s) {
    // Only spaces are dropped; the empty check comes first because back() must not be called on an
    // empty string.
    while (!s.empty() && s.back() == ' ')
        s.pop_back();
    return s;
}

// A missing key gives "", so a tag that is absent and one that is empty compare alike. Values
// stored as JSON numbers come back as their digits.
std::string Text(const nlohmann::json& row, const char* key) {
    if (!row.contains(key)) return {};
    const nlohmann::json& v = row.at(key);
    return v.is_string() ? v.get<std::string>() : v.dump();
}

// "YYYY:MM:DD HH:MM:SS" plus up to three sub-second digits, or 0.
TDateTime ExpectedCaptureTime(const std::string& text, std::string subSec) {
    int year, month, day, hour, minute, second;
    if (std::sscanf(text.c_str(), "%d:%d:%d %d:%d:%d", &year, &month, &day, &hour, &minute,
                    &second) != 6)
        return 0;
    // The digits are a fraction, so they are padded on the right: "5" becomes 500 ms, "1234"
    // becomes 123 ms, and "" becomes "000", which std::stoi can read.
    subSec = subSec.substr(0, 3);
    subSec.resize(3, '0');
    TDateTime result = 0;
    if (!TryEncodeDateTime(year, month, day, hour, minute, second, std::stoi(subSec), result))
        return 0;
    return result;
}

TEST(SampleProperties, CameraAuthorCommentsAndCaptureTimeMatchExiftool) {
    std::ifstream in(test::DataFile("samples_text_expected.json"));
    const nlohmann::json expected = nlohmann::json::parse(in);
    ASSERT_GE(expected.size(), 20u);
    int withAuthor = 0, withComment = 0;
    for (const auto& row : expected) {
        const std::string name = row.at("SourceFile").get<std::string>();
        SCOPED_TRACE(name);
        TExifData data;
        data.ReadFromJpegFile(test::DataFile("samples/" + name));
        EXPECT_EQ(Trimmed(data.CameraMake()), Text(row, "Make"));
        EXPECT_EQ(Trimmed(data.CameraModel()), Text(row, "Model"));
        // XPAuthor goes before Artist, and below XPComment before UserComment; the properties have
        // to choose in the same order.
        std::string author = Text(row, "XPAuthor");
        if (author.empty()) author = Text(row, "Artist");
        EXPECT_EQ(Trimmed(Utf16ToUtf8(data.Author())), author);
        std::string comment = Text(row, "XPComment");
        if (comment.empty()) comment = Text(row, "UserComment");
        EXPECT_EQ(Utf16ToUtf8(data.Comments()), comment);
        // TDateTime is a floating-point number, so a difference of a few units in the last place
        // is allowed.
        EXPECT_DOUBLE_EQ(
            data.DateTimeOriginal(),
            ExpectedCaptureTime(Text(row, "DateTimeOriginal"), Text(row, "SubSecTimeOriginal")));
        // Counts the rows that have an author from either tag, so a table without such rows cannot
        // pass on empty strings alone.
        withAuthor += !author.empty();
        withComment += !comment.empty();
    }
    // The table exercises both fallbacks.
    EXPECT_GE(withAuthor, 3);
    EXPECT_GE(withComment, 2);
}

} // namespace
} // namespace lumbrel

#include "platform/dirlist.h"
#include "platform/exceptions.h"
#include "platform/filedates.h"
#include "platform/newfile.h"
#include "support/test_support.h"

#include <filesystem>
#include <gtest/gtest.h>
#include <sys/stat.h>

using namespace lumbrel;
namespace fs = std::filesystem;

TEST(Mask, WildcardsIgnoreCase) {
    struct Case {
        const char* name;
        const char* mask;
        bool match;
    } cases[] = {
        {"IMG_0001.JPG", "*.jpg", true},
        {"a.jpeg", "*.jpg", false},
        {"foto1.jpg", "foto?.jpg", true},
        {"foto12.jpg", "foto?.jpg", false},
        {"x", "*", true},
        {"Ñandú.JPG", "ñ*Ú.jpg", true},
        {".hidden.jpg", "*.jpg", true},
        {"abc", "a*b*c*", true},
        {"abd", "a*c", false},
        // Several masks: any one of them.
        {"a.jpeg", "*.jpg;*.jpeg", true},
        {"A.JPG", "*.jpg;*.jpeg", true},
        {"a.png", "*.jpg;*.jpeg", false},
        {"a.JPEG", " *.jpg ; *.jpeg ", true},
        {"a.jpg", ";;*.jpg;", true},
        {"a.jpg", ";", false},
        {"a", "", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(MatchesMask(c.name, c.mask), c.match) << c.name << " ~ " << c.mask;
}

TEST(Mask, ExtensionIsTheFirstMasks) {
    const struct {
        const char *mask, *extension;
    } cases[] = {
        {"*.jpg", ".jpg"},
        {"*.jpg;*.jpeg", ".jpg"},
        {"*.jpeg ;*.jpg", ".jpeg"},
        {"*", ""},
        {"", ""},
        {"*.", "."},
    };
    for (const auto& c : cases)
        EXPECT_EQ(MaskExtension(c.mask), c.extension) << c.mask;
}

TEST(FindFiles, SeveralMasksListEachFileOnce) {
    test::TempDir dir;
    for (const char* n : {"b.jpeg", "A.JPG", "c.png", "d.Jpeg"})
        test::WriteFileBytes(dir / n, "x");
    std::vector<std::string> names;
    ASSERT_TRUE(FindFiles(dir.Path().string(), "*.jpg;*.jpeg;*.jp*", names));
    EXPECT_EQ(names, (std::vector<std::string>{"A.JPG", "b.jpeg", "d.Jpeg"}));
}

TEST(FindFiles, RegularFilesOnlySortedWithoutCase) {
    test::TempDir dir;
    for (const char* n : {"b.jpg", "A.JPG", ".c.jpg", "d.png"})
        test::WriteFileBytes(dir / n, "x");
    fs::create_directory(dir / "e.jpg");
    std::vector<std::string> names{"stale"};
    ASSERT_TRUE(FindFiles(dir.Path().string(), "*.jpg", names));
    EXPECT_EQ(names, (std::vector<std::string>{".c.jpg", "A.JPG", "b.jpg"}));
    // No match, or no folder: the list is left as it was.
    EXPECT_FALSE(FindFiles(dir.Path().string(), "*.gif", names));
    EXPECT_FALSE(FindFiles(dir / "missing", "*", names));
    EXPECT_EQ(names.size(), 3u);
}

TEST(FileDates, PackingRoundsSecondsDownAndLimitsYears) {
    TDateTime packed;
    ASSERT_TRUE(TryPackFileDate(EncodeDateTime(2012, 3, 3, 14, 5, 9, 500), packed));
    EXPECT_EQ(packed, EncodeDateTime(2012, 3, 3, 14, 5, 8, 0));
    EXPECT_FALSE(TryPackFileDate(0, packed));
    EXPECT_FALSE(TryPackFileDate(EncodeDate(1979, 12, 31), packed));
    EXPECT_FALSE(TryPackFileDate(EncodeDate(2108, 1, 1), packed));
    EXPECT_TRUE(TryPackFileDate(EncodeDateTime(2107, 12, 31, 23, 59, 59, 0), packed));
}

TEST(FileDates, SetAndReadBackAsLocalTime) {
    test::TempDir dir;
    const std::string f = dir / "a.jpg";
    test::WriteFileBytes(f, "x");
    SetFileDate(f, EncodeDateTime(2012, 3, 3, 14, 5, 8, 0));
    TDateTime age;
    ASSERT_TRUE(TryFileAge(f, age));
    EXPECT_EQ(age, EncodeDateTime(2012, 3, 3, 14, 5, 8, 0));
    EXPECT_FALSE(TryFileAge(dir / "missing", age));
    EXPECT_THROW(SetFileDate(dir / "missing", age), EInOutError);
}

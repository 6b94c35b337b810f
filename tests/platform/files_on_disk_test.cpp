/*
 * Checks name masks, folder listings and file dates against a real disk. The mask tests are plain
 * tables; the listing tests fill a temporary folder of their own and compare the whole result, so
 * order, duplicates and unwanted entries count as much as missing ones. FindFiles takes masks and
 * looks into one folder, reporting success and filling a list it is given, while ListFilesBelow
 * takes no mask, can descend into subfolders and returns paths relative to the starting folder.
 * The date tests cover packing to a coarser form and a round trip through the file system.
 */
#include "platform/dirlist.h"
#include "platform/dirwalk.h"
#include "platform/exceptions.h"
#include "platform/filedates.h"
#include "platform/newfile.h"
#include "support/test_support.h"

#include <filesystem>
#include <gtest/gtest.h>
#include <sys/stat.h>

using namespace lumbrel;
namespace fs = std::filesystem;

// '?' stands for exactly one character, so "foto?.jpg" takes foto1.jpg but not foto12.jpg, while
// '*' may stand for none, as at the end of "a*b*c*". Case folding reaches beyond ASCII. Blanks
// around a mask are dropped, and an empty piece between semicolons matches nothing: ";;*.jpg;"
// works as "*.jpg", and ";" alone refuses every name in the table.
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

// The blank before the semicolon in "*.jpeg ;*.jpg" must not end up in the result. A mask without
// a dot gives an empty extension, but "*." still gives the dot itself.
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
    // The masks overlap on purpose: b.jpeg fits both the second and the third, A.JPG the first and
    // the third. A listing made mask by mask would have to drop the repeats.
    ASSERT_TRUE(FindFiles(dir.Path().string(), "*.jpg;*.jpeg;*.jp*", names));
    EXPECT_EQ(names, (std::vector<std::string>{"A.JPG", "b.jpeg", "d.Jpeg"}));
}

TEST(FindFiles, RegularFilesOnlySortedWithoutCase) {
    test::TempDir dir;
    for (const char* n : {"b.jpg", "A.JPG", ".c.jpg", "d.png"})
        test::WriteFileBytes(dir / n, "x");
    // Its name fits the mask, so only its being a folder keeps it out of the list.
    fs::create_directory(dir / "e.jpg");
    // A successful call replaces what the list held; "stale" must be gone afterwards.
    std::vector<std::string> names{"stale"};
    ASSERT_TRUE(FindFiles(dir.Path().string(), "*.jpg", names));
    EXPECT_EQ(names, (std::vector<std::string>{".c.jpg", "A.JPG", "b.jpg"}));
    // No match, or no folder: the list is left as it was.
    EXPECT_FALSE(FindFiles(dir.Path().string(), "*.gif", names));
    EXPECT_FALSE(FindFiles(dir / "missing", "*", names));
    EXPECT_EQ(names.size(), 3u);
}

// Names are bytes: one that is no UTF-8 is listed as it is on the disk; a
// link counts as what it leads to, and the folder may end in a delimiter.
TEST(FindFiles, NamesAsBytesLinksAndTrailingDelimiter) {
    test::TempDir dir;
    test::WriteFileBytes(dir / "caf\xE9.jpg", "x");
    test::WriteFileBytes(dir / "b.jpg", "x");
    fs::create_symlink(dir / "b.jpg", dir / "link.jpg");
    // Both this link and the next have names that fit the mask, yet neither is listed: one leads
    // nowhere, the other to a folder. The second is used again below as the folder to search.
    fs::create_symlink(dir / "missing.jpg", dir / "dangling.jpg");
    fs::create_symlink(dir.Path(), dir / "folder.jpg");
    const std::vector<std::string> expected{"b.jpg", "caf\xE9.jpg", "link.jpg"};
    for (const std::string& folder :
         {dir.Path().string(), dir / "", dir / ".", dir / "folder.jpg/"}) {
        std::vector<std::string> names;
        ASSERT_TRUE(FindFiles(folder, "*.jpg", names)) << folder;
        EXPECT_EQ(names, expected) << folder;
    }
    // A plain file given as the folder fails like a missing one.
    std::vector<std::string> names;
    EXPECT_FALSE(FindFiles(dir / "b.jpg", "*", names));
}

TEST(ListFilesBelow, WalksBytesNamesHiddenFoldersAndLoopsOnce) {
    test::TempDir dir;
    // The literal is split because 'A' is a hex digit: written in one piece, the escape would run
    // on and take it in as part of the number.
    fs::create_directories(dir / "DCIM/100\xC7"
                                 "ANON");
    fs::create_directories(dir / "DCIM/.thumbs");
    test::WriteFileBytes(dir / "DCIM/100\xC7"
                               "ANON/IMG_\xFF.JPG",
                         "x");
    // A hidden folder is skipped with its contents, whereas a hidden file, such as the one made
    // next, is listed.
    test::WriteFileBytes(dir / "DCIM/.thumbs/t.jpg", "x");
    test::WriteFileBytes(dir / ".hidden.jpg", "x");
    // A link back up and one out of the folder are not walked.
    fs::create_directory_symlink(dir / "DCIM", dir / "DCIM/100\xC7"
                                                     "ANON/up");
    test::TempDir outside;
    test::WriteFileBytes(outside / "o.jpg", "x");
    fs::create_directory_symlink(outside.Path(), dir / "out");
    const std::vector<std::string> expected{".hidden.jpg", "DCIM/100\xC7"
                                                           "ANON/IMG_\xFF.JPG"};
    // However the starting folder is spelled, the results carry none of it, so "DCIM/.." gives the
    // same relative names.
    for (const std::string& folder : {dir.Path().string(), dir / "", dir / "DCIM/.."})
        EXPECT_EQ(ListFilesBelow(folder, true), expected) << folder;
    EXPECT_EQ(ListFilesBelow(dir.Path().string(), false), std::vector<std::string>{".hidden.jpg"});
    // There is no error result here: a missing folder and a plain file both look like an empty
    // folder to the caller.
    EXPECT_TRUE(ListFilesBelow(dir / "missing", true).empty());
    EXPECT_TRUE(ListFilesBelow(dir / ".hidden.jpg", true).empty());
}

// Names sort without regard to case, then by their bytes; beyond ASCII by
// their UTF-16 form (a character past U+FFFF before U+FF5A).
TEST(ListFilesBelow, SortsNamesWithoutRegardToCase) {
    // Digits are compared as characters, not as numbers: '.' comes before '0', so Img_1.JPG
    // precedes img_10.jpg, and '1' before '2' puts img_10.jpg ahead of IMG_2.jpg. B.JPG and b.jpg
    // tie without case, and the byte of 'B' is the lower. The emoji starts with the UTF-16 unit
    // D83D, below FF5A, though its UTF-8 bytes would sort after it.
    const std::vector<std::vector<std::string>> folders{
        {"A_Y.jpg", "a_z.jpg", "B.JPG", "b.jpg", "Img_1.JPG", "img_10.jpg", "IMG_2.jpg"},
        // É and é (U+00C9, U+00E9), an emoji (U+1F600), fullwidth z (U+FF5A).
        {"a.jpg", "zeta.jpg", "\u00C9bano.jpg", "\u00E9bano.jpg", "\U0001F600.jpg", "\uFF5A.jpg"},
    };
    for (const std::vector<std::string>& names : folders) {
        test::TempDir dir;
        // Made in reverse, so that no folder order gives the sorted one by chance.
        for (auto name = names.rbegin(); name != names.rend(); ++name)
            test::WriteFileBytes(dir / *name, "x");
        EXPECT_EQ(ListFilesBelow(dir.Path().string(), false), names);
        fs::create_directory(dir / "sub");
        test::WriteFileBytes(dir / "sub/x.jpg", "x");
        // Below a walked tree, by the whole path: "sub/" sorts before 'z'.
        std::vector<std::string> below = names;
        // In the first folder no name meets the condition, so the new path goes at the end, after
        // IMG_2.jpg; in the second it goes just before zeta.jpg.
        below.insert(std::find_if(below.begin(), below.end(),
                                  [](const std::string& n) { return n[0] == 'z' || n[0] < 0; }),
                     "sub/x.jpg");
        EXPECT_EQ(ListFilesBelow(dir.Path().string(), true), below);
    }
}

// The packed form keeps seconds in steps of two and years from 1980 to 2107. It cuts rather than
// rounds to the nearest: 9.5 seconds become 8, not 10. Dates outside the range are refused, not
// clamped, and the last second of 2107 still fits.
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
    // The even second lies on the two-second step, so the exact comparison below holds even if the
    // date is stored that coarsely.
    SetFileDate(f, EncodeDateTime(2012, 3, 3, 14, 5, 8, 0));
    TDateTime age;
    ASSERT_TRUE(TryFileAge(f, age));
    EXPECT_EQ(age, EncodeDateTime(2012, 3, 3, 14, 5, 8, 0));
    // A missing file is an ordinary false when reading the date but an exception when setting it.
    EXPECT_FALSE(TryFileAge(dir / "missing", age));
    EXPECT_THROW(SetFileDate(dir / "missing", age), EInOutError);
}

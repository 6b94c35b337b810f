#include "platform/files.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

#include <unistd.h>

using namespace lumbrel;

TEST(Files, ExtensionIsTextFromLastDotAfterLastDelimiter) {
    const struct {
        const char* path;
        const char* ext;
    } cases[] = {
        {"*.jpg", ".jpg"},
        {"*.jpeg", ".jpeg"},
        {"*", ""},
        {"a.b/c", ""},
        {"/x/y.tar.gz", ".gz"},
        {"name.", "."},
        {".hidden", ".hidden"},
        {"dir.d/.", "."},
        {"c:photo.JPG", ".JPG"},
        {"{mot}.png", ".png"},
        {"", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ExtractFileExt(c.path), c.ext) << c.path;
}

TEST(Files, ChangeFileExtReplacesOrAppends) {
    EXPECT_EQ(ChangeFileExt("/opt/app/Lumbrel", ".ini"), "/opt/app/Lumbrel.ini");
    EXPECT_EQ(ChangeFileExt("/opt/app/Lumbrel.bin", ".ini"), "/opt/app/Lumbrel.ini");
    EXPECT_EQ(ChangeFileExt("/opt/app.d/Lumbrel", ".ini"), "/opt/app.d/Lumbrel.ini");
    EXPECT_EQ(ChangeFileExt("a.jpg", ""), "a");
}

TEST(Files, PathPartsAndTrailingDelimiter) {
    EXPECT_EQ(ExtractFilePath("/a/b/c.jpg"), "/a/b/");
    EXPECT_EQ(ExtractFilePath("c.jpg"), "");
    EXPECT_EQ(ExtractFileName("/a/b/c.jpg"), "c.jpg");
    EXPECT_EQ(IncludeTrailingPathDelimiter("/a/b"), "/a/b/");
    EXPECT_EQ(IncludeTrailingPathDelimiter("/a/b/"), "/a/b/");
    EXPECT_EQ(IncludeTrailingPathDelimiter(""), "/");
}

TEST(Files, ExpandFileNameResolvesDotsAgainstBase) {
    const struct {
        const char* name;
        const char* full;
    } cases[] = {
        {"Cams.zzz", "/base/dir/Cams.zzz"},
        {"./x/../y.ini", "/base/dir/y.ini"},
        {"../..//../up", "/up"},
        {"/abs//p/./q/", "/abs/p/q/"},
        {"sub/", "/base/dir/sub/"},
        {"..", "/base"},
        {"/", "/"},
        {"", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ExpandFileName(c.name, "/base/dir"), c.full) << c.name;
}

TEST(Files, ExpandFileNameUsesCurrentDirectory) {
    test::TempDir dir;
    const std::string old = GetCurrentDir();
    ASSERT_EQ(chdir(dir.Path().c_str()), 0);
    const std::string cwd = GetCurrentDir();
    const std::string expanded = ExpandFileName("Cams.zzz");
    ASSERT_EQ(chdir(old.c_str()), 0);
    EXPECT_EQ(expanded, cwd + "/Cams.zzz");
}

TEST(Files, ExecutablePathAndFolder) {
    const std::string exe = ExecutablePath();
    EXPECT_TRUE(FileExists(exe));
    EXPECT_EQ(ExtractFileName(exe), "platform_tests");
    EXPECT_EQ(ExecutableFolder() + "platform_tests", exe);
}

TEST(Files, ExistenceTellsFilesFromFolders) {
    test::TempDir dir;
    test::WriteFileBytes(dir / "f.txt", "x");
    EXPECT_TRUE(FileExists(dir / "f.txt"));
    EXPECT_FALSE(DirectoryExists(dir / "f.txt"));
    EXPECT_TRUE(DirectoryExists(dir.Path().string()));
    EXPECT_TRUE(DirectoryExists(dir / ""));
    EXPECT_FALSE(FileExists(dir.Path().string()));
    EXPECT_FALSE(FileExists(dir / "missing"));
    EXPECT_FALSE(DirectoryExists(dir / "missing"));
    EXPECT_FALSE(FileExists(""));
    EXPECT_FALSE(DirectoryExists(""));
}

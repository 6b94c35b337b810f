/*
 * Checks the path helpers in two groups: those that work on the text of a path alone, and those
 * that ask the file system. The text group runs on literal paths that need not exist. The other
 * group builds its files, folders and links in a test::TempDir, apart from the check of the
 * running program's own path. Two tests change the current directory, which belongs to the whole
 * process, so each saves it first and puts it back before it ends.
 */
#include "platform/files.h"

#include "platform/exceptions.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <unistd.h>

using namespace lumbrel;
namespace fs = std::filesystem;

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
    // The path is streamed into the failure message, since the line number is the same for each
    // row of the table.
    for (const auto& c : cases)
        EXPECT_EQ(ExtractFileExt(c.path), c.ext) << c.path;
}

TEST(Files, ChangeFileExtReplacesOrAppends) {
    EXPECT_EQ(ChangeFileExt("/opt/app/Lumbrel", ".ini"), "/opt/app/Lumbrel.ini");
    EXPECT_EQ(ChangeFileExt("/opt/app/Lumbrel.bin", ".ini"), "/opt/app/Lumbrel.ini");
    // The dot belongs to the folder, so the new extension is appended. Cutting at the last dot of
    // the whole text would give "/opt/app.ini".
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
    // An empty folder joins as the root: "" with "c/d.jpg" gives "/c/d.jpg", not a relative path.
    for (const char* folder : {"/a/b", "/a/b/", "", "/"})
        EXPECT_EQ(JoinPath(folder, "c/d.jpg"), IncludeTrailingPathDelimiter(folder) + "c/d.jpg");
}

// Names that don't start with a delimiter are taken from the base, then the parts are resolved
// from left to right. For "../..//../up" the first two ".." remove "dir" and "base", the doubled
// delimiter counts as one, the third ".." stays at the root, and "up" gives "/up".
TEST(Files, ExpandFileNameResolvesDotsAgainstBase) {
    const struct {
        const char* name;
        const char* full;
    } cases[] = {
        {"Cams.zzz", "/base/dir/Cams.zzz"},
        {"./x/../y.ini", "/base/dir/y.ini"},
        {"../..//../up", "/up"},
        {"/abs//p/./q/", "/abs/p/q/"},
        // Already normal: as written.
        {"/abs/p/q.jpg", "/abs/p/q.jpg"},
        {"/abs/p/", "/abs/p/"},
        {"/a/b/..", "/a"},
        {"/a/./b", "/a/b"},
        {"/a/b/.", "/a/b"},
        {"sub/", "/base/dir/sub/"},
        {"..", "/base"},
        {"/", "/"},
        {"", ""},
        // Only a delimiter written at the end stays there.
        {"x/.", "/base/dir/x"},
        {"x/..", "/base/dir"},
        {"x/../", "/base/dir/"},
        {"x//", "/base/dir/x/"},
        // The root however it is written, and never above it.
        {"//", "/"},
        {"///x/..", "/"},
        {"../../../..", "/"},
        {"//x//y//", "/x/y/"},
        // Dots that are names, and bytes that are no UTF-8, kept as written.
        {"...", "/base/dir/..."},
        {".x./..y", "/base/dir/.x./..y"},
        {"caf\xE9/./\xFF.jpg", "/base/dir/caf\xE9/\xFF.jpg"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ExpandFileName(c.name, "/base/dir"), c.full) << c.name;
}

TEST(Files, ExpandFileNameOfADeletedCurrentDirectoryFails) {
    // Must be read before the change of directory: once the current directory is deleted, its path
    // can't be obtained.
    const std::string old = GetCurrentDir();
    {
        // The inner block ends the life of the TempDir while the process still stands in it, which
        // leaves a current directory that no longer exists.
        test::TempDir dir;
        ASSERT_EQ(chdir(dir.Path().c_str()), 0);
    }
    // The system's reason, in the one exception type of the platform layer.
    try {
        ExpandFileName("x");
        ADD_FAILURE() << "no error";
    } catch (const EInOutError& e) {
        // The expected text is built with strerror, so it matches whatever wording the C library
        // uses for ENOENT.
        EXPECT_EQ(std::string(e.what()),
                  "Cannot read the current directory: " + std::string(std::strerror(ENOENT)));
        EXPECT_EQ(e.SystemError(), ENOENT);
    }
    // The saved path is absolute, so it works even from a deleted directory. Without this step
    // later tests would inherit the broken one.
    ASSERT_EQ(chdir(old.c_str()), 0);
}

TEST(Files, FollowLinksGoesFromTheLinksFolder) {
    test::TempDir dir;
    fs::create_directory(dir / "sub");
    test::WriteFileBytes(dir / "sub/\xE9.ini", "x");
    // The link holds only a bare file name, which has to be looked up in "sub", where the link
    // stands, and not in the current directory or in the folder of "abs".
    fs::create_symlink("\xE9.ini", dir / "sub/rel");
    fs::create_symlink(dir / "sub/rel", dir / "abs");
    fs::create_symlink("gone", dir / "dangling");
    fs::create_symlink("loop", dir / "loop");
    // Two links are followed here: "abs" leads to "sub/rel", and that leads to the file beside it.
    EXPECT_EQ(FollowLinks(dir / "abs"), dir / "sub/\xE9.ini");
    EXPECT_EQ(FollowLinks(dir / "sub/\xE9.ini"), dir / "sub/\xE9.ini");
    // The target's path is returned although nothing exists there, so a result from FollowLinks is
    // no proof of a file.
    EXPECT_EQ(FollowLinks(dir / "dangling"), dir / "gone");
    EXPECT_EQ(FollowLinks(dir / "missing"), dir / "missing");
    // A loop ends after a bounded number of links.
    EXPECT_EQ(FollowLinks(dir / "loop"), dir / "loop");
    EXPECT_EQ(FollowLinks(""), "");
}

TEST(Files, ExpandFileNameUsesCurrentDirectory) {
    test::TempDir dir;
    const std::string old = GetCurrentDir();
    ASSERT_EQ(chdir(dir.Path().c_str()), 0);
    // Read back from the system instead of taken from dir, because the temporary folder's path may
    // itself run through a link and be spelled differently.
    const std::string cwd = GetCurrentDir();
    const std::string expanded = ExpandFileName("Cams.zzz");
    ASSERT_EQ(chdir(old.c_str()), 0);
    EXPECT_EQ(expanded, cwd + "/Cams.zzz");
}

TEST(Files, ExecutablePathAndFolder) {
    const std::string exe = ExecutablePath();
    EXPECT_TRUE(FileExists(exe));
    // Ties the test to the name of the built program: renaming the test binary means changing this
    // line and the next check.
    EXPECT_EQ(ExtractFileName(exe), "platform_tests");
    // The folder comes with its trailing delimiter, so a file name can be appended directly.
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
    // Links count as what they lead to; one that leads nowhere is nothing.
    fs::create_symlink(dir / "f.txt", dir / "to-file");
    fs::create_symlink(dir.Path(), dir / "to-folder");
    fs::create_symlink(dir / "missing", dir / "dangling");
    EXPECT_TRUE(FileExists(dir / "to-file"));
    EXPECT_TRUE(DirectoryExists(dir / "to-folder/"));
    EXPECT_FALSE(FileExists(dir / "to-folder"));
    EXPECT_FALSE(FileExists(dir / "dangling"));
    EXPECT_FALSE(DirectoryExists(dir / "dangling"));
    // A file named as a folder is neither; a name of bytes that are no UTF-8
    // is a name like any other.
    EXPECT_FALSE(FileExists(dir / "f.txt/"));
    // The trailing "/." asks for a folder, and the system refuses to walk through a plain file.
    EXPECT_FALSE(DirectoryExists(dir / "f.txt/."));
    test::WriteFileBytes(dir / "\xFF\xFE.jpg", "x");
    EXPECT_TRUE(FileExists(dir / "\xFF\xFE.jpg"));
}

// No exception is raised for a missing folder, a plain file or an empty path, so a quiet return
// doesn't tell a caller that the folder exists.
TEST(Files, CheckFolderReadableLetsMissingFoldersListAsEmpty) {
    test::TempDir dir;
    test::WriteFileBytes(dir / "f.txt", "x");
    EXPECT_NO_THROW(CheckFolderReadable(dir.Path().string()));
    EXPECT_NO_THROW(CheckFolderReadable(dir / "missing"));
    EXPECT_NO_THROW(CheckFolderReadable(dir / "f.txt"));
    EXPECT_NO_THROW(CheckFolderReadable(""));
}

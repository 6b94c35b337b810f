#include "platform/backgroundflush.h"
#include "platform/exceptions.h"
#include "platform/newfile.h"
#include "support/folder_helpers.h"
#include "support/test_support.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <filesystem>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace lumbrel;
namespace fs = std::filesystem;
using test::Listing;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

namespace {

// File systems without the earlier ways, as exFAT and FAT answer.
int NoUnnamed(int, mode_t) {
    errno = EOPNOTSUPP;
    return -1;
}
int NoLink(int, int, const char*) {
    errno = EPERM;
    return -1;
}
int NoRenameFlag(int, const char*, const char*) {
    errno = EINVAL;
    return -1;
}
const TNewFileCalls& Real = RealNewFileCalls();
// Each table breaks one more step than the last: without unnamed files a hidden named one is
// renamed, and the same happens when the unnamed file opens but cannot be linked. With all three
// calls failing, only the reservation is left.
const TNewFileCalls kNoUnnamed{NoUnnamed, Real.LinkUnnamed, Real.RenameNoReplace};
const TNewFileCalls kUnnamedWithoutLinks{Real.OpenUnnamed, NoLink, Real.RenameNoReplace};
const TNewFileCalls kOnlyPlainRename{NoUnnamed, NoLink, NoRenameFlag};

} // namespace

TEST(NewFile, EveryWayAppearsOnlyWhenPublishedAndNeverReplaces) {
    struct Case {
        const char* what;
        const TNewFileCalls& calls;
        TNewFile::TWay way;
    } cases[] = {
        {"unnamed file and link", Real, TNewFile::nwLink},
        {"no unnamed files", kNoUnnamed, TNewFile::nwRenameNoReplace},
        {"unnamed files that cannot be linked", kUnnamedWithoutLinks, TNewFile::nwRenameNoReplace},
        {"no RENAME_NOREPLACE either", kOnlyPlainRename, TNewFile::nwReservation},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        test::TempDir dir;
        const TFolder folder(dir.Path().string());
        {
            // The mode given, whichever way the file is made and moved.
            TNewFile f(folder, 0640, c.calls);
            f.Stream().WriteBuffer("new", 3);
            // Only a hidden temporary file, if any, before publishing.
            for (const std::string& name : Listing(dir.Path()))
                EXPECT_THAT(name,
                            ::testing::MatchesRegex("\\.lumbrel-[0-9]+-[0-9]+-[A-Za-z0-9]+\\.tmp"));
            ASSERT_TRUE(f.Publish("copy.jpg", false));
            // Read after Publish, since a file system that opens unnamed files but cannot link
            // them only shows itself at that point.
            EXPECT_EQ(f.Way(), c.way);
        }
        EXPECT_THAT(Listing(dir.Path()), ElementsAre("copy.jpg"));
        EXPECT_EQ(test::ReadFileBytes(dir / "copy.jpg"), "new");
        struct stat st {};
        ASSERT_EQ(stat((dir / "copy.jpg").c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0640u);
        {
            // A taken name is refused, and another one can be tried.
            TNewFile f(folder, 0666, c.calls);
            f.Stream().WriteBuffer("other", 5);
            // A refused name costs nothing: the same object keeps its contents and can be
            // published under the next name.
            EXPECT_FALSE(f.Publish("copy.jpg"));
            EXPECT_TRUE(f.Publish("copy(1).jpg"));
        }
        EXPECT_EQ(test::ReadFileBytes(dir / "copy.jpg"), "new");
        EXPECT_EQ(test::ReadFileBytes(dir / "copy(1).jpg"), "other");
        {
            // Destroyed without Publish, it must leave neither a file nor a temporary behind, as
            // the listing below shows.
            TNewFile abandoned(folder, 0666, c.calls);
            abandoned.Stream().WriteBuffer("lost", 4);
        }
        EXPECT_THAT(Listing(dir.Path()), ElementsAre("copy(1).jpg", "copy.jpg"));
    }
}

// A save aimed at a pipe, a device or a folder (as root, /dev/null) must not
// put a file in its place; a regular file, through a link too, is replaced.
TEST(NewFile, ReplacingContentsRefusesWhatIsNotARegularFile) {
    test::TempDir dir;
    // Nothing reads this pipe, so code that opened it for writing in the ordinary blocking way
    // would hang here instead of failing.
    ASSERT_EQ(mkfifo((dir / "pipe").c_str(), 0600), 0);
    fs::create_directory(dir / "folder");
    for (const std::string& path : {dir / "pipe", dir / "folder"}) {
        SCOPED_TRACE(path);
        EXPECT_THROW(ReplaceFileContents(path, "report"), EFCreateError);
    }
    EXPECT_EQ(fs::status(dir / "pipe").type(), fs::file_type::fifo);
    EXPECT_EQ(fs::status(dir / "folder").type(), fs::file_type::directory);
    test::WriteFileBytes(dir / "kept.txt", "old");
    fs::create_symlink(dir / "kept.txt", dir / "link.txt");
    ReplaceFileContents(dir / "link.txt", "new");
    // The text reaches the file the link points to, and the link itself stays a link.
    EXPECT_EQ(test::ReadFileBytes(dir / "kept.txt"), "new");
    EXPECT_TRUE(fs::is_symlink(dir / "link.txt"));
    EXPECT_THAT(Listing(dir.Path()), ElementsAre("folder", "kept.txt", "link.txt", "pipe"));
}

TEST(NewFile, MissingFolderOrLinkIsRefused) {
    test::TempDir dir;
    EXPECT_THROW(TFolder(dir / "missing"), EFOpenError);
    test::WriteFileBytes(dir / "x", "");
    const TFolder folder(dir.Path().string());
    TNewFile f(folder);
    f.Stream().WriteBuffer("a", 1);
    fs::create_symlink(dir / "elsewhere", dir / "link");
    EXPECT_FALSE(f.Publish("link")); // a dangling link is an entry too
    // Publishing through the link would have created its missing target.
    EXPECT_FALSE(fs::exists(dir / "elsewhere"));
}

TEST(Folder, BeneathMakesMissingFoldersAndNeverFollowsALink) {
    test::TempDir dir, outside;
    fs::create_directory(dir / "dest");
    const TFolder dest(dir / "dest");
    // A missing folder is an empty result when creation is not asked for; exceptions are kept for
    // paths that are refused.
    EXPECT_FALSE(dest.Beneath("2008/05", false));
    std::optional<TFolder> made = dest.Beneath("2008/05", true);
    ASSERT_TRUE(made);
    EXPECT_EQ(made->Path(), dir / "dest/2008/05");
    EXPECT_TRUE(fs::is_directory(dir / "dest/2008/05"));
    // Empty and "." parts and a trailing slash are passed over, and an empty path means the folder
    // itself.
    EXPECT_TRUE(dest.Beneath("2008//./05/", false));
    EXPECT_TRUE(dest.Beneath("", false));

    // Links planted inside, to outside and to inside, and a file in the way.
    fs::create_directory_symlink(outside.Path(), dir / "dest/out");
    fs::create_directory_symlink(dir / "dest/2008", dir / "dest/in");
    test::WriteFileBytes(dir / "dest/file", "");
    // A link is refused as the last part or in the middle, and even when it leads back inside the
    // folder. So are "..", which could climb out, and a plain file used as a folder. Asking for
    // creation changes none of this.
    for (const char* relative : {"out", "out/05", "2008/../out/x", "in/05", "file/x", "../dest"})
        for (bool create : {false, true}) {
            SCOPED_TRACE(relative);
            EXPECT_THROW(dest.Beneath(relative, create), EFCreateError);
        }
    EXPECT_THAT(Listing(outside.Path()), IsEmpty());
    // This only looks at the wording. That the call throws has already been required by the loop
    // above, so no failure is needed here if it does not.
    try {
        dest.Beneath("out/05", true);
    } catch (const EFCreateError& e) {
        EXPECT_THAT(e.what(), ::testing::HasSubstr("symbolic link"));
    }
}

TEST(Folder, StaleTemporariesOfThisProgramAreRemoved) {
    test::TempDir dir;
    const long long now = std::chrono::duration_cast<std::chrono::seconds>(
                              std::chrono::system_clock::now().time_since_epoch())
                              .count();
    const std::string old = std::to_string(now - 3600), fresh = std::to_string(now);
    // A process id that names no process any more: a killed batch's.
    const pid_t child = fork();
    // _exit ends the child at once, without running the test program's exit handlers or flushing
    // its copied output buffers a second time.
    if (child == 0) _exit(0);
    ASSERT_GT(child, 0);
    // Waiting also reaps the child. Until then it would remain as a zombie whose process id still
    // exists.
    ASSERT_EQ(waitpid(child, nullptr, 0), child);
    const std::string dead = std::to_string(child), alive = std::to_string(getpid());
    // ".lumbrel-SECONDS-PID-RANDOM.tmp"
    const auto withPid = [](const std::string& seconds, const std::string& pid,
                            const std::string& random) {
        std::string name = ".lumbrel-";
        name += seconds;
        name += '-';
        name += pid;
        name += '-';
        name += random;
        return name + ".tmp";
    };
    // Of these names three must go: the old one without a process id, the fresh one of the dead
    // process, and the old one of the living process, whose age outweighs its owner being alive.
    // The others stay because they are too fresh, locked, or not named quite like a temporary,
    // such as the one with an empty random part.
    for (const std::string& name : std::vector<std::string>{
             ".lumbrel-" + old + "-a1B2c3D4.tmp", ".lumbrel-" + old + "-Held0001.tmp",
             ".lumbrel-" + fresh + "-a1B2c3D4.tmp", ".lumbrel-" + old + "-x.jpg",
             ".lumbrel-abc.tmp", "lumbrel-" + old + "-a1B2c3D4.tmp", "photo.jpg",
             withPid(fresh, dead, "Gone0001"), withPid(fresh, alive, "Live0001"),
             withPid(old, alive, "Live0002"), withPid(fresh, dead, ""),
             ".lumbrel-" + fresh + "-x-Bad1.tmp"})
        test::WriteFileBytes(dir / name, "x");
    // Has the name and age of a stale temporary, but is a folder and so must survive.
    fs::create_directory(dir / (".lumbrel-" + old + "-Folder01.tmp"));
    // A batch still writing holds a lock on its file.
    const int held = open((dir / (".lumbrel-" + old + "-Held0001.tmp")).c_str(), O_RDONLY);
    ASSERT_GE(held, 0);
    // The lock belongs to this open descriptor, not to the process, so the clean-up meets it as a
    // conflict although it runs in the same process. Closing the descriptor before the clean-up
    // would release the lock and let the file be removed.
    ASSERT_EQ(flock(held, LOCK_EX), 0);
    TFolder(dir.Path().string()).RemoveStaleTemporaries();
    close(held);
    std::vector<std::string> expected{
        ".lumbrel-" + old + "-Folder01.tmp", ".lumbrel-" + old + "-Held0001.tmp",
        ".lumbrel-" + old + "-x.jpg",        ".lumbrel-" + fresh + "-a1B2c3D4.tmp",
        withPid(fresh, alive, "Live0001"),   withPid(fresh, dead, ""),
        ".lumbrel-" + fresh + "-x-Bad1.tmp", ".lumbrel-abc.tmp",
        "lumbrel-" + old + "-a1B2c3D4.tmp",  "photo.jpg"};
    std::vector<std::string> listed = Listing(dir.Path());
    // Both lists are put in the same order, because where names with times and process ids fall
    // differs from run to run.
    std::sort(expected.begin(), expected.end());
    std::sort(listed.begin(), listed.end());
    EXPECT_EQ(listed, expected);
}

// A file on its way carries this process's id: a run after a kill removes it
// at once, whatever its age.
TEST(Folder, TemporaryNamesCarryTheirProcess) {
    test::TempDir dir;
    const TFolder folder(dir.Path().string());
    // Unnamed files are switched off, since one of those would not appear in the listing and there
    // would be no name to examine.
    TNewFile file(folder, 0666, kNoUnnamed);
    const std::vector<std::string> names = Listing(dir.Path());
    ASSERT_EQ(names.size(), 1u);
    EXPECT_TRUE(IsNewFileTemporaryName(names[0]));
    EXPECT_THAT(names[0], ::testing::HasSubstr("-" + std::to_string(getpid()) + "-"));
}

// Files published while the folder's file system is being flushed on
// another thread are all there, whole, and the flusher stops cleanly.
TEST(BackgroundFlush, PublishingGoesOnWhileTheFileSystemIsFlushed) {
    test::TempDir dir;
    const TFolder folder(dir.Path().string());
    {
        // Declared in an inner block so that the flusher has been destroyed before the files are
        // counted and read, while the folder it was given still exists.
        TBackgroundFlush flush(folder, 1);
        for (int i = 0; i < 40; ++i) {
            TNewFile file(folder);
            const std::string text = "picture " + std::to_string(i);
            file.Stream().WriteBuffer(text.data(), static_cast<int64_t>(text.size()));
            ASSERT_TRUE(file.Publish(std::to_string(i) + ".jpg", false));
            flush.Written(static_cast<int64_t>(text.size()));
        }
    }
    for (int i = 0; i < 40; ++i)
        EXPECT_EQ(test::ReadFileBytes(dir / (std::to_string(i) + ".jpg")),
                  "picture " + std::to_string(i));
    // Exactly 40 entries also means that no temporary was left behind.
    EXPECT_EQ(Listing(dir.Path().string()).size(), 40u);
}

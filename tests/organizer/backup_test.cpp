// A second destination written in the same pass: both filled the same, each
// failing on its own, and the copies read back after the final flush.
#include "organizer/batch.h"
#include "organizer/batchreport.h"
#include "organizer/cardimport.h"
#include "organizer/importoptions.h"
#include "organizer/settings.h"
#include "platform/inifile.h"
#include "support/card_tree.h"
#include "support/folder_helpers.h"
#include "support/test_support.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <map>
#include <sys/mount.h>
#include <unistd.h>

using namespace lumbrel;
namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

namespace {

// Every file below root, by its relative path, with its bytes.
std::map<std::string, std::string> Tree(const std::string& root) {
    // Keys are relative to root, so the trees of two destinations compare with ==. Only regular
    // files are recorded; an empty folder leaves no trace.
    std::map<std::string, std::string> files;
    for (const auto& e : fs::recursive_directory_iterator(root))
        if (e.is_regular_file())
            files[fs::relative(e.path(), root).string()] = test::ReadFileBytes(e.path().string());
    return files;
}

std::vector<std::string> Names(const std::map<std::string, std::string>& tree) {
    std::vector<std::string> names;
    names.reserve(tree.size());
    for (const auto& [name, bytes] : tree)
        names.push_back(name);
    return names;
}

// A tmpfs at folder, or why there can be none here.
std::string MountTmpfs(const std::string& folder, const char* options, unsigned long flags = 0) {
    // An empty result means mounted. Being root is not always enough, for instance in a container,
    // so a refused mount also comes back as a reason to skip.
    fs::create_directories(folder);
    if (geteuid() != 0) return "mounting a file system needs root";
    if (mount("lumbrel-test", folder.c_str(), "tmpfs", flags, options) != 0)
        return std::string("cannot mount a tmpfs here: ") + std::strerror(errno);
    return {};
}

class BackupTest : public ::testing::Test {
protected:
    void SetUp() override {
        test::MakeCard(card);
        fs::create_directory(dst);
        fs::create_directory(bak);
        test::WriteFileBytes(ini,
                             std::string("[opcions]\nnom_a_gravar=") + test::kCardTemplate + "\n");
        cams.CreateDataSet();
    }
    void TearDown() override {
        // TearDown runs before the members are destroyed, so the mounts are detached before dir
        // goes. MNT_DETACH takes a mount out of the tree at once, even when something still uses
        // it.
        for (const std::string& m : mounted)
            umount2(m.c_str(), MNT_DETACH);
    }
    TBatchResult
    Run(const std::string& backup,
        const TImportOptions& options = {.Recursive = true, .Companions = true, .KeepGoing = true},
        bool verify = false, std::function<void(const std::string&)> afterPublish = nullptr) {
        TBatchSettings s{ini, card, dst, {"Pere Vila", true}};
        s.BackupFolder = backup;
        s.Verify = verify;
        s.AfterPublish = std::move(afterPublish);
        TBatch batch(s, cams, {}, observer);
        batch.SetImportOptions(options, "*.jpg");
        return batch.Run(ListSourcePictures(card, "*.jpg", options).Items);
    }
    std::string Mount(const std::string& folder, const char* options, unsigned long flags = 0) {
        std::string why = MountTmpfs(folder, options, flags);
        // Recorded only when mounted, so TearDown does not try to unmount a plain folder.
        if (why.empty()) mounted.push_back(folder);
        return why;
    }

    test::TempDir dir;
    std::string card = dir / "card", dst = dir / "dst", bak = dir / "bak",
                ini = dir / "Lumbrel.ini";
    std::vector<std::string> mounted;
    TCameraTable cams;
    IBatchObserver observer;
};

TEST_F(BackupTest, BothDestinationsGetTheSameCopiesUnderTheSameNames) {
    const TBatchResult r = Run(bak);
    // The damaged picture fails once, as the picture's failure.
    EXPECT_EQ(r.Copied, 3);
    EXPECT_EQ(r.Failed, 1);
    EXPECT_TRUE(r.HasBackup);
    EXPECT_EQ(r.Backup.Copied, 3);
    EXPECT_EQ(r.Backup.Failed, 0);
    const auto main = Tree(dst), backup = Tree(bak);
    EXPECT_EQ(main, backup); // names and bytes
    // Three pictures and their four companions.
    EXPECT_EQ(main.size(), 7u) << testing::PrintToString(Names(main));
    EXPECT_EQ(DestinationsText(r), "Destino: 3 copiadas, 1 con error; Copia: 3 copiadas");
}

TEST_F(BackupTest, WithoutABackupFolderNothingChanges) {
    const TBatchResult r = Run("");
    EXPECT_FALSE(r.HasBackup);
    EXPECT_EQ(r.Copied, 3);
    // Empty because there is neither a backup nor a verification to report; with verification on,
    // the destination alone gets a text too.
    EXPECT_EQ(DestinationsText(r), "");
    EXPECT_THAT(Tree(bak), IsEmpty());
}

TEST_F(BackupTest, EachDestinationNumbersAndSkipsImportedOnItsOwn) {
    // A name taken in the backup only numbers the backup's copy.
    const std::string& folder = bak;
    test::WriteFileBytes(folder + "/" + test::kCardName101 + ".JPG", "someone else's");
    TImportOptions options{.Recursive = true, .KeepGoing = true};
    TBatchResult r = Run(bak, options);
    EXPECT_EQ(r.Backup.Copied, 3);
    EXPECT_TRUE(fs::exists(dst + "/" + test::kCardName101 + ".JPG"));
    EXPECT_EQ(test::ReadFileBytes(folder + "/" + test::kCardName101 + "(1).JPG"),
              test::ReadFileBytes(dst + "/" + test::kCardName101 + ".JPG"));
    // The backup lost a copy: only it gets the picture again.
    fs::remove(folder + "/" + std::string(test::kCardName1) + ".JPG");
    options.SkipImported = true;
    r = Run(bak, options);
    EXPECT_EQ(r.Copied, 0);
    EXPECT_EQ(r.AlreadyImported, 3);
    // Of the three readable pictures the backup still holds two. One of them lies there as (1) and
    // is recognised in spite of the number.
    EXPECT_EQ(r.Backup.Copied, 1);
    EXPECT_EQ(r.Backup.AlreadyImported, 2);
    EXPECT_TRUE(fs::exists(folder + "/" + std::string(test::kCardName1) + ".JPG"));
}

TEST_F(BackupTest, ABackupThatDisappearsFailsItsRemainingCopiesOnly) {
    int published = 0;
    // The hook is called for copies in both destinations, so the path prefix picks out the
    // backup's. The count rises only for those, and the folder is removed right after the first:
    // that copy stays counted, and the next two fail.
    const TBatchResult r =
        Run(bak, {.Recursive = true, .KeepGoing = true}, false, [&](const std::string& copy) {
            // The drive is pulled after its first copy.
            if (copy.rfind(bak, 0) == 0 && ++published == 1) fs::remove_all(bak);
        });
    EXPECT_EQ(r.Copied, 3);
    EXPECT_EQ(r.Backup.Copied, 1);
    EXPECT_EQ(r.Backup.Failed, 2);
    ASSERT_EQ(r.Backup.Failures.size(), 2u);
    EXPECT_EQ(r.Backup.Failures[0].File, "DCIM/100CANON/IMG_0002.JPG");
    EXPECT_EQ(Tree(dst).size(), 3u);
    EXPECT_THAT(DestinationsText(r),
                HasSubstr("Destino: 3 copiadas, 1 con error; Copia: 1 copiada, 2 con error"));
}

TEST_F(BackupTest, WithoutKeepGoingABackupFailureEndsTheBatchAfterItsMainCopy) {
    // A plain file where the folder should be fails every copy, even for root, whom permissions
    // would not stop.
    fs::remove_all(bak);
    test::WriteFileBytes(bak, "not a folder");
    // The source is the picture folder itself, so the files go by bare names. No import options
    // are set, which leaves KeepGoing at its default.
    TBatchSettings s{ini, card + "/DCIM/100CANON", dst, {"Pere Vila", true}};
    s.BackupFolder = bak;
    TBatch batch(s, cams, {}, observer);
    EXPECT_THROW(batch.Run({"IMG_0001.JPG", "IMG_0002.JPG"}), Exception);
    // The result can still be read after the exception. The first picture reached the destination
    // before its backup failed, and the second was not copied, so this is 1.
    EXPECT_EQ(batch.LastResult().Copied, 1);
    EXPECT_EQ(batch.LastResult().Backup.Failed, 1);
    EXPECT_EQ(batch.LastResult().Backup.Failures.at(0).File, "IMG_0001.JPG");
}

TEST_F(BackupTest, AReadOnlyOrFullBackupFileSystemLeavesTheDestinationWhole) {
    struct TCase {
        const char* name;
        const char* options;
        unsigned long flags;
        // Whether at least one copy fits: none on the read-only mount, some but not all on the 20
        // KiB one.
        bool someCopied;
    };
    // The full one holds the first picture's set, not all three.
    const TCase cases[] = {{"ro", "size=1m", MS_RDONLY, false}, {"full", "size=20k", 0, true}};
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string folder = dir / c.name;
        const std::string why = Mount(folder, c.options, c.flags);
        if (!why.empty()) GTEST_SKIP() << why;
        // The second case must start empty: copies left by the first would stand in the way of the
        // same names, and Tree could count more than seven files.
        fs::remove_all(dst);
        fs::create_directory(dst);
        const TBatchResult r = Run(folder);
        EXPECT_EQ(r.Copied, 3);
        EXPECT_EQ(Tree(dst).size(), 7u);
        EXPECT_EQ(r.Backup.Copied > 0, c.someCopied);
        EXPECT_GT(r.Backup.Failed, 0);
        EXPECT_EQ(r.Backup.Copied + r.Backup.Failed, 3);
        EXPECT_EQ(r.Backup.Failures.size(), static_cast<size_t>(r.Backup.Failed));
        // Nothing half written is left under a name.
        for (const auto& [name, bytes] : Tree(folder))
            EXPECT_EQ(bytes, test::ReadFileBytes(dst + "/" + name)) << name;
    }
}

// One byte of a published file turned, as a failing disk or cable would.
void TurnAByte(const std::string& path, size_t at) {
    std::string bytes = test::ReadFileBytes(path);
    bytes[std::min(at, bytes.size() - 1)] ^= 0x10;
    test::WriteFileBytes(path, bytes);
}

TEST_F(BackupTest, ACopyThatReadsBackDifferentIsRemovedAndTheRerunCopiesItAgain) {
    struct TCase {
        const char* name;
        bool inBackup;
        const char* suffix; // the file of IMG_0101's set altered
        size_t at;          // where: in the head or in the image data
    };
    const TCase cases[] = {
        {"head in the destination", false, ".JPG", 200},
        {"image data in the backup", true, ".JPG", SIZE_MAX},
        {"companion in the backup", true, ".CR2", 3},
        {"companion in the destination", false, ".CR2", 0},
    };
    const TImportOptions options{.Recursive = true, .Companions = true, .KeepGoing = true};
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(dst);
        fs::remove_all(bak);
        fs::create_directory(dst);
        fs::create_directory(bak);
        const std::string& bad = c.inBackup ? bak : dst;
        const std::string altered = bad + "/" + test::kCardName101 + c.suffix;
        TBatchResult r = Run(bak, options, true, [&](const std::string& copy) {
            if (copy == altered) TurnAByte(copy, c.at);
        });
        const int& notVerified = c.inBackup ? r.Backup.NotVerified : r.NotVerified;
        const auto& list = c.inBackup ? r.Backup.NotVerifiedList : r.NotVerifiedList;
        // Counted once, for the picture; its set is gone from that side only.
        EXPECT_EQ(notVerified, 1);
        EXPECT_EQ(c.inBackup ? r.Backup.Copied : r.Copied, 2);
        EXPECT_EQ(c.inBackup ? r.Backup.Verified : r.Verified, 2);
        EXPECT_EQ(c.inBackup ? r.Verified : r.Backup.Verified, 3);
        ASSERT_EQ(list.size(), 1u);
        EXPECT_EQ(list[0].File, "DCIM/101CANON/IMG_0101.JPG");
        EXPECT_THAT(list[0].Message, HasSubstr("la copia leída del disco no es igual al original"));
        EXPECT_THAT(list[0].Message, HasSubstr(altered));
        EXPECT_FALSE(fs::exists(bad + "/" + test::kCardName101 + ".JPG"));
        EXPECT_FALSE(fs::exists(bad + "/" + test::kCardName101 + ".CR2"));
        EXPECT_EQ(Tree(bad).size(), 5u);
        // Left on the card when its destination copy went; named with what to do.
        const bool left = std::find(r.LeftBehind.begin(), r.LeftBehind.end(),
                                    "DCIM/101CANON/IMG_0101.JPG") != r.LeftBehind.end();
        EXPECT_EQ(left, !c.inBackup);
        const std::string text = BatchReportText(r, {});
        EXPECT_THAT(text,
                    HasSubstr(c.inBackup ? "No verificadas en la carpeta de copia (sus copias "
                                           "allí se han borrado;"
                                         : "No verificadas (sus copias se han borrado;"));
        EXPECT_THAT(text, HasSubstr(c.inBackup ? "Copia: 2 copiadas, 1 no verificada"
                                               : "Destino: 2 copiadas, 1 con error, 1 no "
                                                 "verificada, verificadas: 2"));

        // The next run that skips imported pictures copies it again, there only.
        TImportOptions again = options;
        again.SkipImported = true;
        r = Run(bak, again, true);
        EXPECT_EQ(c.inBackup ? r.Backup.Copied : r.Copied, 1);
        EXPECT_EQ(c.inBackup ? r.Backup.AlreadyImported : r.AlreadyImported, 2);
        EXPECT_EQ(c.inBackup ? r.Copied : r.Backup.Copied, 0);
        EXPECT_EQ(r.NotVerified + r.Backup.NotVerified, 0);
        EXPECT_EQ(Tree(dst), Tree(bak));
    }
}

// Without going on, a later failure ends the batch: what was copied before
// it is still read back, and a bad copy still goes.
TEST_F(BackupTest, ABatchStoppedByAFailureStillVerifiesWhatItCopied) {
    TBatchSettings s{ini, card + "/DCIM/101CANON", dst, {"Pere Vila", true}};
    s.BackupFolder = bak;
    s.Verify = true;
    s.AfterPublish = [&](const std::string& copy) {
        if (copy.rfind(bak, 0) == 0) TurnAByte(copy, 100);
    };
    TBatch batch(s, cams, {}, observer);
    EXPECT_THROW(batch.Run({"IMG_0101.JPG", "IMG_0102.JPG", "MVI_0103.MOV"}), Exception);
    const TBatchResult& r = batch.LastResult();
    EXPECT_TRUE(r.Verifying);
    EXPECT_EQ(r.Verified, 1);
    EXPECT_EQ(r.Backup.NotVerified, 1);
    EXPECT_EQ(r.Backup.Copied, 0);
    EXPECT_THAT(Tree(bak), IsEmpty());
    // What the card still holds is known too.
    EXPECT_THAT(r.LeftBehind, ElementsAre("IMG_0101.CR2", "IMG_0102.JPG", "MVI_0103.MOV"));
    const std::string text = BatchReportText(r, {.End = TBatchEnd::beStopped});
    EXPECT_THAT(text, ::testing::StartsWith("Proceso detenido.\n1 copiada"));
    EXPECT_THAT(text, HasSubstr("Destino: 1 copiada, 1 con error, verificadas: 1; Copia: 0 "
                                "copiadas, 1 no verificada, verificadas: 0"));
    // The picture it stopped at is counted and named among the failures.
    EXPECT_THAT(text, HasSubstr("1 con error\n"));
    EXPECT_THAT(text, HasSubstr("No se pudieron copiar:\nIMG_0102.JPG: "));
    EXPECT_THAT(text, HasSubstr("Quedan sin copiar en el origen: 3 archivos"));
}

TEST_F(BackupTest, VerificationOfTheDestinationAloneAndOfASmallOrLargePicture) {
    // A large picture's image data is copied by the kernel, not held in memory.
    const std::string big = card + "/DCIM/100CANON/IMG_0001.JPG";
    test::WriteFileBytes(big, test::ReadFileBytes(big) + std::string(3 << 20, 'x'));
    const TBatchResult r = Run("", {.Recursive = true, .KeepGoing = true}, true);
    EXPECT_FALSE(r.HasBackup);
    EXPECT_EQ(r.Copied, 3);
    EXPECT_EQ(r.Verified, 3);
    EXPECT_EQ(r.Failed, 1);
    EXPECT_EQ(DestinationsText(r), "Destino: 3 copiadas, 1 con error, verificadas: 3");
    EXPECT_EQ(r.NotVerified, 0);
}

// The file a seam makes grow when the next copy's file is made, while its
// source is open: a camera or a sync tool still writing it.
std::string gGrowing;
int gGrowAtCopy = 1; // the copy's file, counted from 1, whose making it waits for
int OpenUnnamedWhileGrowing(int dirFd, mode_t mode) {
    if (!gGrowing.empty() && --gGrowAtCopy == 0) {
        test::WriteFileBytes(gGrowing, test::ReadFileBytes(gGrowing) + "more of it");
        gGrowing.clear();
    }
    return RealNewFileCalls().OpenUnnamed(dirFd, mode);
}

TEST_F(BackupTest, ASourceThatChangesWhileItIsCopiedIsNamedAndNotCopied) {
    const std::string folder = card + "/DCIM/100CANON";
    // Large enough that its image data is copied from the open file.
    const std::string big = folder + "/IMG_0001.JPG";
    test::WriteFileBytes(big, test::ReadFileBytes(big) + std::string(3 << 20, 'x'));
    const TNewFileCalls calls{OpenUnnamedWhileGrowing, RealNewFileCalls().LinkUnnamed,
                              RealNewFileCalls().RenameNoReplace};
    struct TCase {
        const char* name;
        std::string growing;
        int atCopy;
        bool companions;
        const char* failed;
        const char* keptTail; // how the other picture's copy ends
    };
    // The companion's copy is made first, then the picture's; a small
    // picture was read whole before its copy was made.
    const TCase cases[] = {
        {"picture", big, 1, false, "IMG_0001.JPG", "shot 2"},
        {"companion", folder + "/IMG_0001.CR2", 1, true, "IMG_0001.JPG", "shot 2"},
        // (The large one grew in the first case, and is copied as it is now.)
        {"small picture read whole", folder + "/IMG_0002.JPG", 2, false, "IMG_0002.JPG",
         "more of it"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(dst);
        fs::create_directory(dst);
        TBatchSettings s{ini, folder, dst, {"Pere Vila", true}};
        s.NewFileCalls = &calls;
        TBatch batch(s, cams, {}, observer);
        batch.SetImportOptions({.Companions = c.companions, .KeepGoing = true}, "*.jpg");
        gGrowing = c.growing;
        gGrowAtCopy = c.atCopy;
        // Without verification too.
        const TBatchResult r = batch.Run({"IMG_0001.JPG", "IMG_0002.JPG"});
        EXPECT_EQ(r.Copied, 1);
        ASSERT_EQ(r.Failures.size(), 1u);
        EXPECT_EQ(r.Failures[0].File, c.failed);
        EXPECT_THAT(r.Failures[0].Message, HasSubstr("el original cambió durante la copia"));
        // Nothing of its set under a name: the one copy is the other picture's.
        const auto copies = Tree(dst);
        EXPECT_EQ(copies.size(), c.companions ? 2u : 1u) << testing::PrintToString(Names(copies));
        const std::string& kept = copies.begin()->second;
        EXPECT_EQ(kept.substr(kept.size() - std::strlen(c.keptTail)), c.keptTail);
    }
}

TEST_F(BackupTest, TheBackupFolderAndVerificationKeysRoundTrip) {
    TOrganizerSettings s = ReadOrganizerSettingsAt(ini, dir.Path().string());
    EXPECT_EQ(s.BackupFolderText, "");
    // The ini file has no such key yet, so this is the default: verification is on.
    EXPECT_TRUE(s.VerifyCopies);
    WriteBackupFolder(ini, bak);
    TIniFile(ini).WriteString(settings::kSection, settings::kVerificarCopia, "0");
    // The settings are a snapshot, so they must be read again to show what was written.
    s = ReadOrganizerSettingsAt(ini, dir.Path().string());
    EXPECT_EQ(s.BackupFolderText, bak);
    EXPECT_FALSE(s.VerifyCopies);
    EXPECT_THAT(test::ReadFileBytes(ini), HasSubstr("CarpetaCopia=" + bak));
}

// A backup disk detached while the batch runs (umount -l): the batch holds
// its folders, so every copy lands on that disk; they are read back through
// those folders too, and none is reported failed.
TEST_F(BackupTest, ADiskDetachedDuringTheBatchIsStillVerifiedThroughItsFolders) {
    if (const std::string why = Mount(bak, "size=8m"); !why.empty()) GTEST_SKIP() << why;
    // Kept open: the detached file system stays there to look into after.
    const int held = open(bak.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(held, 0);
    bool detached = false;
    const TBatchResult r = Run(bak, {.Recursive = true, .Companions = true, .KeepGoing = true},
                               true, [&](const std::string& copy) {
                                   if (detached || copy.compare(0, bak.size(), bak) != 0) return;
                                   detached = umount2(bak.c_str(), MNT_DETACH) == 0;
                               });
    ASSERT_TRUE(detached);
    mounted.clear();
    EXPECT_EQ(r.Backup.Copied, 3);
    EXPECT_EQ(r.Backup.Failed, 0) << BackupFailureText(r);
    EXPECT_EQ(r.Backup.Verified, r.Verified);
    EXPECT_EQ(r.Backup.Verified, 3); // per picture, its companions inside
    // Nothing went to the folder under the mount point.
    EXPECT_THAT(test::Listing(bak), IsEmpty());
    const std::string detachedRoot = "/proc/self/fd/" + std::to_string(held) + "/";
    std::map<std::string, std::string> onDisk;
    for (const auto& e : fs::recursive_directory_iterator(detachedRoot))
        if (e.is_regular_file())
            onDisk[e.path().string().substr(detachedRoot.size())] =
                test::ReadFileBytes(e.path().string());
    EXPECT_EQ(onDisk, Tree(dst));
    close(held);
}

} // namespace

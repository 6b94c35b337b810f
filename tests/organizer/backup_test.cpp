// A second destination written in the same pass: both filled the same, each
// failing on its own, and the copies read back after the final flush.
#include "organizer/batch.h"
#include "organizer/cardimport.h"
#include "organizer/importoptions.h"
#include "organizer/settings.h"
#include "platform/inifile.h"
#include "support/card_tree.h"
#include "support/folder_helpers.h"
#include "support/test_support.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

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
    EXPECT_EQ(main.size(), 7u) << testing::PrintToString(Names(main));
    EXPECT_EQ(DestinationsText(r), "Destino: 3 copiadas, 1 con error; Copia: 3 copiadas");
}

TEST_F(BackupTest, WithoutABackupFolderNothingChanges) {
    const TBatchResult r = Run("");
    EXPECT_FALSE(r.HasBackup);
    EXPECT_EQ(r.Copied, 3);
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
    EXPECT_EQ(r.Backup.Copied, 1);
    EXPECT_EQ(r.Backup.AlreadyImported, 2);
    EXPECT_TRUE(fs::exists(folder + "/" + std::string(test::kCardName1) + ".JPG"));
}

TEST_F(BackupTest, ABackupThatDisappearsFailsItsRemainingCopiesOnly) {
    int published = 0;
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
    fs::remove_all(bak);
    test::WriteFileBytes(bak, "not a folder");
    TBatchSettings s{ini, card + "/DCIM/100CANON", dst, {"Pere Vila", true}};
    s.BackupFolder = bak;
    TBatch batch(s, cams, {}, observer);
    EXPECT_THROW(batch.Run({"IMG_0001.JPG", "IMG_0002.JPG"}), Exception);
    EXPECT_EQ(batch.LastResult().Copied, 1);
    EXPECT_EQ(batch.LastResult().Backup.Failed, 1);
    EXPECT_EQ(batch.LastResult().Backup.Failures.at(0).File, "IMG_0001.JPG");
}

TEST_F(BackupTest, AReadOnlyOrFullBackupFileSystemLeavesTheDestinationWhole) {
    struct TCase {
        const char* name;
        const char* options;
        unsigned long flags;
        bool someCopied;
    };
    // The full one holds the first picture's set, not all three.
    const TCase cases[] = {{"ro", "size=1m", MS_RDONLY, false}, {"full", "size=20k", 0, true}};
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string folder = dir / c.name;
        const std::string why = Mount(folder, c.options, c.flags);
        if (!why.empty()) GTEST_SKIP() << why;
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

TEST_F(BackupTest, VerificationReadsBackEveryCopyAndCatchesOneAlteredAfterWriting) {
    const TBatchResult r =
        Run(bak, {.Recursive = true, .Companions = true, .KeepGoing = true}, true,
            [&](const std::string& copy) {
                if (copy.rfind(bak, 0) != 0 || copy.find(test::kCardName101) == std::string::npos)
                    return;
                // One bit of the image data turns on the way to the disk.
                std::string bytes = test::ReadFileBytes(copy);
                bytes[bytes.size() / 2] ^= 0x10;
                test::WriteFileBytes(copy, bytes);
            });
    // Pictures and companions: 3 + 4 copies each side.
    EXPECT_EQ(r.Verified, 7);
    EXPECT_EQ(r.Backup.Verified, 6);
    EXPECT_EQ(r.Backup.Copied, 3);
    EXPECT_EQ(r.Backup.Failed, 1);
    ASSERT_EQ(r.Backup.Failures.size(), 1u);
    EXPECT_EQ(r.Backup.Failures[0].File, "DCIM/101CANON/IMG_0101.JPG");
    EXPECT_THAT(r.Backup.Failures[0].Message, HasSubstr(batch::kCopyDiffers));
    EXPECT_THAT(r.Backup.Failures[0].Message, HasSubstr(test::kCardName101));
    EXPECT_EQ(DestinationsText(r), "Destino: 3 copiadas, 1 con error, verificadas: 7; Copia: 3 "
                                   "copiadas, 1 con error, verificadas: 6");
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
}

TEST_F(BackupTest, TheBackupFolderAndVerificationKeysRoundTrip) {
    TOrganizerSettings s = ReadOrganizerSettingsAt(ini, dir.Path().string());
    EXPECT_EQ(s.BackupFolderText, "");
    EXPECT_TRUE(s.VerifyCopies);
    WriteBackupFolder(ini, bak);
    TIniFile(ini).WriteString(settings::kSection, settings::kVerificarCopia, "0");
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
    EXPECT_GT(r.Backup.Verified, 3);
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

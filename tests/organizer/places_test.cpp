// The checks before a batch: destination and backup two real places, neither
// in a source tree that is walked, a saved folder still on its disk, each
// destination makeable, writable and with room.
#include "organizer/places.h"
#include "organizer/settings.h"
#include "platform/inifile.h"
#include "support/folder_helpers.h"
#include "support/test_support.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <sys/mount.h>
#include <unistd.h>

using namespace lumbrel;
namespace fs = std::filesystem;
using ::testing::HasSubstr;

namespace {

class Places : public ::testing::Test {
protected:
    void SetUp() override {
        fs::create_directories(src + "/sub");
        fs::create_directory(dst);
        test::WriteFileBytes(src + "/a.jpg", std::string(1000, 'a'));
        test::WriteFileBytes(ini, "[opcions]\n");
    }
    void TearDown() override {
        for (auto it = mounted.rbegin(); it != mounted.rend(); ++it)
            umount2(it->c_str(), MNT_DETACH);
    }
    // A tmpfs (or a bind mount of from) at folder, or why there can be none here.
    std::string Mount(const std::string& folder, const char* options, unsigned long flags = 0,
                      const std::string& from = "lumbrel-test") {
        fs::create_directories(folder);
        if (geteuid() != 0) return "mounting needs root";
        if (mount(from.c_str(), folder.c_str(), (flags & MS_BIND) ? nullptr : "tmpfs", flags,
                  options) != 0)
            return std::string("cannot mount here: ") + std::strerror(errno);
        mounted.push_back(folder);
        return {};
    }
    TBatchPlaces Where(const std::string& backup, bool recursive = false) const {
        TBatchPlaces p;
        p.IniPath = ini;
        p.Source = src;
        p.Destination = dst;
        p.Backup = backup;
        p.Recursive = recursive;
        p.Items = {"a.jpg"};
        p.Mask = "*.jpg";
        return p;
    }
    // The refusal's text, or "" when the check passes.
    static std::string Refusal(const TBatchPlaces& p) {
        try {
            CheckBatchPlaces(p);
        } catch (const EPlaceRefused& e) {
            return e.what();
        }
        return {};
    }

    test::TempDir dir;
    std::string src = dir / "src", dst = dir / "dst", ini = dir / "Lumbrel.ini";
    std::vector<std::string> mounted;
};

TEST_F(Places, ABackupThatIsTheDestinationUnderAnotherNameIsRefused) {
    fs::create_directory_symlink(dst, dir / "link");
    fs::create_directories(dst + "/in/deeper");
    fs::create_directory_symlink(dst + "/in", dir / "linkin");
    const std::string copia = "La carpeta de copia es la carpeta destino: ";
    const struct {
        std::string backup, refusal;
    } cases[] = {
        {dir / "link", copia + (dir / "link")},
        {dst + "/", copia + dst + "/"},
        {dst + "/in/..", copia + dst + "/in/.."},
        {dir / "linkin/deeper",
         "La carpeta de copia está dentro de la carpeta destino: " + (dir / "linkin/deeper")},
        // Not made yet: inside all the same.
        {dst + "/new/copia",
         "La carpeta de copia está dentro de la carpeta destino: " + dst + "/new/copia"},
        {dir.Path().string(), "La carpeta destino está dentro de la carpeta de copia: " + dst},
        {dir / "bak", ""},
        {dir / "dstx", ""}, // a name that begins like it is another folder
    };
    for (const auto& c : cases)
        EXPECT_EQ(Refusal(Where(c.backup)), c.refusal) << c.backup;
}

TEST_F(Places, TheCurrentFolderThroughProcIsSeenThrough) {
    const test::TCurrentDir inside(dst);
    EXPECT_EQ(Refusal(Where("/proc/self/cwd")),
              "La carpeta de copia es la carpeta destino: /proc/self/cwd");
}

TEST_F(Places, ABindMountOfTheDestinationIsRefused) {
    if (const std::string why = Mount(dir / "bind", nullptr, MS_BIND, dst); !why.empty())
        GTEST_SKIP() << why;
    EXPECT_EQ(Refusal(Where(dir / "bind")),
              "La carpeta de copia es la carpeta destino: " + (dir / "bind"));
}

TEST_F(Places, DestinationOrBackupInsideAWalkedSourceTreeIsRefused) {
    TBatchPlaces p = Where("");
    p.Destination = src + "/sub/fotos";
    EXPECT_EQ(Refusal(p), ""); // the subfolders are not listed
    p.Recursive = true;
    EXPECT_EQ(Refusal(p), "La carpeta destino está dentro de la carpeta origen, que se recorre "
                          "con sus subcarpetas: las copias se importarían de nuevo. Elija otra "
                          "carpeta o no incluya las subcarpetas: " +
                              src + "/sub/fotos");
    // Without the subfolders, the source folder itself may receive the copies.
    p = Where("");
    p.Destination = src;
    EXPECT_EQ(Refusal(p), "");
    p.Recursive = true;
    EXPECT_THAT(Refusal(p), HasSubstr("La carpeta destino es la carpeta origen, que se recorre"));
    p = Where(src + "/sub", true);
    EXPECT_THAT(Refusal(p), HasSubstr("La carpeta de copia está dentro de la carpeta origen"));
    EXPECT_TRUE(IsSameFolder(src, src + "/sub/.."));
    EXPECT_FALSE(IsSameFolder(src, src + "/sub"));
}

TEST_F(Places, ABackupOnTheDestinationsDiskIsSaid) {
    fs::create_directory(dir / "bak");
    EXPECT_TRUE(CheckBatchPlaces(Where(dir / "bak")).BackupOnSameDisk);
    EXPECT_FALSE(CheckBatchPlaces(Where("")).BackupOnSameDisk);
    if (const std::string why = Mount(dir / "usb", "size=4m"); !why.empty()) GTEST_SKIP() << why;
    EXPECT_FALSE(CheckBatchPlaces(Where(dir / "usb")).BackupOnSameDisk);
}

TEST_F(Places, ASavedFolderWhoseDriveIsNotPluggedInIsRefused) {
    const std::string usb = dir / "usb";
    if (const std::string why = Mount(usb, "size=4m"); !why.empty()) GTEST_SKIP() << why;
    const TBatchPlaces p = Where(usb + "/copia");
    // Used for the first time: taken as it is, and its disk remembered.
    const TPlacesCheck check = CheckBatchPlaces(p);
    EXPECT_EQ(check.ToMake, std::vector<std::string>{usb + "/copia"});
    MakeBatchFolders(check);
    RememberFolderDisks(p);
    EXPECT_EQ(TIniFile(ini).ReadString("opcions", places::kDiscoCopia, ""),
              usb + "/copia|" + usb + "|");
    EXPECT_EQ(DiskOf(usb + "/copia").MountPoint, usb);
    EXPECT_EQ(Refusal(p), "");
    // The drive goes: its mount folder is on the system disk now.
    ASSERT_EQ(umount2(usb.c_str(), MNT_DETACH), 0);
    mounted.clear();
    EXPECT_EQ(Refusal(p),
              "La carpeta de copia " + usb + "/copia no está en su disco (¿está conectado?)");
    fs::create_directory(usb + "/copia"); // an empty folder left there
    EXPECT_EQ(Refusal(p),
              "La carpeta de copia " + usb + "/copia no está en su disco (¿está conectado?)");
    // Another folder has no record.
    EXPECT_EQ(Refusal(Where(dir / "bak")), "");
    // Plugged in again: accepted.
    fs::remove(usb + "/copia");
    ASSERT_EQ(Mount(usb, "size=4m"), "");
    fs::create_directory(usb + "/copia");
    EXPECT_EQ(Refusal(p), "");
    // A folder chosen anew is taken on whatever disk it is.
    ASSERT_EQ(umount2(usb.c_str(), MNT_DETACH), 0);
    mounted.clear();
    ForgetFolderDisk(ini, places::kDiscoCopia);
    EXPECT_EQ(Refusal(p), "");
}

TEST_F(Places, TheDestinationsDiskIsRememberedToo) {
    const std::string usb = dir / "usb";
    if (const std::string why = Mount(usb, "size=4m"); !why.empty()) GTEST_SKIP() << why;
    TBatchPlaces p = Where("");
    p.Destination = usb;
    ASSERT_EQ(Refusal(p), "");
    RememberFolderDisks(p);
    ASSERT_EQ(umount2(usb.c_str(), MNT_DETACH), 0);
    mounted.clear();
    EXPECT_EQ(Refusal(p), "La carpeta destino " + usb + " no está en su disco (¿está conectado?)");
    // A dry run writes nothing, but plans into the wrong folder all the same.
    p.DryRun = true;
    EXPECT_THAT(Refusal(p), HasSubstr("no está en su disco"));
}

TEST_F(Places, ADestinationThatCannotBeWrittenOrMadeIsRefused) {
    test::WriteFileBytes(dir / "file", "x");
    TBatchPlaces p = Where("");
    p.Destination = dir / "file/fotos";
    EXPECT_EQ(Refusal(p), "No se puede crear la carpeta destino " + (dir / "file/fotos") + ": \"" +
                              (dir / "file") + "\" existe y no es una carpeta");
    const std::string ro = dir / "ro";
    if (const std::string why = Mount(ro, "size=64k", MS_RDONLY); !why.empty()) GTEST_SKIP() << why;
    p.Destination = ro;
    EXPECT_EQ(Refusal(p),
              "No se puede escribir en la carpeta destino " + ro + ": el disco es de solo lectura");
    p = Where(ro + "/copia");
    EXPECT_EQ(Refusal(p), "No se puede crear la carpeta de copia " + ro +
                              "/copia: el disco es de solo lectura");
    // A dry run writes nothing.
    p.DryRun = true;
    EXPECT_EQ(Refusal(p), "");
}

TEST_F(Places, ADestinationWithoutRoomForTheItemsIsRefused) {
    const std::string usb = dir / "usb";
    if (const std::string why = Mount(usb, "size=2m"); !why.empty()) GTEST_SKIP() << why;
    // A small picture with a large RAW twin: the twin needs the room.
    test::WriteFileBytes(src + "/a.cr2", std::string(1600 << 10, 'r'));
    TBatchPlaces p = Where("");
    p.Destination = usb;
    EXPECT_EQ(Refusal(p), "");
    p.Import.Companions = true;
    EXPECT_EQ(BytesNeeded(p), 4096 + 8192 + (1600 << 10) + 8192);
    EXPECT_EQ(Refusal(p), "No hay espacio en la carpeta destino " + usb +
                              ": hacen falta 2,6 MB y quedan 2,0 MB");
    // Imported pictures need no room: a rerun is not refused for them.
    p.Import.SkipImported = true;
    EXPECT_EQ(Refusal(p), "");
    // Destination and backup on one disk need the room twice.
    p = Where(usb + "/copia");
    p.Destination = usb + "/fotos";
    test::WriteFileBytes(src + "/a.jpg", std::string(600 << 10, 'a'));
    EXPECT_THAT(Refusal(p), HasSubstr("No hay espacio en la carpeta destino"));
    p.Backup.clear();
    EXPECT_EQ(Refusal(p), "");
}

TEST_F(Places, EveryCameraFileCountsItsSidecars) {
    test::WriteFileBytes(src + "/MVI_1.MOV", std::string(5000, 'm'));
    test::WriteFileBytes(src + "/MVI_1.THM", std::string(100, 't'));
    TBatchPlaces p = Where("");
    p.Items = {"MVI_1.MOV", "sub/missing.jpg"};
    EXPECT_EQ(BytesNeeded(p), 8192 + 8192 + 8192); // no sidecars without every file
    p.Import.AllFiles = true;
    EXPECT_EQ(BytesNeeded(p), 8192 + 8192 + 8192 + 4096 + 8192);
}

} // namespace

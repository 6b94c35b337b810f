// lumbrel-cli process checks every destination once, before the first copy:
// an alias of the destination as the backup, a saved drive not plugged in, a
// destination without room.
#include "support/card_tree.h"
#include "support/cli_run.h"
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
using test::ShellQuote;
using test::TRun;
using ::testing::HasSubstr;
using ::testing::Not;

namespace {

// Runs the lumbrel-cli process command on a card tree built anew for each test and judges it by
// exit status, stderr text and the files left on disk. SetUp makes the card, an empty destination
// and settings without extra keys; a test that needs saved folders calls Settings again before
// Process. MountTmpfs stands in for a separate drive and notes what it mounted, so TearDown can
// detach it while the temp folder still exists.
class PlacesCliTest : public ::testing::Test {
protected:
    void SetUp() override {
        test::MakeCard(card);
        fs::create_directory(dst);
        Settings("");
    }
    void TearDown() override {
        // Last mounted goes first, so a mount inside an earlier one would not hold it. MNT_DETACH
        // lets a file system still in use be detached too.
        for (auto it = mounted.rbegin(); it != mounted.rend(); ++it)
            umount2(it->c_str(), MNT_DETACH);
    }
    void Settings(const std::string& keys) {
        test::WriteCliSettings(ini, test::kCardTemplate, dir / "Cams.zzz", keys);
    }
    // The flags are pasted into a shell line as they are, so callers quote their paths. An empty
    // string leaves the destination and backup to the settings.
    TRun Process(const std::string& flags) {
        return test::RunCommand(ShellQuote(LUMBREL_CLI) + " --settings " + ShellQuote(ini) +
                                    " process --quiet --keep-going --recursive --source " +
                                    ShellQuote(card) + " " + flags,
                                dir);
    }
    // Returns an empty string on success, otherwise the reason, which the tests pass to
    // GTEST_SKIP. The folder is noted after the mount succeeds, so TearDown has no unmounted
    // folder to detach.
    std::string MountTmpfs(const std::string& folder, const char* options) {
        fs::create_directories(folder);
        if (geteuid() != 0) return "mounting a file system needs root";
        // Root inside a container may still lack the right to mount, so this failure becomes a
        // skip reason as well.
        if (mount("lumbrel-test", folder.c_str(), "tmpfs", 0, options) != 0)
            return std::string("cannot mount a tmpfs here: ") + std::strerror(errno);
        mounted.push_back(folder);
        return {};
    }
    static size_t Files(const std::string& root) {
        size_t n = 0;
        for (const auto& e : fs::recursive_directory_iterator(root))
            n += e.is_regular_file();
        return n;
    }

    // Must stay the first member: the paths below are built from it, and being destroyed last it
    // outlives them.
    test::TempDir dir;
    std::string card = dir / "card", dst = dir / "dst", ini = dir / "Lumbrel.ini";
    std::vector<std::string> mounted;
};

TEST_F(PlacesCliTest, ABackupThroughALinkToTheDestinationIsRefusedBeforeAnyCopy) {
    fs::create_directory_symlink(dst, dir / "link");
    TRun run = Process("--dest " + ShellQuote(dst) + " --backup " + ShellQuote(dir / "link"));
    EXPECT_EQ(run.status, 1);
    // The whole of stderr is compared: a single message, naming the link as it was typed and not
    // the folder it leads to.
    EXPECT_EQ(run.err, "La carpeta de copia es la carpeta destino: " + (dir / "link") + "\n");
    EXPECT_EQ(Files(dst), 0u);
    // A destination inside the card, walked with its subfolders.
    run = Process("--recursive --dest " + ShellQuote(card + "/fotos"));
    EXPECT_EQ(run.status, 1);
    EXPECT_THAT(run.err, HasSubstr("La carpeta destino está dentro de la carpeta origen"));
    EXPECT_FALSE(fs::exists(card + "/fotos")); // not even made
}

TEST_F(PlacesCliTest, ABackupOnTheDestinationsDiskIsSaidBeforeAndInTheSummary) {
    const TRun run = Process("--dest " + ShellQuote(dst) + " --backup " + ShellQuote(dir / "bak"));
    EXPECT_EQ(run.status, 1) << run.err; // the card's damaged picture
    const std::string said = "Aviso: la copia está en el mismo disco que el destino\n";
    // Stops here when the notice is missing: find and rfind would both give npos, and the "not at
    // 0" check below would pass for nothing.
    ASSERT_THAT(run.err, HasSubstr(said));
    EXPECT_EQ(run.err.find(said), 0u);
    // The first notice opens stderr at position 0; a last one found elsewhere proves there are
    // two.
    EXPECT_NE(run.err.rfind(said), 0u);
    EXPECT_GT(run.err.rfind(said), run.err.find("Proceso terminado."));
}

TEST_F(PlacesCliTest, ASavedBackupWhoseDriveIsNotPluggedInGetsNothing) {
    const std::string usb = dir / "BACKUP";
    if (const std::string why = MountTmpfs(usb, "size=8m"); !why.empty()) GTEST_SKIP() << why;
    Settings("carpetadesti=" + dst + "\nCarpetaCopia=" + usb + "\n");
    TRun run = Process("");
    // This run with the drive present makes the folder one used before, which the refusals further
    // down depend on.
    EXPECT_THAT(run.err, HasSubstr("Copia: 3 copiadas"));
    EXPECT_THAT(run.err, Not(HasSubstr("mismo disco")));
    // The mount point remains as an empty folder on the destination's own disk, so a check that
    // the path exists would not notice the missing drive.
    ASSERT_EQ(umount2(usb.c_str(), MNT_DETACH), 0);
    mounted.clear();
    // The first run left copies here; starting empty again lets the check below show that the
    // refused run wrote none.
    fs::remove_all(dst);
    fs::create_directory(dst);
    run = Process("");
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, "La carpeta de copia " + usb + " no está en su disco (¿está conectado?)\n");
    EXPECT_TRUE(fs::is_empty(usb));
    EXPECT_TRUE(fs::is_empty(dst));
    // Given on the command line, a folder used before is checked too.
    run = Process("--backup " + ShellQuote(usb));
    EXPECT_THAT(run.err, HasSubstr("no está en su disco"));
    // A folder given for the first time is taken as it is.
    run = Process("--backup " + ShellQuote(dir / "otra"));
    EXPECT_THAT(run.err, HasSubstr("Copia: 3 copiadas"));
}

TEST_F(PlacesCliTest, ADestinationWithoutRoomIsSaidOnce) {
    const std::string small = dir / "small";
    if (const std::string why = MountTmpfs(small, "size=1m"); !why.empty()) GTEST_SKIP() << why;
    const TRun run = Process("--dest " + ShellQuote(small));
    EXPECT_EQ(run.status, 1);
    EXPECT_THAT(run.err,
                HasSubstr("No hay espacio en la carpeta destino " + small + ": hacen falta "));
    // The first line break is also the last character. An empty stderr would match too, npos on
    // both sides, but the text check above rules that out.
    EXPECT_EQ(run.err.find('\n'), run.err.size() - 1) << run.err; // one line
    EXPECT_TRUE(fs::is_empty(small));
}

} // namespace

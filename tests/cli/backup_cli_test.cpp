// lumbrel-cli process --backup: both destinations filled in one pass, the
// summary per destination and the copies read back.
#include "support/card_tree.h"
#include "support/cli_run.h"
#include "support/test_support.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <fcntl.h>
#include <filesystem>
#include <map>
#include <sys/file.h>
#include <thread>
#include <unistd.h>

using namespace lumbrel;
namespace fs = std::filesystem;
using test::TRun;
using ::testing::HasSubstr;
using ::testing::Not;

namespace {

// Maps each regular file's path relative to root to its bytes, so a single == compares two trees
// in both names and contents. Directories, even empty ones, are left out.
std::map<std::string, std::string> Tree(const std::string& root) {
    std::map<std::string, std::string> files;
    for (const auto& e : fs::recursive_directory_iterator(root))
        if (e.is_regular_file())
            files[fs::relative(e.path(), root).string()] = test::ReadFileBytes(e.path().string());
    return files;
}

// Gives each test a fresh card, an empty destination and a settings file. The backup folder is
// left uncreated, so the program has to make it.
class BackupCliTest : public ::testing::Test {
protected:
    void SetUp() override {
        test::MakeCard(card);
        fs::create_directory(dst);
        Settings("");
    }
    void Settings(const std::string& keys) {
        test::WriteCliSettings(ini, test::kCardTemplate, dir / "Cams.zzz", keys);
    }
    // flags goes into the shell command unquoted so that it can carry several options; a test must
    // quote paths in it itself.
    TRun Process(const std::string& flags) {
        using test::ShellQuote;
        return test::RunCommand(ShellQuote(LUMBREL_CLI) + " --settings " + ShellQuote(ini) +
                                    " process --quiet --author 'Pere Vila' --recursive --source " +
                                    ShellQuote(card) + " --dest " + ShellQuote(dst) + " " + flags,
                                dir);
    }

    // Declared first because the paths below are initialised from it.
    test::TempDir dir;
    std::string card = dir / "card", dst = dir / "dst", bak = dir / "bak",
                ini = dir / "Lumbrel.ini";
};

TEST_F(BackupCliTest, BackupFlagFillsBothAndVerifiesByDefault) {
    TRun run = Process("--keep-going --companions --backup " + test::ShellQuote(bak));
    EXPECT_EQ(run.status, 1) << run.err; // the damaged picture
    EXPECT_THAT(run.err, HasSubstr("Carpeta de copia creada: " + bak));
    // Per picture: its companions are inside it.
    EXPECT_THAT(run.err, HasSubstr("Destino: 3 copiadas, 1 con error, verificadas: 3; "
                                   "Copia: 3 copiadas, verificadas: 3\n"));
    EXPECT_THAT(run.err, Not(HasSubstr("carpeta de copia:")));
    EXPECT_EQ(Tree(dst), Tree(bak));
    EXPECT_EQ(Tree(bak).size(), 7u);
    // --no-verify, and the key as the backup folder.
    fs::remove_all(bak);
    fs::remove_all(dst);
    fs::create_directory(dst);
    Settings("CarpetaCopia=" + bak + "\n");
    run = Process("--keep-going --no-verify");
    EXPECT_THAT(run.err, HasSubstr("Destino: 3 copiadas, 1 con error; Copia: 3 copiadas\n"));
    EXPECT_EQ(Tree(dst), Tree(bak));
    // Without one, the summary is as it was.
    Settings("");
    fs::remove_all(dst);
    fs::create_directory(dst);
    run = Process("--keep-going");
    EXPECT_THAT(run.err, Not(HasSubstr("Copia:")));
    EXPECT_THAT(run.err, Not(HasSubstr("Destino:")));
}

TEST_F(BackupCliTest, ABackupFailureIsListedAndGivesStatusOne) {
    test::WriteFileBytes(bak, "not a folder");
    TRun run = Process("--keep-going --backup " + test::ShellQuote(bak + "/inside"));
    EXPECT_EQ(run.status, 1);
    EXPECT_THAT(run.err, HasSubstr("No se puede crear la carpeta de copia " + bak + "/inside: \"" +
                                   bak + "\" existe y no es una carpeta\n"));
    EXPECT_TRUE(fs::is_empty(dst)); // refused before the first copy
    // The backup folder may not be the destination.
    run = Process("--backup " + test::ShellQuote(dst + "/"));
    EXPECT_EQ(run.status, 1);
    EXPECT_THAT(run.err, HasSubstr("La carpeta de copia es la carpeta destino"));
    run = Process("--backup");
    EXPECT_EQ(run.status, 2) << run.err;
    // --backup and --verify go with process only.
    run = test::RunCommand(test::ShellQuote(LUMBREL_CLI) + " --settings " + test::ShellQuote(ini) +
                               " show --verify x.jpg",
                           dir);
    EXPECT_THAT(run.err, HasSubstr("--backup y --verify van con process"));
}

// Two skipping batches with swapped folders (A: X then backup Y, B: Y then
// backup X), both held up by a third process on X: once it leaves, each
// runs in turn. Both say, in a log too, that they wait.
TEST_F(BackupCliTest, SwappedFoldersOfTwoSkippingBatchesNeverDeadlock) {
    using test::ShellQuote;
    fs::create_directory(bak);
    const int holder = open((dst + "/.lumbrel.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
    ASSERT_GE(holder, 0);
    ASSERT_EQ(flock(holder, LOCK_EX), 0);
    const auto start = [&](const std::string& name, const std::string& to,
                           const std::string& backup) {
        const std::string base = dir / name;
        // Ended after a minute: a deadlock fails the test instead of hanging it.
        const std::string command =
            "timeout 60 " + ShellQuote(LUMBREL_CLI) + " --settings " + ShellQuote(ini) +
            " process --quiet --author 'Pere Vila' --skip-imported --source " +
            ShellQuote(card + "/DCIM/100CANON") + " --dest " + ShellQuote(to) + " --backup " +
            ShellQuote(backup) + " >" + ShellQuote(base + ".out") + " 2>" +
            ShellQuote(base + ".err") + "; echo $? >" + ShellQuote(base + ".part") + "; mv " +
            ShellQuote(base + ".part") + " " + ShellQuote(base + ".rc");
        ASSERT_EQ(std::system(("(" + command + ") &").c_str()), 0);
    };
    const auto waitFor = [&](const std::string& file, const std::string& text) {
        for (int i = 0; i < 1200; ++i) {
            if (fs::exists(file) && test::ReadFileBytes(file).find(text) != std::string::npos)
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return false;
    };
    start("a", dst, bak);
    EXPECT_TRUE(waitFor(dir / "a.err", "esperando a otro proceso...\n"));
    start("b", bak, dst);
    EXPECT_TRUE(waitFor(dir / "b.err", "esperando a otro proceso...\n"));
    close(holder);
    ASSERT_TRUE(waitFor(dir / "a.rc", "\n")) << test::ReadFileBytes(dir / "a.err");
    ASSERT_TRUE(waitFor(dir / "b.rc", "\n")) << test::ReadFileBytes(dir / "b.err");
    EXPECT_EQ(test::ReadFileBytes(dir / "a.rc"), "0\n") << test::ReadFileBytes(dir / "a.err");
    EXPECT_EQ(test::ReadFileBytes(dir / "b.rc"), "0\n") << test::ReadFileBytes(dir / "b.err");
    EXPECT_EQ(Tree(dst), Tree(bak));
    EXPECT_FALSE(fs::exists(dst + "/.lumbrel.lock"));
    EXPECT_FALSE(fs::exists(bak + "/.lumbrel.lock"));
}

// "~/x" is the home folder's x, never a folder named "~" in the current one;
// TotsElsArxius=On is on; a value that says neither on nor off is said.
TEST_F(BackupCliTest, HomeFolderAndOnOffValuesAreReadAsAUserWritesThem) {
    Settings("TotsElsArxius=On\nSubcarpetes=quizá\n");
    test::WriteFileBytes(card + "/DCIM/100CANON/MVI_0009.MOV", "a video");
    const std::string home = dir / "home";
    const TRun run = test::RunCommand(
        "cd " + test::ShellQuote(dir.Path().string()) + " && HOME=" + test::ShellQuote(home) + " " +
            test::ShellQuote(LUMBREL_CLI) + " --settings " + test::ShellQuote(ini) +
            " process --quiet --author 'Pere Vila' --source " +
            test::ShellQuote(card + "/DCIM/100CANON") + " --dest " + test::ShellQuote(dst) +
            " --backup '~/copia'",
        dir);
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_THAT(run.err, HasSubstr("El valor \"quizá\" de Subcarpetes en \"" + ini +
                                   "\" no es sí ni no: se toma como no.\n"));
    EXPECT_FALSE(fs::exists(dir / "~"));
    EXPECT_EQ(Tree(home + "/copia"), Tree(dst));
    bool video = false;
    for (const auto& [name, bytes] : Tree(dst))
        video = video || bytes == "a video";
    EXPECT_TRUE(video) << "TotsElsArxius=On did not copy the video";
}

} // namespace

// lumbrel-cli process --backup: both destinations filled in one pass, the
// summary per destination and the copies read back.
#include "support/card_tree.h"
#include "support/cli_run.h"
#include "support/test_support.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <map>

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
    // Three pictures and four companions make the seven files verified in each destination. The
    // damaged picture is counted as an error under the first destination alone.
    EXPECT_THAT(run.err, HasSubstr("Destino: 3 copiadas, 1 con error, verificadas: 7; "
                                   "Copia: 3 copiadas, verificadas: 7\n"));
    EXPECT_THAT(run.err, Not(HasSubstr("carpeta de copia:")));
    EXPECT_EQ(Tree(dst), Tree(bak));
    EXPECT_EQ(Tree(bak).size(), 7u);
    // --no-verify, and the key as the backup folder.
    fs::remove_all(bak);
    // Clears the first run's files, and leaves it to the program to create the backup folder
    // again, now from the settings key.
    fs::remove_all(dst);
    fs::create_directory(dst);
    Settings("CarpetaCopia=" + bak + "\n");
    run = Process("--keep-going --no-verify");
    // With verification off, the count of verified files disappears from both halves of the
    // summary.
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
    // A regular file stands where the parent folder should be, so creating "inside" under it must
    // fail.
    test::WriteFileBytes(bak, "not a folder");
    TRun run = Process("--keep-going --backup " + test::ShellQuote(bak + "/inside"));
    EXPECT_EQ(run.status, 1);
    EXPECT_THAT(run.err, HasSubstr("No se pudo crear la carpeta de copia"));
    // The backup folder may not be the destination.
    run = Process("--backup " + test::ShellQuote(dst + "/"));
    // The trailing slash spells the same folder differently, so a plain comparison of the two
    // strings would miss it.
    EXPECT_EQ(run.status, 1);
    EXPECT_THAT(run.err, HasSubstr("La carpeta de copia es la carpeta destino"));
    run = Process("--backup");
    // An option without its value gives status 2, unlike the failures above, which give 1.
    EXPECT_EQ(run.status, 2) << run.err;
    // --backup and --verify go with process only.
    run = test::RunCommand(test::ShellQuote(LUMBREL_CLI) + " --settings " + test::ShellQuote(ini) +
                               " show --verify x.jpg",
                           dir);
    EXPECT_THAT(run.err, HasSubstr("--backup y --verify van con process"));
}

} // namespace

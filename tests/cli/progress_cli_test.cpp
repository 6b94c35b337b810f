// lumbrel-cli's progress line: bytes, files, speed and time left on a
// terminal, per destination with a backup; nothing when stderr is no terminal.
#include "support/card_tree.h"
#include "support/cli_run.h"
#include "support/test_support.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>

using namespace lumbrel;
namespace fs = std::filesystem;
using test::ShellQuote;
using test::TRun;
using ::testing::HasSubstr;
using ::testing::Not;

namespace {

// Runs the same two-picture import with stderr on a terminal and without one, and looks for the
// progress line in what was printed. Command builds the shell line for both cases; the terminal
// case wraps it in script, which gives the program a pseudo-terminal.
class CliProgressTest : public ::testing::Test {
protected:
    void SetUp() override {
        fs::create_directory(src);
        test::WriteFileBytes(ini, "[opcions]\nAutors=" + (dir / "Cams.zzz") + "\n");
        test::MakeCardPicture(src + "/a.jpg", test::kCardShot1, "|a");
        test::MakeCardPicture(src + "/b.jpg", test::kCardShot2, "|b");
    }
    std::string Command(const std::string& flags) const {
        return ShellQuote(LUMBREL_CLI) + " --settings " + ShellQuote(ini) + " process --source " +
               ShellQuote(src) + " --dest " + ShellQuote(dst) + " " + flags;
    }

    test::TempDir dir;
    std::string src = dir / "src", dst = dir / "dst", bak = dir / "bak", ini = dir / "Lumbrel.ini";
};

TEST_F(CliProgressTest, ATerminalGetsOneLineOfBytesPerDestination) {
    // Trying the very flags used below skips the test both where script is absent and where it
    // does not know them.
    if (std::system("script -qec true /dev/null >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "script (util-linux) is not installed";
    // The command is quoted once more because script hands it to a shell. With -e its exit status
    // comes through, and the terminal joins stderr to stdout, hence the checks on run.out.
    TRun run = test::RunCommand("script -qec " + ShellQuote(Command("")) + " /dev/null", dir);
    EXPECT_EQ(run.status, 0) << run.out;
    // The carriage return goes back to the start of the line, so each update overwrites the one
    // before.
    EXPECT_THAT(run.out, HasSubstr("\rProcesando 2 de 2 imágenes · "));
    EXPECT_THAT(run.out, HasSubstr("2 de 2 archivos"));
    EXPECT_THAT(run.out, Not(HasSubstr("Copia: ")));
    run = test::RunCommand(
        "script -qec " + ShellQuote(Command("--backup " + ShellQuote(bak))) + " /dev/null", dir);
    EXPECT_EQ(run.status, 0) << run.out;
    EXPECT_THAT(run.out, HasSubstr("Destino: "));
    EXPECT_THAT(run.out, HasSubstr(" — Copia: "));
}

TEST_F(CliProgressTest, NoTerminalNoProgressLine) {
    const TRun run = test::RunCommand(Command("--backup " + ShellQuote(bak)), dir);
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_THAT(run.err, Not(HasSubstr("Procesando")));
    EXPECT_THAT(run.err, Not(HasSubstr("archivos ·")));
    // Catches a redrawn line whatever its wording.
    EXPECT_THAT(run.err, Not(HasSubstr("\r")));
}

} // namespace

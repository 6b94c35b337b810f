// lumbrel-cli process tells which files of the source it left there: the
// first few in the summary, every one with --verbose.
#include "support/card_tree.h"
#include "support/cli_run.h"
#include "support/test_support.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>

using namespace lumbrel;
namespace fs = std::filesystem;
using ::testing::EndsWith;
using ::testing::HasSubstr;
using ::testing::Not;

namespace {

// Runs lumbrel-cli on a made-up card and checks what it says about the source files it does not
// copy. SetUp puts six extra files beside those that MakeCard creates, and Process builds a
// process command over that folder. The names are looked for on standard error, where the order of
// names and the lines around them are part of what is checked.
class LeftBehindCliTest : public ::testing::Test {
protected:
    void SetUp() override {
        test::MakeCard(card);
        // Each file holds just its own name as bytes. The MOV is written first but expected last
        // in the report, so the names must come out sorted and not in the order of creation.
        for (const char* name : {"MVI_0099.MOV", "IMG_0003.CR2", "IMG_0004.CR2", "IMG_0005.HEIC",
                                 "IMG_0006.CR2", "IMG_0007.CR2"})
            test::WriteFileBytes(dcim100 + "/" + name, name);
        fs::create_directory(dst);
        test::WriteCliSettings(ini, test::kCardTemplate, dir / "Cams.zzz");
    }
    // flags goes into the shell line unquoted so that it can carry several options; a value with
    // blanks must be quoted by the caller.
    test::TRun Process(const std::string& flags) {
        using test::ShellQuote;
        return test::RunCommand(ShellQuote(LUMBREL_CLI) + " --settings " + ShellQuote(ini) +
                                    " process --author 'Pere Vila' --source " +
                                    ShellQuote(dcim100) + " --dest " + ShellQuote(dst) + " " +
                                    flags,
                                dir);
    }

    // Must stay first: the paths below are built from it, and dcim100 from card, so members are
    // initialized in this order.
    test::TempDir dir;
    std::string card = dir / "card", dst = dir / "dst", ini = dir / "Lumbrel.ini";
    std::string dcim100 = card + "/DCIM/100CANON";
};

TEST_F(LeftBehindCliTest, SummaryNamesTheFirstFewAndVerboseListsEveryOne) {
    // Companions go along: the RAW twins and the sidecar are not left.
    test::TRun run = Process("--companions --quiet");
    EXPECT_EQ(run.status, 0) << run.err;
    // The counts stay the last line.
    EXPECT_THAT(run.err, EndsWith("Quedan sin copiar en el origen: 6 archivos: IMG_0003.CR2, "
                                  "IMG_0004.CR2, IMG_0005.HEIC, IMG_0006.CR2, IMG_0007.CR2, "
                                  "...\nProceso terminado.\n2 copiadas (1 con número añadido), "
                                  "3 acompañantes copiados, 0 ya importadas (no copiadas de "
                                  "nuevo), 0 con error\n"));

    // The six files are still in the source after the real run, so a dry run can report them
    // again. It speaks in the conditional, and --verbose puts one name on each line with no "..."
    // at the end.
    run = Process("--companions --dry-run --verbose");
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_THAT(run.err, HasSubstr("Quedarían sin copiar en el origen: 6 archivos:\n"
                                   "IMG_0003.CR2\nIMG_0004.CR2\nIMG_0005.HEIC\nIMG_0006.CR2\n"
                                   "IMG_0007.CR2\nMVI_0099.MOV\nProceso terminado.\n"));
    // Standard output does not mention a file that is left behind.
    EXPECT_THAT(run.out, Not(HasSubstr("MVI_0099")));
}

TEST_F(LeftBehindCliTest, NothingLeftNoLineAndVerboseGoesWithProcessOnly) {
    // With the six extras gone, --companions takes along all that MakeCard left in the folder.
    for (const char* name : {"MVI_0099.MOV", "IMG_0003.CR2", "IMG_0004.CR2", "IMG_0005.HEIC",
                             "IMG_0006.CR2", "IMG_0007.CR2"})
        fs::remove(dcim100 + "/" + name);
    const test::TRun run = Process("--companions --verbose");
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_THAT(run.err, Not(HasSubstr("Quedan")));

    const test::TRun show = test::RunCommand(test::ShellQuote(LUMBREL_CLI) + " show --verbose " +
                                                 test::ShellQuote(dcim100 + "/x.jpg"),
                                             dir);
    EXPECT_EQ(show.status, 2);
    EXPECT_THAT(show.err, HasSubstr("--verbose va con process"));
}

} // namespace

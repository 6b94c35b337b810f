// lumbrel-cli process over a camera card: the four import flags, each alone
// and together, and how they override the settings keys for one run.
#include "platform/files.h"
#include "support/card_tree.h"
#include "support/cli_run.h"
#include "support/folder_helpers.h"
#include "support/test_support.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <sys/wait.h>

using namespace lumbrel;
namespace fs = std::filesystem;
using test::Listing;
using test::TRun;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;

namespace {

// Each run starts the real program against the same settings file and destination. Files copied by
// one run are still there for the next unless the test clears the folder, and some tests build on
// that.
class CardCliTest : public ::testing::Test {
protected:
    void SetUp() override {
        test::MakeCard(card);
        fs::create_directory(dst);
        Settings("");
    }
    void Settings(const std::string& keys) {
        test::WriteCliSettings(ini, test::kCardTemplate, dir / "Cams.zzz", keys);
    }
    // source is a parameter so that a test can take the whole card or a single folder of it. flags
    // is inserted unquoted and may hold several options.
    TRun Process(const std::string& source, const std::string& flags) {
        using test::ShellQuote;
        return test::RunCommand(ShellQuote(LUMBREL_CLI) + " --settings " + ShellQuote(ini) +
                                    " process --author 'Pere Vila' --source " + ShellQuote(source) +
                                    " --dest " + ShellQuote(dst) + " " + flags,
                                dir);
    }
    // Ignores trailing newlines: for "a\nb\n" end is 2 and start is 1, so one character from
    // position 2 is taken, "b". With a single line start is npos, and the unsigned end - npos
    // wraps to end + 1, the full length up to end.
    static std::string LastLine(const std::string& text) {
        const size_t end = text.find_last_not_of('\n');
        const size_t start = text.rfind('\n', end);
        return text.substr(start == std::string::npos ? 0 : start + 1, end - start);
    }

    test::TempDir dir;
    std::string card = dir / "card", dst = dir / "dst", ini = dir / "Lumbrel.ini";
    // Built from card, so they must stay declared after it.
    std::string dcim100 = card + "/DCIM/100CANON", dcim101 = card + "/DCIM/101CANON";
};

std::string J(const char* stem, const char* ext = ".JPG") {
    return std::string(stem) + ext;
}

TEST_F(CardCliTest, EachFlagAlone) {
    // --recursive: the tree, up to the damaged picture.
    TRun run = Process(card, "--recursive");
    // Without --keep-going the damaged picture ends the batch: status 1 and no closing message,
    // while the pictures copied before it stay.
    EXPECT_EQ(run.status, 1);
    EXPECT_THAT(run.err, Not(HasSubstr("Proceso terminado.")));
    EXPECT_THAT(Listing(dst),
                ElementsAre(J(test::kCardName2), J(test::kCardName1), J(test::kCardName101)));
    // Empties the destination so that the counts below belong to the next run alone.
    fs::remove_all(dst);
    fs::create_directory(dst);

    // --companions: RAW twins and the sidecar under the pictures' names.
    run = Process(dcim100, "--companions");
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(test::ReadFileBytes(dst + "/" + J(test::kCardName2, ".CR2")), "RAW of shot 2");
    // Two pictures and three companions.
    EXPECT_EQ(Listing(dst).size(), 5u);
    EXPECT_EQ(LastLine(run.err), "2 copiadas (1 con número añadido), 3 acompañantes copiados, "
                                 "0 ya importadas (no copiadas de nuevo), 0 con error");

    // --skip-imported: the second run copies nothing.
    run = Process(dcim100, "--skip-imported");
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(Listing(dst).size(), 5u);
    EXPECT_EQ(LastLine(run.err), "0 copiadas (0 con número añadido), 0 acompañantes copiados, "
                                 "2 ya importadas (no copiadas de nuevo), 0 con error");

    // --keep-going: the bad picture is named, the good one copied, status 1.
    run = Process(dcim101, "--keep-going");
    EXPECT_EQ(run.status, 1);
    EXPECT_THAT(run.err, HasSubstr("No se pudieron copiar:\nIMG_0102.JPG: "));
    EXPECT_TRUE(fs::exists(dst + "/" + J(test::kCardName101)));
    // The twin exists on the card, but without --companions it is not copied.
    EXPECT_FALSE(fs::exists(dst + "/" + J(test::kCardName101, ".CR2")));
    // The summary uses the singular for a count of one, "1 copiada".
    EXPECT_EQ(LastLine(run.err), "1 copiada (0 con número añadido), 0 acompañantes copiados, "
                                 "0 ya importadas (no copiadas de nuevo), 1 con error");
}

TEST_F(CardCliTest, AllFourTogetherTwice) {
    const std::string all = "--recursive --companions --skip-imported --keep-going";
    TRun run = Process(card, all);
    EXPECT_EQ(run.status, 1);
    // In a recursive run the failed picture is named by its path below the source; the run on a
    // single folder above shows the bare file name.
    EXPECT_THAT(run.err, HasSubstr("DCIM/101CANON/IMG_0102.JPG: "));
    // Three pictures plus four companions, seven files in all; ElementsAre also fixes their order.
    EXPECT_THAT(Listing(dst), ElementsAre(J(test::kCardName2, ".CR2"), J(test::kCardName2),
                                          J(test::kCardName1, ".CR2"), J(test::kCardName1),
                                          J(test::kCardName1, ".XMP"),
                                          J(test::kCardName101, ".CR2"), J(test::kCardName101)));
    EXPECT_EQ(LastLine(run.err), "3 copiadas (1 con número añadido), 4 acompañantes copiados, "
                                 "0 ya importadas (no copiadas de nuevo), 1 con error");
    // The lone video and the hidden folder's picture stay behind.
    EXPECT_THAT(Listing(dst), Not(::testing::Contains(HasSubstr(".MOV"))));

    run = Process(card, all);
    EXPECT_EQ(Listing(dst).size(), 7u);
    // The damaged picture was not copied the first time, so it is not taken as imported and fails
    // again.
    EXPECT_EQ(LastLine(run.err), "0 copiadas (0 con número añadido), 0 acompañantes copiados, "
                                 "3 ya importadas (no copiadas de nuevo), 1 con error");
}

TEST_F(CardCliTest, KeysApplyAndFlagsOverrideThemForOneRun) {
    // These two keys give a run without flags the effect of --recursive and --keep-going.
    Settings("Subcarpetes=1\nSeguirSiFalla=1\n");
    TRun run = Process(card, "");
    EXPECT_EQ(run.status, 1);
    EXPECT_THAT(LastLine(run.err), HasSubstr("3 copiadas"));
    EXPECT_THAT(LastLine(run.err), HasSubstr("1 con error"));
    // Turned off for this run: only the card root, which holds no picture.
    run = Process(card, "--no-recursive");
    // Status 0 also shows that the damaged picture, deeper in the tree, was not reached.
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_THAT(LastLine(run.err), HasSubstr("0 copiadas"));
    // Of a flag and its --no- form, the last one given counts.
    run = Process(card, "--no-recursive --dry-run --recursive --no-recursive");
    EXPECT_EQ(run.status, 0) << run.err;
    // With --dry-run the summary counts images, and the final --no-recursive leaves none to count.
    EXPECT_THAT(LastLine(run.err), HasSubstr("0 imágenes"));
    // The settings file is left as it was.
    EXPECT_THAT(test::ReadFileBytes(ini), HasSubstr("Subcarpetes=1"));
}

// ---- two batches at once, odd and damaged files -----------------------------------

// count pictures of one second, each with its RAW twin; the picture's shot and
// its twin's text both carry tag and the number, so pairs can be checked.
void MakeShots(const std::string& folder, const std::string& tag, int count) {
    fs::create_directories(folder);
    for (int i = 0; i < count; ++i) {
        // Starting at 1000 keeps the numbers at four digits for the counts used here, so the names
        // sort in shot order.
        const std::string stem = folder + "/IMG_" + std::to_string(1000 + i);
        // The mark after "|" is the same in the picture and its twin, for instance "|a7" and
        // "RAW|a7"; the pairing check relies on this.
        test::MakeCardPicture(stem + ".JPG", test::kCardShot1, "|" + tag + std::to_string(i));
        test::WriteFileBytes(stem + ".CR2", "RAW|" + tag + std::to_string(i));
    }
}

// Runs both commands at once; their exit statuses.
std::pair<int, int> RunTogether(const std::string& a, const std::string& b,
                                const test::TempDir& dir) {
    using test::ShellQuote;
    // Each subshell writes its exit status to a file of its own, because a plain wait in the shell
    // does not report the status of either job.
    const std::string sa = dir / ".sa", sb = dir / ".sb";
    test::RunCommand("(" + a + " >/dev/null 2>&1; echo $? >" + ShellQuote(sa) + ") & (" + b +
                         " >/dev/null 2>&1; echo $? >" + ShellQuote(sb) + ") & wait",
                     dir);
    // stoi ignores the newline that echo adds, and throws if a status file is empty, so a command
    // that left no status does not pass unnoticed.
    return {std::stoi(test::ReadFileBytes(sa)), std::stoi(test::ReadFileBytes(sb))};
}

TEST_F(CardCliTest, TwoBatchesWithCompanionsIntoOneDestinationKeepEverySetWhole) {
    constexpr int kShots = 25;
    MakeShots(dir / "a", "a", kShots);
    MakeShots(dir / "b", "b", kShots);
    using test::ShellQuote;
    const auto command = [&](const std::string& source) {
        return ShellQuote(LUMBREL_CLI) + " --settings " + ShellQuote(ini) +
               " process --companions --author 'Pere Vila' --source " + ShellQuote(source) +
               " --dest " + ShellQuote(dst);
    };
    // Whether two processes collide depends on timing, so the race is run three times, each time
    // into an empty destination.
    for (int round = 0; round < 3; ++round) {
        fs::remove_all(dst);
        fs::create_directory(dst);
        const auto [a, b] = RunTogether(command(dir / "a"), command(dir / "b"), dir);
        EXPECT_EQ(a, 0);
        EXPECT_EQ(b, 0);
        const std::vector<std::string> names = Listing(dst);
        // Two sources of 25 shots with two files each make 100. ASSERT ends the test here, so the
        // pairs are compared on a full set.
        ASSERT_EQ(names.size(), 4u * kShots) << "round " << round;
        for (const std::string& name : names) {
            if (ExtractFileExt(name) != ".JPG") continue;
            const std::string picture = test::ReadFileBytes(dst + "/" + name);
            const std::string twin = test::ReadFileBytes(dst + "/" + ChangeFileExt(name, ".CR2"));
            // Takes the picture's bytes from the last "|" on and puts "RAW" before them: "|a7"
            // must equal a twin holding "RAW|a7". A mismatch means that a picture and a twin from
            // different shots ended up under one name.
            EXPECT_EQ("RAW" + picture.substr(picture.rfind('|')), twin) << name;
        }
    }
}

TEST_F(CardCliTest, TwoSkippingBatchesOfOneCardCopyEachPictureOnce) {
    constexpr int kShots = 40;
    MakeShots(dir / "a", "a", kShots);
    using test::ShellQuote;
    const std::string command = ShellQuote(LUMBREL_CLI) + " --settings " + ShellQuote(ini) +
                                " process --skip-imported --author 'Pere Vila' --source " +
                                ShellQuote(dir / "a") + " --dest " + ShellQuote(dst);
    for (int round = 0; round < 3; ++round) {
        fs::remove_all(dst);
        fs::create_directory(dst);
        // Both processes run the same command on the same source, so they compete for each
        // picture.
        const auto [a, b] = RunTogether(command, command, dir);
        EXPECT_EQ(a, 0);
        EXPECT_EQ(b, 0);
        // 40 files, not 80: a picture copied by one batch must be skipped by the other. The twins
        // are left out as --companions is not given. How the batches share the work is not
        // checked.
        EXPECT_EQ(Listing(dst).size(), size_t(kShots)) << "round " << round;
    }
}

TEST_F(CardCliTest, NamesWithControlCharactersAreShownEscapedInEveryError) {
    const std::string odd = dir / "odd";
    fs::create_directory(odd);
    // The name holds two escape characters and one bell, each of which a terminal would act on if
    // printed raw.
    const std::string name = "x\x1b[2J\x1b]0;PWNED\a.jpg";
    test::WriteFileBytes(odd + "/" + name, "not a picture");
    // With --keep-going a failure is collected and the batch goes on; with --no-keep-going it ends
    // the run. The name has to come out escaped in both cases.
    for (const char* flags : {"--keep-going", "--no-keep-going"}) {
        const TRun run = Process(odd, flags);
        EXPECT_EQ(run.status, 1) << flags;
        EXPECT_THAT(run.err, HasSubstr("x\\x1B[2J\\x1B]0;PWNED\\x07.jpg")) << flags;
        // Finding the escaped form is not enough, since a raw copy could still appear elsewhere in
        // the output; these two checks cover all of stderr.
        EXPECT_EQ(run.err.find('\x1b'), std::string::npos) << flags;
        EXPECT_EQ(run.err.find('\a'), std::string::npos) << flags;
    }
}

TEST_F(CardCliTest, APictureCutShortIsCopiedWithAWarningAndStatusZero) {
    const std::string cut = dir / "cut";
    fs::create_directory(cut);
    const std::string whole = test::ReadFileBytes(dcim100 + "/IMG_0001.JPG");
    // Drops the last 900 bytes, so the start of the file stays intact. The source picture must be
    // longer than that, or the unsigned subtraction wraps and substr returns it whole.
    test::WriteFileBytes(cut + "/half.jpg", whole.substr(0, whole.size() - 900));
    const TRun run = Process(cut, "");
    EXPECT_EQ(run.status, 0) << run.err;
    // The copied file is reported on standard output, while the warning goes to standard error and
    // does not change the exit status.
    EXPECT_THAT(run.out, HasSubstr("half.jpg -> "));
    EXPECT_THAT(run.err, HasSubstr("Avisos:\nhalf.jpg: imagen incompleta"));
}

} // namespace

// lumbrel-cli's run options: several masks, a template for one run, a
// destination made when missing, companion lines, progress only on a
// terminal, and the manual page that lists the same options as --help.
#include "platform/files.h"
#include "support/card_tree.h"
#include "support/cli_run.h"
#include "support/folder_helpers.h"
#include "support/test_support.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <set>

using namespace lumbrel;
namespace fs = std::filesystem;
using test::Listing;
using test::ShellQuote;
using test::TRun;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;

namespace {

class CliOptionsTest : public ::testing::Test {
protected:
    void SetUp() override {
        fs::create_directory(src);
        fs::create_directory(dst);
    }
    // Settings with these whole lines in [opcions].
    void Settings(const std::string& keys) {
        test::WriteFileBytes(ini, "[opcions]\nAutors=" + (dir / "Cams.zzz") + "\n" + keys);
    }
    TRun Cli(const std::string& args) {
        return test::RunCommand(
            ShellQuote(LUMBREL_CLI) + " --settings " + ShellQuote(ini) + " " + args, dir);
    }
    TRun Process(const std::string& flags, const std::string& dest) {
        return Cli("process --author 'Pere Vila' --source " + ShellQuote(src) + " --dest " +
                   ShellQuote(dest) + " " + flags);
    }
    // A picture of the card under another name.
    void Picture(const std::string& name, TDateTime shot = test::kCardShot1) {
        test::MakeCardPicture(src + "/" + name, shot, "|" + name);
    }

    test::TempDir dir;
    std::string src = dir / "src", dst = dir / "dst", ini = dir / "Lumbrel.ini";
};

TEST_F(CliOptionsTest, SeveralMasksInTheKeyTheFlagAndTheDefault) {
    for (const char* name : {"a.jpg", "b.jpeg", "c.JPEG", "d.JPG"})
        Picture(name);
    test::WriteFileBytes(src + "/e.png", "not listed");
    const struct {
        const char *keys, *flags;
        size_t copies;
    } cases[] = {
        {"", "", 4},                                       // the default lists .jpeg too
        {"Arxius_a_buscar=*.jpg;*.jpeg\n", "", 4},         // the key
        {"Arxius_a_buscar=*.jpg\n", "", 2},                // one mask, as before
        {"Arxius_a_buscar=*.jpg\n", "--mask '*.jpeg'", 2}, // the flag wins for the run
        {"", "--mask ' *.JPEG ; a.*'", 3},                 // blanks, case, any pattern
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.keys) + c.flags);
        Settings(std::string("nom_a_gravar={mot}\n") + c.keys);
        fs::remove_all(dst);
        fs::create_directory(dst);
        const TRun run = Process(c.flags, dst);
        EXPECT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(Listing(dst).size(), c.copies);
    }
    // The settings file is not changed by --mask.
    EXPECT_EQ(test::ReadFileBytes(ini).find("jpeg"), std::string::npos);
    // A mask that lists nothing is a usage error.
    const TRun run = Process("--mask ';'", dst);
    EXPECT_EQ(run.status, 2);
    EXPECT_THAT(run.err, HasSubstr("--mask necesita una máscara"));
}

TEST_F(CliOptionsTest, TemplateForOneRunInShowAndProcess) {
    Settings("nom_a_gravar={mot}.jpg\n");
    Picture("IMG_0001.JPG");
    const std::string tmpl = "--template '{yyyy}/{yyyy}{mm}{dd}_{mot}'";
    TRun run = Cli("show " + tmpl + " --author 'Pere Vila' " + ShellQuote(src + "/IMG_0001.JPG"));
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_THAT(run.out, HasSubstr("  copia:       2012/20120503_Pere.JPG\n"));
    run = Process(tmpl, dst);
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_TRUE(fs::exists(dst + "/2012/20120503_Pere.JPG")) << run.out;
    EXPECT_THAT(test::ReadFileBytes(ini), HasSubstr("nom_a_gravar={mot}.jpg\n"));
    EXPECT_EQ(Cli("process --template ''").status, 2);
}

TEST_F(CliOptionsTest, MissingDestinationIsCreatedAndSaid) {
    Settings("");
    Picture("IMG_0001.JPG");
    const std::string fresh = dir / "new/library";
    // A dry run plans nothing onto the disk: it says so.
    TRun run = Process("--dry-run", fresh);
    EXPECT_EQ(run.status, 1);
    EXPECT_THAT(run.err, HasSubstr("La carpeta destino no existe: " + fresh + " (una prueba"));
    EXPECT_FALSE(fs::exists(dir / "new"));
    run = Process("", fresh);
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_THAT(run.err, HasSubstr("Carpeta destino creada: " + fresh + "\n"));
    EXPECT_EQ(Listing(fresh).size(), 1u);
    // Said only when made.
    run = Process("", fresh);
    EXPECT_THAT(run.err, Not(HasSubstr("creada")));
    // A destination that only the settings name is not made: a card or disk
    // that is not there must not become a folder.
    Settings("CarpetaDesti=" + (dir / "gone") + "\n");
    run = Cli("process --source " + ShellQuote(src));
    EXPECT_EQ(run.status, 1);
    EXPECT_FALSE(fs::exists(dir / "gone"));
}

TEST_F(CliOptionsTest, CompanionCopiesHaveTheirOwnLinesAndCount) {
    Settings("");
    test::MakeCard(dir / "card");
    src = dir / "card/DCIM/100CANON";
    for (const char* flags : {"--companions --dry-run", "--companions"}) {
        SCOPED_TRACE(flags);
        const TRun run = Process(flags, dst);
        EXPECT_EQ(run.status, 0) << run.err;
        std::vector<std::string> lines;
        for (size_t at = 0, end; (end = run.out.find('\n', at)) != std::string::npos; at = end + 1)
            lines.push_back(run.out.substr(at, end - at));
        // Two pictures and three companions, each on its own line.
        ASSERT_EQ(lines.size(), 5u) << run.out;
        EXPECT_THAT(run.out, HasSubstr("/IMG_0002.CR2 -> " + dst + "/"));
        for (const std::string& line : lines) {
            EXPECT_EQ(ExtractFileExt(line.substr(0, line.find(" -> "))),
                      ExtractFileExt(line.substr(line.find(" -> ") + 4)))
                << line;
        }
        if (std::string(flags).find("dry") == std::string::npos) {
            EXPECT_THAT(run.err, HasSubstr("2 copiadas (1 con número añadido), 3 acompañantes "
                                           "copiados, 0 ya importadas"));
        }
    }
}

TEST_F(CliOptionsTest, ProgressOnlyWhenStandardErrorIsATerminal) {
    if (std::system("script -qec true /dev/null >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "script (util-linux) is not installed";
    Settings("");
    Picture("a.jpg");
    Picture("b.jpg", test::kCardShot2);
    const std::string command = ShellQuote(LUMBREL_CLI) + " --settings " + ShellQuote(ini) +
                                " process --source " + ShellQuote(src) + " --dest " +
                                ShellQuote(dst);
    // Under a terminal the line updates itself.
    TRun run = test::RunCommand("script -qec " + ShellQuote(command) + " /dev/null", dir);
    EXPECT_EQ(run.status, 0) << run.out;
    EXPECT_THAT(run.out, HasSubstr("\rProcesando 2 de 2 imágenes"));
    // Into a file: none.
    run = Process("", dst);
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_THAT(run.err, Not(HasSubstr("Procesando")));
}

// Each command line the program refuses: its own Spanish sentence, the usage
// after it, status 2, nothing on standard output and none of the option
// library's English.
TEST_F(CliOptionsTest, BadCommandLinesAreSaidInSpanish) {
    Settings("");
    const struct {
        const char *args, *error;
    } cases[] = {
        {"", "falta la orden (show, process o settings-path)"},
        {"frobnicate", "orden desconocida: frobnicate"},
        {"--json x process", "orden desconocida: x"},
        {"- show", "orden desconocida: -"},
        {"show", "show necesita al menos un ARCHIVO"},
        {"show --bogus x.jpg", "opción desconocida: --bogus"},
        {"show x.jpg -json", "opción desconocida: -json"},
        {"--bogus=1 process", "opción desconocida: --bogus=1"},
        {"process --json=yes", "opción desconocida: --json=yes"},
        {"process --no-recursive=1", "opción desconocida: --no-recursive=1"},
        {"process --dest", "--dest necesita un valor"},
        {"show x.jpg --time-shift", "--time-shift necesita un valor"},
        {"settings-path --settings", "--settings necesita un valor"},
        {"process --mask ';'", "--mask necesita una máscara como *.jpg"},
        {"process --template ''", "--template necesita una plantilla"},
        {"show --time-shift=1h x.jpg",
         "--time-shift necesita una duración como +01:00 o -00:03:20, no \"1h\""},
        {"process extra", "process no admite ARCHIVOS: indique --source"},
        {"process --json", "--json va con show"},
        {"show --dest=d x.jpg", "--source, --dest, --mask, --dry-run y --quiet van con process"},
        {"show --no-companions x.jpg", "las opciones de importar una tarjeta van con process"},
        {"settings-path x", "settings-path solo admite --settings"},
        {"settings-path --no-keep-going", "settings-path solo admite --settings"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args);
        const TRun run = Cli(c.args);
        EXPECT_EQ(run.status, 2);
        EXPECT_EQ(run.err.substr(0, run.err.find("\n\nUso:\n")),
                  std::string("lumbrel-cli: ") + c.error);
        EXPECT_THAT(run.err, HasSubstr("\n\nUso:\n"));
        EXPECT_EQ(run.out, "");
        for (const char* english : {"argument", "expected", "required", "Run with", "help"})
            EXPECT_THAT(run.err.substr(0, run.err.find('\n')), Not(HasSubstr(english)));
    }
}

// Options before or after the command, "--opt=value", the last of a repeated
// one, and "--" before a file whose name starts with "-".
TEST_F(CliOptionsTest, OptionsAnywhereWithValuesAfterEqualsAndAnEndMark) {
    Settings("nom_a_gravar={mot}.jpg\n");
    test::MakeCardPicture(dir / "-a.jpg", test::kCardShot1, "|-a");
    TRun run = Cli("settings-path --settings=" + ShellQuote(dir / "other.ini"));
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, dir / "other.ini" + "\n");
    // From the picture's folder, so that its name starts with "-".
    const std::string cd = "cd " + ShellQuote(dir.Path().string()) + " && ";
    run = test::RunCommand(cd + ShellQuote(LUMBREL_CLI) + " --settings " + ShellQuote(ini) +
                               " --author=Anna --author 'Pere Vila' show -- -a.jpg",
                           dir);
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_THAT(run.out, HasSubstr("-a.jpg\n"));
    EXPECT_THAT(run.out, HasSubstr("  copia:       Pere.jpg\n"));
    // Without the mark the name is taken for an option.
    run = Cli("show -a.jpg");
    EXPECT_EQ(run.status, 2);
    EXPECT_THAT(run.err, HasSubstr("opción desconocida: -a.jpg"));
}

// The options a text names: "--x", with "--[no-]x" giving both "--x" and
// "--no-x" ("--no-..." alone names none); troff's "\-" read as "-".
std::set<std::string> Options(std::string text) {
    text = std::regex_replace(text, std::regex(R"(\\-)"), "-");
    std::set<std::string> found;
    const std::regex option(R"(--(\[no-\])?([a-z][a-z-]*[a-z])(?![a-z-]))");
    for (std::sregex_iterator it(text.begin(), text.end(), option), end; it != end; ++it) {
        found.insert("--" + (*it)[2].str());
        if ((*it)[1].matched) found.insert("--no-" + (*it)[2].str());
    }
    return found;
}

TEST(CliManual, ListsTheSameOptionsAsHelpAndAnExample) {
    test::TempDir dir;
    const TRun help = test::RunCommand(ShellQuote(LUMBREL_CLI) + " --help", dir);
    ASSERT_EQ(help.status, 0);
    const std::string page = test::ReadFileBytes(LUMBREL_CLI_MANPAGE);
    const std::set<std::string> inHelp = Options(help.out), inPage = Options(page);
    EXPECT_EQ(inHelp, inPage);
    // Both name every option the program takes.
    for (const char* flag :
         {"--settings",         "--json",       "--author",        "--keep-author",
          "--template",         "--source",     "--dest",          "--mask",
          "--dry-run",          "--quiet",      "--time-shift",    "--recursive",
          "--no-recursive",     "--companions", "--no-companions", "--skip-imported",
          "--no-skip-imported", "--keep-going", "--no-keep-going", "--correct-dates",
          "--no-correct-dates", "--help"})
        EXPECT_TRUE(inHelp.count(flag)) << flag;
    EXPECT_THAT(page, HasSubstr(".SH EJEMPLOS"));
    EXPECT_THAT(page, HasSubstr("process \\-\\-source"));
    // No option the program refuses.
    for (const std::string& flag : inPage) {
        if (flag == "--help") continue;
        const TRun run = test::RunCommand(ShellQuote(LUMBREL_CLI) + " " + flag +
                                              " x process 2>&1 | grep -c 'opción desconocida'",
                                          dir);
        EXPECT_EQ(run.out, "0\n") << flag;
    }
}

} // namespace

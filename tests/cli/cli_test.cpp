// lumbrel-cli run as a program: its output, exit statuses and the copies it
// makes, checked with exiftool where it is installed.
#include "exifdata.h"
#include "organizer/cameratable.h"
#include "platform/datetime.h"
#include "platform/filedates.h"
#include "platform/files.h"
#include "platform/unicode.h"
#include "support/cli_run.h"
#include "support/folder_helpers.h"
#include "support/media_builder.h"
#include "support/test_support.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <fcntl.h>
#include <filesystem>
#include <set>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace lumbrel;
namespace fs = std::filesystem;
using nlohmann::json;
using test::Listing;
using test::MTime;
using test::RunCommand;
using test::ShellQuote;
using test::TRun;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

namespace {

// Runs the program with its output into files; the exit status (-1 for a
// signal) and the child's peak resident memory in KB.
struct TMeasuredRun {
    int status;
    long peakKb;
};
// Forks and execs the program directly, with no shell between, so the usage wait4 returns is the
// program's own. args[0] must be the path of the program, because execv does not search PATH.
// Standard output and standard error end up together in outFile, which the callers read back for
// their failure messages.
TMeasuredRun RunMeasured(const std::vector<std::string>& args, const std::string& outFile) {
    // The pointer array is built before the fork, so the child only has to open, redirect and
    // exec. Its pointers borrow the strings of args, which outlive the call.
    std::vector<char*> argv;
    argv.reserve(args.size() + 1);
    for (const std::string& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    // execv finds the end of the arguments by this null pointer; it is the extra element reserved
    // above.
    argv.push_back(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
        // O_TRUNC matters because the callers pass the same file for one run after another: text
        // of an earlier run must not be taken for this one's.
        const int fd = open(outFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        // Both descriptors share one open file and so one write position; opened separately, the
        // two streams would overwrite each other's text.
        dup2(fd, 1);
        dup2(fd, 2);
        execv(argv[0], argv.data());
        // Reached only when execv fails. _exit leaves without running the test program's exit
        // handlers or flushing its copied buffers a second time. The callers accept 0, or 0 and 1,
        // so 127 fails the test.
        _exit(127);
    }
    int status = 0;
    rusage usage{};
    // wait4 rather than getrusage(RUSAGE_CHILDREN): the latter's peak is the largest of all
    // children waited for so far, so one heavy run would spoil the figures of those after it.
    EXPECT_EQ(wait4(pid, &status, 0, &usage), pid);
    // Linux gives ru_maxrss in kilobytes, the unit of the budgets it is compared with.
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, usage.ru_maxrss};
}

// The shell answers with a non-zero status when there is no such program, so a missing exiftool
// and one that fails to run both give false.
bool HaveExiftool() {
    return std::system("exiftool -ver >/dev/null 2>&1") == 0;
}

// Gives each test its own temporary folder with an empty source, an empty destination and a
// settings file naming the camera table. The table itself is not there until WriteTable is called,
// and some tests check that the program did not create it.
class CliTest : public ::testing::Test {
protected:
    void SetUp() override {
        fs::create_directory(src);
        fs::create_directory(dst);
        // With this template a picture taken at kTaken by the table's "AP" becomes
        // 20120303_140509_AP.jpg; without table or author the last part is empty:
        // 20120303_140509_.jpg.
        WriteSettings("{yyyy}{mm}{dd}_{hh}{nn}{ss}_{mot}.jpg");
    }
    // extra is raw INI text, so each key in it needs its own line end; it may also open a new
    // section, as the dry-run test does. Tests call this again midway to change the settings of
    // the next run.
    void WriteSettings(const std::string& tmpl, const std::string& extra = "") {
        test::WriteCliSettings(ini, tmpl, table, extra);
    }
    // The table's key is the camera's make and model joined without a separator: "Canon" and
    // "Canon EOS 40D" give "CanonCanon EOS 40D".
    void WriteTable() { WriteCameraFile(table, {{"CanonCanon EOS 40D", "Anna Puig", "AP"}}); }
    // A copy of the sample with the given capture time (0: none).
    std::string Picture(const std::string& name, TDateTime taken) {
        std::string path = src + "/" + name;
        // copy_file throws when the target exists, so a test must give each picture a name of its
        // own.
        fs::copy_file(test::DataFile("samples/Canon_40D.jpg"), path);
        TExifData data;
        // The existing data is read first and only the capture time is changed; the tests count on
        // the make and model still being the Canon's afterwards.
        data.ReadFromJpegFile(path);
        data.SetDateTimeOriginal(taken);
        // This rewrites the file and so gives it a new modification time. A test that needs a
        // certain file date must set it after calling Picture.
        data.MergeIntoJpegFile(path);
        return path;
    }
    // args goes into a shell command line as it stands: callers must pass paths through ShellQuote
    // and quote names with spaces. The --settings option keeps the run away from whatever settings
    // file lies beside the program.
    TRun Cli(const std::string& args) {
        return RunCommand(ShellQuote(LUMBREL_CLI) + " --settings " + ShellQuote(ini) + " " + args,
                          dir);
    }

    // Must stay the first member: members are initialised in the order of declaration, and the
    // paths below are built from it.
    test::TempDir dir;
    std::string src = dir / "src", dst = dir / "dst", ini = dir / "Lumbrel.ini",
                table = dir / "Cams.zzz";
};

// Shows up as 20120303_140509 in the names of copies and as 2012-03-03T14:05:09.000 in the output
// of "show".
const TDateTime kTaken = EncodeDateTime(2012, 3, 3, 14, 5, 9, 0);

// One run over three files covers the three kinds of row: dated by EXIF, dated by the file, and
// unreadable. The bad file turns the status to 1 but does not keep the other two from being
// reported.
TEST_F(CliTest, ShowJsonHasExactlyTheKeysAndFailsForAnUnreadableFile) {
    WriteTable();
    const std::string good = Picture("a.jpg", kTaken);
    const std::string undated = Picture("b.jpg", 0);
    // Comes after Picture, whose rewriting of the file would replace this date.
    SetFileDate(undated, EncodeDateTime(2011, 5, 6, 7, 8, 9, 0));
    test::WriteFileBytes(src + "/c.jpg", "no picture");

    TRun run = Cli("show --json " + ShellQuote(good) + " " + ShellQuote(undated) + " " +
                   ShellQuote(src + "/c.jpg"));
    EXPECT_EQ(run.status, 1) << run.err;
    const json all = json::parse(run.out);
    // One row for each argument, in the order given, the unreadable file included; the indexes
    // below depend on it.
    ASSERT_EQ(all.size(), 3u);
    std::set<std::string> keys;
    for (const auto& [k, v] : all[0].items())
        keys.insert(k);
    EXPECT_EQ(keys, (std::set<std::string>{"file", "make", "model", "author", "comments", "capture",
                                           "capture_source", "target"}));
    EXPECT_EQ(all[0]["file"], good);
    EXPECT_EQ(all[0]["make"], "Canon");
    EXPECT_EQ(all[0]["model"], "Canon EOS 40D");
    EXPECT_EQ(all[0]["author"], "");
    EXPECT_EQ(all[0]["capture"], "2012-03-03T14:05:09.000");
    EXPECT_EQ(all[0]["capture_source"], "exif");
    // The picture has no author, so the part for {mot} comes from the camera table: "AP".
    EXPECT_EQ(all[0]["target"], "20120303_140509_AP.jpg");
    // The file was dated 07:08:09, yet 07:08:08 is expected: the odd second comes back as the even
    // one below it.
    EXPECT_EQ(all[1]["capture"], "2011-05-06T07:08:08.000");
    EXPECT_EQ(all[1]["capture_source"], "file");
    keys.clear();
    for (const auto& [k, v] : all[2].items())
        keys.insert(k);
    // A failed row has no empty picture fields; a reader can tell it by its "error" key.
    EXPECT_EQ(keys, (std::set<std::string>{"file", "error"}));
    EXPECT_EQ(all[2]["error"], "La imagen no es un JPEG válido (cabecera dañada)");

    run = Cli("show --json --author 'Pere Vila' " + ShellQuote(good));
    EXPECT_EQ(run.status, 0) << run.err;
    // An author given on the command line wins over the table: "Pere" from 'Pere Vila' takes the
    // place of "AP".
    EXPECT_EQ(json::parse(run.out)[0]["target"], "20120303_140509_Pere.jpg");
    // Looking changes nothing.
    EXPECT_THAT(Listing(src), ::testing::ElementsAre("a.jpg", "b.jpg", "c.jpg"));
}

// No table is written here, so {mot} is empty and the name ends in "_.jpg". An empty value still
// gets its line, with the space after the label.
TEST_F(CliTest, ShowPrintsPlainText) {
    const TRun run = Cli("show " + ShellQuote(Picture("a.jpg", kTaken)));
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_THAT(run.out, HasSubstr("  marca:       Canon\n"));
    EXPECT_THAT(run.out, HasSubstr("  comentarios: \n"));
    EXPECT_THAT(run.out, HasSubstr("  toma:        2012-03-03T14:05:09.000 (EXIF)\n"));
    EXPECT_THAT(run.out, HasSubstr("  copia:       20120303_140509_.jpg\n"));
}

// Status 2 is for a command line that cannot be understood, 1 for work that failed. The cases are:
// no command, an unknown one, a missing file, an unknown option, a stray word, an option without
// its value, and options that belong to the other command.
TEST_F(CliTest, BadArgumentsGiveUsageAndStatusTwo) {
    for (const char* args : {"", "frobnicate", "show", "show --bogus x.jpg", "process extra",
                             "process --dest", "show --dry-run x.jpg", "process --json"}) {
        const TRun run = Cli(args);
        EXPECT_EQ(run.status, 2) << args;
        EXPECT_THAT(run.err, HasSubstr("Uso:")) << args;
    }
    // Help that was asked for goes to standard output with status 0; the usage text after a
    // mistake goes to standard error.
    const TRun help = Cli("--help");
    EXPECT_EQ(help.status, 0);
    for (const char* word : {"show", "process", "--json", "--author", "--keep-author", "--source",
                             "--dest", "--dry-run", "--settings"})
        EXPECT_THAT(help.out, HasSubstr(word));
}

TEST_F(CliTest, ProcessNeedsExistingFoldersAndNeverFallsBackToTheRoot) {
    Picture("a.jpg", kTaken);
    TRun run =
        Cli("process --source " + ShellQuote(dir / "missing") + " --dest " + ShellQuote(dst));
    EXPECT_EQ(run.status, 1);
    // The message has to name the folder, not just say that one is missing.
    EXPECT_THAT(run.err, HasSubstr("missing"));
    // An empty folder in the settings names no folder either.
    WriteSettings("{mot}", "CarpetaOrigen=\n");
    // The destination is a good one here, so the failure can only come from the empty source
    // value.
    run = Cli("process --dest " + ShellQuote(dst));
    EXPECT_EQ(run.status, 1);
    EXPECT_THAT(Listing(dst), IsEmpty());
}

// Both pictures want the same name, and a file in the destination already has it. The plan must
// therefore count the names it has given out itself, not just those on disk: a.jpg gets (1) and
// b.jpg gets (2), though neither copy is made.
TEST_F(CliTest, DryRunPrintsPlanAndChangesNothing) {
    Picture("a.jpg", kTaken);
    Picture("b.jpg", kTaken);
    test::WriteFileBytes(dst + "/20120303_140509_AP.jpg", "taken");
    // A legacy camera section would be migrated by a real run.
    WriteSettings("{yyyy}{mm}{dd}_{hh}{nn}{ss}_{mot}.jpg",
                  "[CanonCanon EOS 40D]\nNom=Anna Puig\nMot=AP\n");
    // Taken after the last WriteSettings, so that any difference below is the program's doing.
    const std::string settingsBefore = test::ReadFileBytes(ini);

    const TRun run =
        Cli("process --dry-run --source " + ShellQuote(src) + " --dest " + ShellQuote(dst));
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, src + "/a.jpg -> " + dst + "/20120303_140509_AP(1).jpg\n" + src +
                           "/b.jpg -> " + dst + "/20120303_140509_AP(2).jpg\n");
    EXPECT_THAT(run.err, HasSubstr("Proceso terminado."));
    // The "AP" in the planned names came from the old camera section, so the section was read; it
    // must still be in the settings file, and no table may have been made from it.
    EXPECT_EQ(test::ReadFileBytes(ini), settingsBefore);
    EXPECT_FALSE(fs::exists(table));
    EXPECT_THAT(Listing(dst), ::testing::ElementsAre("20120303_140509_AP.jpg"));
}

TEST_F(CliTest, ProcessPrintsEachCopyAndReportsOnStandardError) {
    WriteTable();
    Picture("a.jpg", kTaken);
    Picture("b.jpg", kTaken);
    TRun run = Cli("process --source " + ShellQuote(src) + " --dest " + ShellQuote(dst));
    EXPECT_EQ(run.status, 0) << run.err;
    // Both pictures have the same capture time: the first takes the plain name, the second gets
    // (1).
    EXPECT_EQ(run.out, src + "/a.jpg -> " + dst + "/20120303_140509_AP.jpg\n" + src + "/b.jpg -> " +
                           dst + "/20120303_140509_AP(1).jpg\n");
    // No progress lines: standard error is not a terminal.
    EXPECT_EQ(run.err, "Proceso terminado.\n2 copiadas (1 con número añadido), 0 acompañantes "
                       "copiados, 0 ya importadas (no copiadas de nuevo), 0 con error\n");
    // The numbered copy comes first in the listing because "(" sorts before ".".
    EXPECT_THAT(Listing(dst),
                ::testing::ElementsAre("20120303_140509_AP(1).jpg", "20120303_140509_AP.jpg"));
    // --quiet: only the report.
    run = Cli("process --quiet --source " + ShellQuote(src) + " --dest " + ShellQuote(dst));
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, "");
    EXPECT_THAT(run.err, HasSubstr("2 copiadas (2 con número añadido), 0 acompañantes"));
    // Without --skip-imported the same pictures are copied again. The plain name is taken by now,
    // so both new copies carry a number, and two files become four.
    EXPECT_EQ(Listing(dst).size(), 4u);
}

TEST_F(CliTest, ProcessErrorEndsWithItsTextAndStatusOne) {
    Picture("a.jpg", kTaken);
    test::WriteFileBytes(src + "/b.jpg", "no picture");
    Picture("c.jpg", kTaken);
    const TRun run = Cli("process --source " + ShellQuote(src) + " --dest " + ShellQuote(dst));
    EXPECT_EQ(run.status, 1);
    // The picture's name, then the error's text, once, in the failures.
    EXPECT_THAT(run.err, ::testing::StartsWith("No se pudieron copiar:\nb.jpg: La imagen no es un "
                                               "JPEG válido (cabecera dañada)\n"));
    EXPECT_THAT(run.err, ::testing::Not(HasSubstr("Proceso terminado.")));
    // Then the counts and what the source still holds.
    EXPECT_THAT(run.err, ::testing::EndsWith("Quedan sin copiar en el origen: 2 archivos (1 con "
                                             "error): c.jpg\nProceso detenido.\n1 copiada (0 con "
                                             "número añadido), 0 acompañantes copiados, 0 ya "
                                             "importadas (no copiadas de nuevo), 1 con error\n"));
    EXPECT_EQ(Listing(dst).size(), 1u);
}

// A destination nothing can be written to: the picture, the folder and the
// reason, in Spanish; the engine's English does not reach the user.
TEST_F(CliTest, UnwritableDestinationIsSaidInSpanish) {
    Picture("a.jpg", kTaken);
    const test::TUnwritableFolder locked(dst);
    // An empty reason means the folder could not be made unwritable; the exact message checked
    // below needs that text.
    if (locked.Reason().empty()) GTEST_SKIP() << "no folder can be made unwritable here";
    const TRun run = Cli("process --source " + ShellQuote(src) + " --dest " + ShellQuote(dst));
    EXPECT_EQ(run.status, 1);
    // Once, before the first picture.
    EXPECT_EQ(run.err,
              "No se puede escribir en la carpeta destino " + dst + ": " + locked.Reason() + "\n");
    EXPECT_THAT(run.err, ::testing::Not(HasSubstr("Cannot")));
}

// A file without a frame or a scan header is refused on every run, naming
// the file; nothing is copied.
TEST_F(CliTest, PictureWithoutImageIsRefusedEveryTime) {
    for (const char* name : {"jpeg-ends-after-exif.jpg", "jpeg-tables-only.jpg",
                             "jpeg-frame-without-scan.jpg", "jpeg-ends-inside-exif.jpg"}) {
        SCOPED_TRACE(name);
        // Starts over so that each file is alone in the source. The destination needs no clearing,
        // as it must stay empty throughout.
        fs::remove_all(src);
        fs::create_directory(src);
        const std::string path = src + "/" + name;
        fs::copy_file(test::DataFile(std::string("regressions/") + name), path);
        // Repeated so that an outcome that changes from one run to the next would show.
        for (int run = 0; run < 8; ++run) {
            const TRun r =
                Cli("process --source " + ShellQuote(src) + " --dest " + ShellQuote(dst));
            EXPECT_EQ(r.status, 1) << r.err;
            EXPECT_THAT(r.err, HasSubstr(name));
            EXPECT_THAT(Listing(dst), IsEmpty());
        }
    }
}

// A camera's picture whose XMP segment's length stops two bytes short of
// the next marker is copied like any other; from those bytes on the copy is
// the source's.
TEST_F(CliTest, PictureWithStrayBytesBetweenSegmentsIsCopied) {
    // The template has no {mot}, so the author given below does not become part of the copy's
    // name.
    WriteSettings("{yyyy}{mm}{dd}_{hh}{nn}{ss}.jpg");
    const std::string source =
        test::ReadFileBytes(test::DataFile("cameras/stray_bytes_after_xmp.jpg"));
    test::WriteFileBytes(src + "/P1.jpg", source);
    const TRun run = Cli("process --author 'Pere Vila' --source " + ShellQuote(src) + " --dest " +
                         ShellQuote(dst));
    ASSERT_EQ(run.status, 0) << run.err;
    const std::string copy = test::ReadFileBytes(dst + "/20171127_010101.jpg");
    // The metadata before this offset is rewritten and may change in length, so the two files are
    // compared from their ends and not at equal offsets.
    const std::string tail = source.substr(9258);
    // Keeps the subtraction below from wrapping round: with a shorter copy the unsigned difference
    // would be huge and substr would throw.
    ASSERT_GT(copy.size(), tail.size());
    EXPECT_EQ(copy.substr(copy.size() - tail.size()), tail);
    TExifData data;
    data.ReadFromJpegFile(dst + "/20171127_010101.jpg");
    // Shows that the author was written into the copy; a plain byte copy would pass the check of
    // the tail too.
    EXPECT_EQ(data.Author(), u"Pere Vila");
}

// A JPEG whose height a DNL marker gives after its scan cannot be checked by
// the decoder: refused, unless every camera file leaves the card; then it is
// copied as it is, with a warning.
TEST_F(CliTest, PictureTheDecoderCannotCheckIsCopiedAsItIsWithAllFiles) {
    WriteSettings("{yyyy}{mm}{dd}_{hh}{nn}{ss}.jpg");
    const std::string source = test::ReadFileBytes(test::DataFile("cameras/height_in_dnl.jpg"));
    test::WriteFileBytes(src + "/P1.jpg", source);
    const std::string folders = " --source " + ShellQuote(src) + " --dest " + ShellQuote(dst);
    // Both runs take the same folders; the only thing that turns the refusal into a copy is
    // --all-files.
    const TRun refused = Cli("process" + folders);
    EXPECT_EQ(refused.status, 1);
    EXPECT_THAT(refused.err, HasSubstr("P1.jpg"));
    EXPECT_THAT(Listing(dst), IsEmpty());
    const TRun copied = Cli("process --all-files --author 'Pere Vila'" + folders);
    ASSERT_EQ(copied.status, 0) << copied.err;
    // The copy equals the source byte for byte although an author was given: the author does not
    // go into a picture copied as it is.
    EXPECT_EQ(test::ReadFileBytes(dst + "/20190607_080910.jpg"), source);
    EXPECT_THAT(copied.err, HasSubstr("P1.jpg: imagen que no se puede comprobar"));
}

#if defined(__SANITIZE_ADDRESS__)
// GCC defines the macro under -fsanitize=address. As a constant, not an #if around the tests, it
// leaves their code compiled in both builds and lets them report themselves as skipped.
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif

// Every hostile file of the regression set, alone in a source folder:
// "show" and "process" end with the system's error or a clean result and
// stay under 64 MB of resident memory.
TEST_F(CliTest, HostileFilesStayWithinTheMemoryBudget) {
    if (kSanitized) GTEST_SKIP() << "sanitizer shadow memory hides the program's own";
    // 64 * 1024 = 65536 KB, in the unit of TMeasuredRun::peakKb.
    constexpr long kBudgetKb = 64L * 1024;
    int files = 0;
    for (const auto& entry : fs::directory_iterator(test::DataFile("regressions"))) {
        if (entry.path().extension() != ".jpg") continue;
        ++files;
        const std::string name = entry.path().filename();
        SCOPED_TRACE(name);
        fs::remove_all(src);
        fs::remove_all(dst);
        fs::create_directory(src);
        fs::create_directory(dst);
        fs::copy_file(entry.path(), src + "/" + name);
        // Lies beside the source and destination folders, not in them, so that the program does
        // not find its own output among the pictures.
        const std::string out = dir / ".out";
        // In both lists element 3 is the command, "show" or "process", which the messages below
        // use to tell the runs apart.
        for (const std::vector<std::string>& args :
             {std::vector<std::string>{LUMBREL_CLI, "--settings", ini, "show", src + "/" + name},
              std::vector<std::string>{LUMBREL_CLI, "--settings", ini, "process", "--source", src,
                                       "--dest", dst}}) {
            const TMeasuredRun run = RunMeasured(args, out);
            const std::string text = test::ReadFileBytes(out);
            // Refusing the file is as good as handling it. What fails is an end by a signal (-1)
            // or a program that could not be started (127).
            EXPECT_TRUE(run.status == 0 || run.status == 1) << args[3] << ": " << text;
            EXPECT_LT(run.peakKb, kBudgetKb) << args[3];
            if (run.status == 1) {
                // A refusal must come with some text; failing silently is not allowed.
                EXPECT_THAT(text, ::testing::Not(IsEmpty())) << args[3];
            }
        }
    }
    // Without this the test would pass without checking anything if the folder lost its files.
    EXPECT_GE(files, 25);
}

// Camera files of every kind, hostile ones among them, alone in a source
// folder: "show" and "process --all-files --sidecars" end cleanly and stay
// under the same 64 MB; a 6 GB movie is only looked at, never read.
TEST_F(CliTest, HostileCameraFilesStayWithinTheMemoryBudget) {
    if (kSanitized) GTEST_SKIP() << "sanitizer shadow memory hides the program's own";
    constexpr long kBudgetKb = 64L * 1024;
    // An ftyp box holds the main brand, a four-byte version and a list of compatible brands, here
    // the same one. Brands are four characters long, hence the spaces in "qt  ".
    const auto ftyp = [](const std::string& brand) {
        return test::Box("ftyp", brand + test::BigEndian32(0) + brand);
    };
    const test::CameraFields fields{"Make", "Model", "2020:01:01 00:00:00", "", ""};
    std::vector<std::pair<std::string, std::string>> files;
    for (const auto& e : fs::directory_iterator(test::DataFile("media")))
        if (e.path().filename() != "NOTICE")
            files.emplace_back(e.path().filename(), test::ReadFileBytes(e.path()));
    files.emplace_back(
        "media-raf-preview-not-jpeg.raf",
        test::ReadFileBytes(test::DataFile("regressions/media-raf-preview-not-jpeg.raf")));
    // A movie header wrapped in 40 moov boxes, one inside the other, tries how deep the reader
    // follows them.
    std::string nested = test::MovieHeader(100);
    for (int i = 0; i < 40; ++i)
        nested = test::Box("moov", nested);
    files.emplace_back("nested.mov", ftyp("qt  ") + nested);
    std::string many;
    // 30000 empty boxes of eight header bytes each are only about 240 KB of file, but a reader
    // that keeps something for each box, or starts over at each, would show it.
    for (int i = 0; i < 30000; ++i)
        many += test::Box("free", "");
    files.emplace_back("many-boxes.mp4", ftyp("isom") + many);
    test::TiffBuilder loop;
    // Tag 0x8769 points to the Exif directory. Its value 8 is the place right after the TIFF
    // header, where the first directory starts, so following the pointer leads back to the same
    // directory.
    loop.Ifd({test::TiffBuilder::Field(0x8769, 4, 1, 8)}, 8);
    files.emplace_back("ifd-loop.cr2", loop.bytes);
    std::string huge = test::TiffRaw(fields);
    // The directory's entry count comes right after the eight-byte TIFF header. Both of its bytes
    // are set, so it reads 65535 in either byte order, far more entries than the file holds.
    huge[8] = '\xFF';
    huge[9] = '\xFF';
    files.emplace_back("huge-count.nef", huge);
    // The meta box claims 0x7FFFFFF0 bytes, almost 2 GB, and 64 follow. Memory taken by the
    // claimed size would break the budget.
    files.emplace_back("box-past-end.heic", ftyp("heic") + test::BigEndian32(0x7FFFFFF0) + "meta" +
                                                std::string(64, 'x'));
    for (const auto& [name, bytes] : files) {
        SCOPED_TRACE(name);
        fs::remove_all(src);
        fs::remove_all(dst);
        fs::create_directory(src);
        fs::create_directory(dst);
        test::WriteFileBytes(src + "/" + name, bytes);
        const std::string out = dir / ".out";
        // With --sidecars an .xmp file is written beside the copy, which is why two files are
        // expected in the destination after these runs.
        for (const std::vector<std::string>& args :
             {std::vector<std::string>{LUMBREL_CLI, "--settings", ini, "show", src + "/" + name},
              std::vector<std::string>{LUMBREL_CLI, "--settings", ini, "process", "--all-files",
                                       "--sidecars", "--source", src, "--dest", dst}}) {
            const TMeasuredRun run = RunMeasured(args, out);
            const std::string text = test::ReadFileBytes(out);
            // Stricter than for the JPEG files above: with --all-files damaged contents are no
            // reason to fail, and "show" must cope with them as well.
            EXPECT_EQ(run.status, 0) << args[3] << ": " << text;
            EXPECT_LT(run.peakKb, kBudgetKb) << args[3];
        }
        // Copied as it came, whatever it holds.
        EXPECT_EQ(test::Listing(dst).size(), 2u) << test::ReadFileBytes(dir / ".out");
    }
    // A 6 GB movie whose header box is at its end (a sparse file).
    const std::string big = src + "/MVI_0001.MOV";
    // A box size of 1 means that the real size follows the type as 64 bits. That size includes the
    // header, 4 + 4 + 8 = 16 bytes, on top of the 6 GB of data.
    const std::string head =
        ftyp("qt  ") + test::BigEndian32(1) + "mdat" + test::BigEndian64((6ULL << 30) + 16);
    test::WriteFileBytes(big, head);
    // Extends the file to the exact end of the mdat box. On a file system with sparse files the
    // gap takes no disk space and reads as zeros.
    ASSERT_EQ(::truncate(big.c_str(), static_cast<off_t>(head.size() + (6ULL << 30))), 0);
    // Movie header times count seconds from 1904; 2082844800 is the distance from there to 1970,
    // so this is Unix time 1700000000.
    const std::string moov = test::Box("moov", test::MovieHeader(1700000000ULL + 2082844800ULL));
    {
        // Opened for appending, because the moov box must start right where mdat ends; writing
        // through WriteFileBytes would mean holding the whole 6 GB.
        const int fd = ::open(big.c_str(), O_WRONLY | O_APPEND);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::write(fd, moov.data(), moov.size()), static_cast<ssize_t>(moov.size()));
        ::close(fd);
    }
    const std::string out = dir / ".out";
    const TMeasuredRun run =
        RunMeasured({LUMBREL_CLI, "--settings", ini, "show", "--json", big}, out);
    EXPECT_EQ(run.status, 0) << test::ReadFileBytes(out);
    EXPECT_LT(run.peakKb, kBudgetKb);
    // The date can only have come from the box after the 6 GB, so the program reached the end of
    // the file while staying within the budget.
    EXPECT_THAT(test::ReadFileBytes(out), HasSubstr("movie_header"));
}

// Every camera sample through the real program, the copies read by exiftool.
TEST_F(CliTest, EndToEndCopiesCarryAuthorCommentAndDate) {
    // Works in two stages. The loop runs each sample twice, with and without a typed author, and
    // notes what its copy should hold; then a single exiftool run reads the whole temporary
    // folder, and each note is compared with its row.
    if (!HaveExiftool()) GTEST_SKIP() << "exiftool is not installed";
    WriteTable();
    // sample is the tag in the folder names and name the picture's file name. authorSet tells that
    // the program had to supply the author; when false, the copy is compared with the source's own
    // tags instead. date is the modification time expected of the copy.
    struct TExpected {
        std::string sample, name, author, comment;
        bool authorSet;
        time_t date;
    };
    std::vector<TExpected> expected;
    // An even second, which a file date with two-second steps keeps as it is.
    const TDateTime sourceTime = EncodeDateTime(2010, 1, 2, 3, 4, 6, 0);
    for (const auto& e : fs::directory_iterator(test::DataFile("samples"))) {
        if (e.path().extension() != ".jpg") continue;
        const std::string name = e.path().filename();
        for (const bool typed : {false, true}) {
            // Gives each run its own pair of folders, such as src-typed-Canon_40D and
            // dst-typed-Canon_40D, so that each destination ends with exactly one copy.
            const std::string tag = (typed ? "typed-" : "table-") + e.path().stem().string();
            const std::string from = dir / ("src-" + tag), to = dir / ("dst-" + tag);
            fs::create_directories(from);
            fs::create_directories(to);
            const std::string sourceFile = fs::path(from) / name;
            fs::copy_file(e.path(), sourceFile);
            // Set after copying, which would otherwise leave the file dated now; samples without a
            // capture time take this date.
            SetFileDate(sourceFile, sourceTime);

            TExifData data;
            data.ReadFromJpegFile(e.path());
            TExpected x{tag, name,  Utf16ToUtf8(data.Author()),
                        "",  false, DateTimeToTimeT(sourceTime)};
            // Must come before the author is filled in below: the note is expected only when the
            // picture itself names no author. A picture without comments gets a text that starts
            // with a space: " Original:" and the name.
            if (x.author.empty()) x.comment = Utf16ToUtf8(data.Comments()) + " Original:" + name;
            // The order of precedence: a typed author, then the picture's own, then the camera
            // table, which is asked only when the other two are missing.
            if (typed) {
                x.author = "Pere Vila";
                x.authorSet = true;
            } else if (x.author.empty() &&
                       data.CameraMake() + data.CameraModel() == "CanonCanon EOS 40D") {
                x.author = "Anna Puig";
                x.authorSet = true;
            }
            // Dated at the capture's second; the source's date when it has none.
            if (data.DateTimeOriginal() >= EncodeDate(1900, 1, 1))
                x.date = DateTimeToTimeT(data.DateTimeOriginal());
            expected.push_back(x);

            const TRun run = Cli("process --source " + ShellQuote(from) + " --dest " +
                                 ShellQuote(to) + (typed ? " --author 'Pere Vila'" : ""));
            ASSERT_EQ(run.status, 0) << name << ": " << run.err;
            // Processing must leave the source as it was, byte for byte.
            EXPECT_EQ(test::ReadFileBytes(sourceFile), test::ReadFileBytes(e.path().string()));
        }
    }
    ASSERT_FALSE(expected.empty());

    // The folder given contains the src- and dst- folders alike, so the sources' own tags are in
    // the same answer and can be compared below. -j asks for JSON and -r goes into subfolders.
    const TRun oracle = RunCommand("exiftool -j -r -charset UTF8 -Artist -XPAuthor -XPComment " +
                                       ShellQuote(dir.Path().string()),
                                   dir);
    const json found = json::parse(oracle.out);
    // exiftool writes a value that looks like a number as a JSON number, so such a value is turned
    // back into text. A missing tag counts as empty.
    auto text = [](const json& o, const char* key) {
        if (!o.contains(key)) return std::string();
        return o[key].is_string() ? o[key].get<std::string>() : o[key].dump();
    };
    for (const TExpected& x : expected) {
        const std::string to = dir / ("dst-" + x.sample);
        const auto copies = Listing(to);
        ASSERT_EQ(copies.size(), 1u) << x.sample;
        const std::string copy = to + "/" + copies[0];
        // exiftool builds SourceFile from the folder it was given, so the full path matches only
        // because both start with the same temporary folder.
        const auto it = std::find_if(found.begin(), found.end(),
                                     [&](const json& o) { return o["SourceFile"] == copy; });
        ASSERT_NE(it, found.end()) << copy;
        if (x.authorSet) {
            // An ASCII author goes into Artist when the picture had one, and
            // into XPAuthor when it had that or no Artist.
            const std::string artist = text(*it, "Artist"), xp = text(*it, "XPAuthor");
            EXPECT_TRUE(xp == x.author || (xp.empty() && artist == x.author))
                << x.sample << ": Artist " << artist << ", XPAuthor " << xp;
            // When Artist is there, it may not still name someone else than XPAuthor does.
            EXPECT_TRUE(artist.empty() || artist == x.author) << x.sample << ": " << artist;
        } else {
            const auto source = std::find_if(found.begin(), found.end(), [&](const json& o) {
                return o["SourceFile"] == dir / ("src-" + x.sample) + "/" + x.name;
            });
            ASSERT_NE(source, found.end());
            // The picture's own author also lands in Artist when it had none.
            const std::string artist = text(*source, "Artist");
            EXPECT_EQ(text(*it, "Artist"), artist.empty() ? text(*source, "XPAuthor") : artist)
                << x.sample;
            EXPECT_EQ(text(*it, "XPAuthor"), text(*source, "XPAuthor")) << x.sample;
        }
        if (!x.comment.empty()) {
            EXPECT_EQ(text(*it, "XPComment"), x.comment) << x.sample;
        }
        // Compared in whole seconds, leaving out any fraction the file system keeps.
        EXPECT_EQ(MTime(copy).tv_sec, x.date) << x.sample;
    }
}

} // namespace

TEST_F(CliTest, ProcessWithoutAnyDestinationIsAnErrorAndCopiesNothing) {
    Picture("a.jpg", kTaken);
    const std::string cliFolder = fs::path(LUMBREL_CLI).parent_path();
    // The listing is compared rather than expected to be empty, since the folder holds at least
    // the program.
    const auto before = Listing(cliFolder);
    // No --dest and no CarpetaDesti saved: never the program's own folder.
    const TRun run = Cli("process --source " + ShellQuote(src));
    EXPECT_EQ(run.status, 1);
    EXPECT_THAT(run.err, HasSubstr("--dest"));
    EXPECT_EQ(Listing(cliFolder), before);
    // A saved destination is used.
    WriteSettings("{yyyy}{mm}{dd}_{hh}{nn}{ss}_{mot}.jpg", "CarpetaDesti=" + dst + "\n");
    const TRun saved = Cli("process --quiet --source " + ShellQuote(src));
    EXPECT_EQ(saved.status, 0) << saved.err;
    EXPECT_EQ(Listing(dst).size(), 1u);
}

TEST_F(CliTest, ForeignIniFileIsRefusedAndLeftUntouched) {
    Picture("a.jpg", kTaken);
    // Has the keys Nom and Mot, like an old camera section. Taken for one, it would be moved into
    // the camera table, which is why the test also checks that no table appears.
    const std::string foreign = "[General]\nNom=x\nMot=y\n[Window]\nwidth=3\n";
    test::WriteFileBytes(ini, foreign);
    for (const std::string& args :
         {"process --source " + ShellQuote(src) + " --dest " + ShellQuote(dst),
          "show " + ShellQuote(src + "/a.jpg")}) {
        const TRun run = Cli(args);
        EXPECT_EQ(run.status, 1) << args;
        EXPECT_THAT(run.err, HasSubstr("no es un archivo de configuración de Lumbrel")) << args;
    }
    EXPECT_EQ(test::ReadFileBytes(ini), foreign);
    EXPECT_FALSE(fs::exists(table));
    EXPECT_THAT(Listing(dst), IsEmpty());
}

TEST_F(CliTest, PlainShowEscapesControlCharacters) {
    const std::string path = Picture("a.jpg", kTaken);
    TExifData data;
    data.ReadFromJpegFile(path);
    // ESC [2J clears a terminal's screen and 0x07 rings its bell, so printed raw a camera's name
    // could act on the user's terminal.
    data.SetCameraModel("EOS\x1b[2J\x07");
    data.MergeIntoJpegFile(path);
    const TRun run = Cli("show " + ShellQuote(path));
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out.find('\x1b'), std::string::npos);
    EXPECT_EQ(run.out.find('\x07'), std::string::npos);
    EXPECT_THAT(run.out, HasSubstr("  modelo:      EOS\\x1B[2J\\x07\n"));
    // JSON keeps the value exact (escaped by JSON itself).
    const TRun js = Cli("show --json " + ShellQuote(path));
    EXPECT_EQ(json::parse(js.out)[0]["model"], "EOS\x1b[2J\x07");
}

// A folder the user may not read is an error, never an empty folder.
TEST_F(CliTest, UnreadableSourceFolderIsAnError) {
    Picture("a.jpg", kTaken);
    std::string runAs;
    // Permission bits do not stop root, so the run would succeed and the test would prove nothing.
    if (geteuid() == 0) {
        // Root reads every folder: run as nobody, who must reach the program
        // and the temp folder.
        if (std::system("command -v setpriv >/dev/null 2>&1") != 0)
            GTEST_SKIP() << "root without setpriv";
        runAs = "setpriv --reuid=65534 --regid=65534 --clear-groups ";
        // All of these need opening to the other user before the source alone is closed again;
        // otherwise the run could fail over a different file.
        for (const std::string& p : {dir.Path().string(), src, dst})
            fs::permissions(p, fs::perms::all);
        fs::permissions(ini, fs::perms::all);
        // Tries the program as that user first, so that a build folder out of its reach gives a
        // skip and not a failure.
        if (RunCommand(runAs + ShellQuote(LUMBREL_CLI) + " --help", dir).status != 0)
            GTEST_SKIP() << "nobody cannot run the program here";
    }
    fs::permissions(src, fs::perms::none);
    const TRun run =
        RunCommand(runAs + ShellQuote(LUMBREL_CLI) + " --settings " + ShellQuote(ini) +
                       " process --source " + ShellQuote(src) + " --dest " + ShellQuote(dst),
                   dir);
    // Restored before the checks, so that the folder can be listed and removed again whatever they
    // find.
    fs::permissions(src, fs::perms::owner_all);
    EXPECT_EQ(run.status, 1) << run.err;
    EXPECT_THAT(run.err, HasSubstr("No se puede leer la carpeta"));
    EXPECT_THAT(Listing(dst), IsEmpty());
}

TEST_F(CliTest, SettingsPathNamesTheFileInUse) {
    // --settings wins, made a full path against the current folder.
    TRun run = RunCommand("cd " + ShellQuote(dir.Path().string()) + " && " +
                              ShellQuote(LUMBREL_CLI) + " --settings sub/../Otro.ini settings-path",
                          dir);
    EXPECT_EQ(run.status, 0) << run.err;
    // The folder "sub" does not exist, and neither does the file: the path is made full and tidied
    // as text.
    EXPECT_EQ(run.out, (dir / "Otro.ini") + "\n");
    // Without it: beside the program, whose build folder is writable.
    run = RunCommand(ShellQuote(LUMBREL_CLI) + " settings-path", dir);
    EXPECT_EQ(run.out, ExtractFilePath(LUMBREL_CLI) + "Lumbrel.ini\n");
    // The help names the file beside the program although Cli passes --settings.
    EXPECT_THAT(Cli("--help").out,
                HasSubstr("Archivo de configuración en uso: " + ExtractFilePath(LUMBREL_CLI)));
    // The command takes no further words and no options of "process"; either is a usage error.
    EXPECT_EQ(Cli("settings-path x").status, 2);
    EXPECT_EQ(Cli("settings-path --dry-run").status, 2);
}

// A FIFO never hangs a run and a folder is never taken for a missing file,
// as settings or as camera table: refused, named, nothing copied.
TEST_F(CliTest, SettingsOrTableThatIsAFifoOrAFolderIsRefused) {
    Picture("a.jpg", kTaken);
    // Opening a FIFO for reading blocks until somebody opens it for writing, and nobody does here.
    // The program has to look at the kind of file first.
    ASSERT_EQ(mkfifo((dir / "fifo").c_str(), 0600), 0);
    fs::create_directory(dir / "folder");
    // Used in place of Cli because the settings path varies and a time limit is needed.
    const auto run = [&](const std::string& settings, const std::string& args) {
        // A hang ends after 30 s with status 124, failing the test.
        return RunCommand("timeout 30 " + ShellQuote(LUMBREL_CLI) + " --settings " +
                              ShellQuote(settings) + " " + args,
                          dir);
    };
    const std::string process =
        "process --quiet --source " + ShellQuote(src) + " --dest " + ShellQuote(dst);
    const std::string show = "show " + ShellQuote(src + "/a.jpg");
    for (const std::string name : {"fifo", "folder"}) {
        SCOPED_TRACE(name);
        const std::string reason = name == "fifo" ? "No es un archivo normal." : "es una carpeta";
        for (const std::string& args : {process, show}) {
            const TRun asSettings = run(dir / name, args);
            EXPECT_EQ(asSettings.status, 1) << args;
            EXPECT_THAT(asSettings.err, HasSubstr("No se puede abrir el archivo \"" + dir / name +
                                                  "\": " + reason));
        }
        // A relative name, taken from the settings file's folder.
        test::WriteCliSettings(ini, "{yyyy}{mm}{dd}_{hh}{nn}{ss}_{mot}.jpg", name);
        // The dry run is among them because planning names needs the table too.
        for (const std::string& args : {process, process + " --dry-run", show}) {
            const TRun asTable = run(ini, args);
            EXPECT_EQ(asTable.status, 1) << args;
            EXPECT_THAT(asTable.err, HasSubstr("No se puede abrir el archivo \"" + dir / name +
                                               "\": " + reason));
        }
    }
    EXPECT_THAT(Listing(dst), IsEmpty());
    // The FIFO must still be one: saving settings or a table over it would have left a normal
    // file.
    EXPECT_EQ(fs::status(dir / "fifo").type(), fs::file_type::fifo);
}

// A saved folder longer than an INI value may be is never used cut: its
// first 2047 bytes name an existing folder, where the copies would go.
TEST_F(CliTest, SavedFolderTooLongToReadWholeIsRefused) {
    Picture("a.jpg", kTaken);
    // The long folder lies below dst, and its first 2047 bytes are themselves an existing folder.
    // A value cut at the limit would therefore work without any error, just in the wrong place.
    const std::string cut = test::PathOfLength(dst, 2047);
    const std::string longDest = cut + "/0123456789"; // 2058 bytes
    ASSERT_TRUE(fs::create_directories(longDest));
    WriteSettings("{yyyy}{mm}{dd}_{hh}{nn}{ss}_{mot}.jpg",
                  "CarpetaDesti=" + longDest + "\nCarpetaOrigen=" + src + "\n");
    const TRun run = Cli("process --quiet");
    EXPECT_EQ(run.status, 1);
    EXPECT_THAT(run.err, HasSubstr("La carpeta destino guardada en \"" + ini +
                                   "\" tiene más de 2047 bytes y no se usa cortada; "
                                   "indíquela con --dest."));
    // Holds nothing but the subfolder made above, so no copy went to the cut path.
    EXPECT_EQ(Listing(cut), std::vector<std::string>{"0123456789"});
    // The same for the source; a folder given on the command line is used.
    WriteSettings("{yyyy}{mm}{dd}_{hh}{nn}{ss}_{mot}.jpg",
                  "CarpetaOrigen=" + longDest + "\nCarpetaDesti=" + longDest + "\n");
    // The destination comes from the command line, which leaves the saved source as the only value
    // that is too long.
    const TRun source = Cli("process --quiet --dest " + ShellQuote(longDest));
    EXPECT_EQ(source.status, 1);
    EXPECT_THAT(source.err, HasSubstr("La carpeta origen guardada"));
    EXPECT_THAT(source.err, HasSubstr("indíquela con --source."));
    const TRun given =
        Cli("process --quiet --source " + ShellQuote(src) + " --dest " + ShellQuote(longDest));
    // The same overlong values are still saved, but are not needed once both folders are given. A
    // path of 2058 bytes itself is no obstacle.
    EXPECT_EQ(given.status, 0) << given.err;
    EXPECT_EQ(Listing(longDest).size(), 1u);
    EXPECT_EQ(Listing(cut), std::vector<std::string>{"0123456789"});
    // The backup folder too: never skipped without a word.
    const std::string longBackup = test::PathOfLength(dir / "copia", 2047) + "/0123456789";
    ASSERT_TRUE(fs::create_directories(longBackup));
    WriteSettings("{yyyy}{mm}{dd}_{hh}{nn}{ss}_{mot}.jpg",
                  "CarpetaOrigen=" + src + "\nCarpetaDesti=" + dst +
                      "\nCarpetaCopia=" + longBackup + "\n");
    const TRun backup = Cli("process --quiet");
    EXPECT_EQ(backup.status, 1);
    // The whole text is compared: the run ends before any picture is copied, without a report.
    EXPECT_EQ(backup.err, "La carpeta de copia guardada en \"" + ini +
                              "\" tiene más de 2047 bytes y no se usa cortada; indíquela con "
                              "--backup.\n");
    EXPECT_EQ(Listing(dst).size(), 1u); // the long path's first folder: nothing copied
    const TRun givenBackup = Cli("process --quiet --backup " + ShellQuote(longBackup));
    EXPECT_EQ(givenBackup.status, 0) << givenBackup.err;
    EXPECT_EQ(Listing(longBackup).size(), 1u);
}

namespace {

TEST_F(CliTest, AllFilesCopiesAVideoAndShowTellsWhatItIs) {
    // The movie header's UTC time names the copy in local time.
    const test::TEnvVar zone("TZ", "UTC");
    // The template ends in .jpg, but a copied video keeps its own extension: 20210605_102030.MP4.
    WriteSettings("{yyyy}{mm}{dd}_{hh}{nn}{ss}.jpg");
    fs::copy_file(test::DataFile("media/video.mp4"), src + "/MVI_0001.MP4");
    const TRun off = Cli("process --source " + ShellQuote(src) + " --dest " + ShellQuote(dst));
    // A video left behind is no error: the status stays 0, and the report names the file so that
    // the user knows it is still on the card.
    EXPECT_EQ(off.status, 0) << off.err;
    EXPECT_NE(off.err.find("Quedan sin copiar en el origen: 1 archivo: MVI_0001.MP4"),
              std::string::npos)
        << off.err;
    const TRun on = Cli("process --all-files --sidecars --author 'Pere Vila' --source " +
                        ShellQuote(src) + " --dest " + ShellQuote(dst));
    EXPECT_EQ(on.status, 0) << on.err;
    EXPECT_NE(on.err.find("1 copiada (0 con número añadido, 1 archivo de la cámara copiado tal "
                          "cual)"),
              std::string::npos)
        << on.err;
    // The video itself is untouched. The author goes into the sidecar, named after the full name
    // of the copy, .MP4 included.
    EXPECT_EQ(test::ReadFileBytes(dst + "/20210605_102030.MP4"),
              test::ReadFileBytes(src + "/MVI_0001.MP4"));
    EXPECT_NE(test::ReadFileBytes(dst + "/20210605_102030.MP4.xmp").find("Pere Vila"),
              std::string::npos);
    // "show" needs no --all-files to describe a video, and gives the name that the run above
    // really used.
    const TRun show = Cli("show --json " + ShellQuote(src + "/MVI_0001.MP4"));
    EXPECT_EQ(show.status, 0) << show.err;
    const json row = json::parse(show.out)[0];
    EXPECT_EQ(row["kind"], "vídeo");
    EXPECT_EQ(row["capture_source"], "movie_header");
    EXPECT_EQ(row["target"], "20210605_102030.MP4");
}

} // namespace

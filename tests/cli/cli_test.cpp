// lumbrel-cli run as a program: its output, exit statuses and the copies it
// makes, checked with exiftool where it is installed.
#include "metadata/exifdata.h"
#include "organizer/cameratable.h"
#include "platform/datetime.h"
#include "platform/filedates.h"
#include "platform/files.h"
#include "platform/unicode.h"
#include "support/test_support.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <filesystem>
#include <set>
#include <sys/stat.h>
#include <sys/wait.h>

using namespace lumbrel;
namespace fs = std::filesystem;
using nlohmann::json;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

namespace {

std::string Quote(const std::string& s) {
    std::string q = "'";
    for (char c : s)
        q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

struct TRun {
    int status;
    std::string out, err;
};

TRun RunCommand(const std::string& command, const test::TempDir& dir) {
    const std::string out = dir / ".out", err = dir / ".err";
    const int r = std::system((command + " >" + Quote(out) + " 2>" + Quote(err)).c_str());
    TRun run{WIFEXITED(r) ? WEXITSTATUS(r) : -1, test::ReadFileBytes(out),
             test::ReadFileBytes(err)};
    fs::remove(out);
    fs::remove(err);
    return run;
}

bool HaveExiftool() {
    return std::system("exiftool -ver >/dev/null 2>&1") == 0;
}

std::vector<std::string> Listing(const std::string& folder) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(folder))
        names.push_back(e.path().filename());
    std::sort(names.begin(), names.end());
    return names;
}

time_t MTime(const std::string& path) {
    struct stat st {};
    EXPECT_EQ(stat(path.c_str(), &st), 0) << path;
    return st.st_mtime;
}

class CliTest : public ::testing::Test {
protected:
    void SetUp() override {
        fs::create_directory(src);
        fs::create_directory(dst);
        WriteSettings("{yyyy}{mm}{dd}_{hh}{nn}{ss}_{mot}.jpg");
    }
    void WriteSettings(const std::string& tmpl, const std::string& extra = "") {
        test::WriteFileBytes(ini, "[opcions]\nArxius_a_buscar=*.jpg\nnom_a_gravar=" + tmpl +
                                      "\nAutors=" + table + "\n" + extra);
    }
    void WriteTable() { WriteCameraFile(table, {{"CanonCanon EOS 40D", "Anna Puig", "AP"}}); }
    // A copy of the sample with the given capture time (0: none).
    std::string Picture(const std::string& name, TDateTime taken) {
        const std::string path = src + "/" + name;
        fs::copy_file(test::DataFile("samples/Canon_40D.jpg"), path);
        TExifData data;
        data.ReadFromJpegFile(path);
        data.SetDateTimeOriginal(taken);
        data.MergeIntoJpegFile(path);
        return path;
    }
    TRun Cli(const std::string& args) {
        return RunCommand(Quote(LUMBREL_CLI) + " --settings " + Quote(ini) + " " + args, dir);
    }

    test::TempDir dir;
    std::string src = dir / "src", dst = dir / "dst", ini = dir / "Lumbrel.ini",
                table = dir / "Cams.zzz";
};

const TDateTime kTaken = EncodeDateTime(2012, 3, 3, 14, 5, 9, 0);

TEST_F(CliTest, ShowJsonHasExactlyTheKeysAndFailsForAnUnreadableFile) {
    WriteTable();
    const std::string good = Picture("a.jpg", kTaken);
    const std::string undated = Picture("b.jpg", 0);
    SetFileDate(undated, EncodeDateTime(2011, 5, 6, 7, 8, 9, 0));
    test::WriteFileBytes(src + "/c.jpg", "no picture");

    TRun run =
        Cli("show --json " + Quote(good) + " " + Quote(undated) + " " + Quote(src + "/c.jpg"));
    EXPECT_EQ(run.status, 1) << run.err;
    const json all = json::parse(run.out);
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
    EXPECT_EQ(all[0]["target"], "20120303_140509_AP.jpg");
    EXPECT_EQ(all[1]["capture"], "2011-05-06T07:08:08.000");
    EXPECT_EQ(all[1]["capture_source"], "file");
    keys.clear();
    for (const auto& [k, v] : all[2].items())
        keys.insert(k);
    EXPECT_EQ(keys, (std::set<std::string>{"file", "error"}));
    EXPECT_EQ(all[2]["error"], "JPEG header is not valid");

    run = Cli("show --json --author 'Pere Vila' " + Quote(good));
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(json::parse(run.out)[0]["target"], "20120303_140509_Pere.jpg");
    // Looking changes nothing.
    EXPECT_THAT(Listing(src), ::testing::ElementsAre("a.jpg", "b.jpg", "c.jpg"));
}

TEST_F(CliTest, ShowPrintsPlainText) {
    const TRun run = Cli("show " + Quote(Picture("a.jpg", kTaken)));
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_THAT(run.out, HasSubstr("  make:      Canon\n"));
    EXPECT_THAT(run.out, HasSubstr("  capture:   2012-03-03T14:05:09.000 (exif)\n"));
    EXPECT_THAT(run.out, HasSubstr("  target:    20120303_140509_.jpg\n"));
}

TEST_F(CliTest, BadArgumentsGiveUsageAndStatusTwo) {
    for (const char* args : {"", "frobnicate", "show", "show --bogus x.jpg", "process extra",
                             "process --dest", "show --dry-run x.jpg", "process --json"}) {
        const TRun run = Cli(args);
        EXPECT_EQ(run.status, 2) << args;
        EXPECT_THAT(run.err, HasSubstr("Usage:")) << args;
    }
    const TRun help = Cli("--help");
    EXPECT_EQ(help.status, 0);
    for (const char* word : {"show", "process", "--json", "--author", "--keep-author", "--source",
                             "--dest", "--dry-run", "--settings"})
        EXPECT_THAT(help.out, HasSubstr(word));
}

TEST_F(CliTest, ProcessNeedsExistingFoldersAndNeverFallsBackToTheRoot) {
    Picture("a.jpg", kTaken);
    TRun run = Cli("process --source " + Quote(dir / "missing") + " --dest " + Quote(dst));
    EXPECT_EQ(run.status, 1);
    EXPECT_THAT(run.err, HasSubstr("missing"));
    // An empty folder in the settings names no folder either.
    WriteSettings("{mot}", "CarpetaOrigen=\n");
    run = Cli("process --dest " + Quote(dst));
    EXPECT_EQ(run.status, 1);
    EXPECT_THAT(Listing(dst), IsEmpty());
}

TEST_F(CliTest, DryRunPrintsPlanAndChangesNothing) {
    Picture("a.jpg", kTaken);
    Picture("b.jpg", kTaken);
    test::WriteFileBytes(dst + "/20120303_140509_AP.jpg", "taken");
    // A legacy camera section would be migrated by a real run.
    WriteSettings("{yyyy}{mm}{dd}_{hh}{nn}{ss}_{mot}.jpg",
                  "[CanonCanon EOS 40D]\nNom=Anna Puig\nMot=AP\n");
    const std::string settingsBefore = test::ReadFileBytes(ini);

    const TRun run = Cli("process --dry-run --source " + Quote(src) + " --dest " + Quote(dst));
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, src + "/a.jpg -> " + dst + "/20120303_140509_AP(1).jpg\n" + src +
                           "/b.jpg -> " + dst + "/20120303_140509_AP(2).jpg\n");
    EXPECT_THAT(run.err, HasSubstr("Proceso terminado."));
    EXPECT_EQ(test::ReadFileBytes(ini), settingsBefore);
    EXPECT_FALSE(fs::exists(table));
    EXPECT_THAT(Listing(dst), ::testing::ElementsAre("20120303_140509_AP.jpg"));
}

TEST_F(CliTest, ProcessCopiesAndReportsOnStandardError) {
    WriteTable();
    Picture("a.jpg", kTaken);
    Picture("b.jpg", kTaken);
    const TRun run = Cli("process --source " + Quote(src) + " --dest " + Quote(dst));
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, "Procesando 1 de 2 imágenes\nProcesando 2 de 2 imágenes\n"
                       "Proceso terminado.\n2 copiadas, 0 omitidas\n");
    EXPECT_THAT(Listing(dst),
                ::testing::ElementsAre("20120303_140509_AP(1).jpg", "20120303_140509_AP.jpg"));
}

TEST_F(CliTest, ProcessErrorEndsWithItsTextAndStatusOne) {
    Picture("a.jpg", kTaken);
    test::WriteFileBytes(src + "/b.jpg", "no picture");
    Picture("c.jpg", kTaken);
    const TRun run = Cli("process --source " + Quote(src) + " --dest " + Quote(dst));
    EXPECT_EQ(run.status, 1);
    EXPECT_THAT(run.err, HasSubstr("JPEG header is not valid"));
    EXPECT_THAT(run.err, ::testing::Not(HasSubstr("Proceso terminado.")));
    EXPECT_EQ(Listing(dst).size(), 1u);
}

// Every camera sample through the real program, the copies read by exiftool.
TEST_F(CliTest, EndToEndCopiesCarryAuthorCommentAndDate) {
    if (!HaveExiftool()) GTEST_SKIP() << "exiftool is not installed";
    WriteTable();
    struct TExpected {
        std::string sample, name, author, comment;
        bool authorSet;
        time_t date;
    };
    std::vector<TExpected> expected;
    const TDateTime sourceTime = EncodeDateTime(2010, 1, 2, 3, 4, 6, 0);
    for (const auto& e : fs::directory_iterator(test::DataFile("samples"))) {
        if (e.path().extension() != ".jpg") continue;
        const std::string name = e.path().filename();
        for (const bool typed : {false, true}) {
            const std::string tag = (typed ? "typed-" : "table-") + e.path().stem().string();
            const std::string from = dir / ("src-" + tag), to = dir / ("dst-" + tag);
            fs::create_directories(from);
            fs::create_directories(to);
            fs::copy_file(e.path(), from + "/" + name);
            SetFileDate(from + "/" + name, sourceTime);

            TExifData data;
            data.ReadFromJpegFile(e.path());
            TExpected x{tag, name,  Utf16ToUtf8(data.Author()),
                        "",  false, DateTimeToTimeT(sourceTime)};
            if (x.author.empty()) x.comment = Utf16ToUtf8(data.Comments()) + " Original:" + name;
            if (typed) {
                x.author = "Pere Vila";
                x.authorSet = true;
            } else if (x.author.empty() &&
                       data.CameraMake() + data.CameraModel() == "CanonCanon EOS 40D") {
                x.author = "Anna Puig";
                x.authorSet = true;
            }
            TDateTime packed;
            if (TryPackFileDate(data.DateTimeOriginal(), packed)) x.date = DateTimeToTimeT(packed);
            expected.push_back(x);

            const TRun run = Cli("process --source " + Quote(from) + " --dest " + Quote(to) +
                                 (typed ? " --author 'Pere Vila'" : ""));
            ASSERT_EQ(run.status, 0) << name << ": " << run.err;
            EXPECT_EQ(test::ReadFileBytes(from + "/" + name),
                      test::ReadFileBytes(e.path().string()));
        }
    }
    ASSERT_FALSE(expected.empty());

    const TRun oracle = RunCommand("exiftool -j -r -charset UTF8 -Artist -XPAuthor -XPComment " +
                                       Quote(dir.Path().string()),
                                   dir);
    const json found = json::parse(oracle.out);
    auto text = [](const json& o, const char* key) {
        if (!o.contains(key)) return std::string();
        return o[key].is_string() ? o[key].get<std::string>() : o[key].dump();
    };
    for (const TExpected& x : expected) {
        const std::string to = dir / ("dst-" + x.sample);
        const auto copies = Listing(to);
        ASSERT_EQ(copies.size(), 1u) << x.sample;
        const std::string copy = to + "/" + copies[0];
        const auto it = std::find_if(found.begin(), found.end(),
                                     [&](const json& o) { return o["SourceFile"] == copy; });
        ASSERT_NE(it, found.end()) << copy;
        if (x.authorSet) {
            // An ASCII author goes into Artist when the picture had one, and
            // into XPAuthor when it had that or no Artist.
            const std::string artist = text(*it, "Artist"), xp = text(*it, "XPAuthor");
            EXPECT_TRUE(xp == x.author || (xp.empty() && artist == x.author))
                << x.sample << ": Artist " << artist << ", XPAuthor " << xp;
            EXPECT_TRUE(artist.empty() || artist == x.author) << x.sample << ": " << artist;
        } else {
            const auto source = std::find_if(found.begin(), found.end(), [&](const json& o) {
                return o["SourceFile"] == dir / ("src-" + x.sample) + "/" + x.name;
            });
            ASSERT_NE(source, found.end());
            EXPECT_EQ(text(*it, "Artist"), text(*source, "Artist")) << x.sample;
            EXPECT_EQ(text(*it, "XPAuthor"), text(*source, "XPAuthor")) << x.sample;
        }
        if (!x.comment.empty()) {
            EXPECT_EQ(text(*it, "XPComment"), x.comment) << x.sample;
        }
        EXPECT_EQ(MTime(copy), x.date) << x.sample;
    }
}

} // namespace

TEST_F(CliTest, SettingsPathNamesTheFileInUse) {
    // --settings wins, made a full path against the current folder.
    TRun run = RunCommand("cd " + Quote(dir.Path().string()) + " && " + Quote(LUMBREL_CLI) +
                              " --settings sub/../Otro.ini settings-path",
                          dir);
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, (dir / "Otro.ini") + "\n");
    // Without it: beside the program, whose build folder is writable.
    run = RunCommand(Quote(LUMBREL_CLI) + " settings-path", dir);
    EXPECT_EQ(run.out, ExtractFilePath(LUMBREL_CLI) + "Lumbrel.ini\n");
    EXPECT_THAT(Cli("--help").out,
                HasSubstr("Settings file in use: " + ExtractFilePath(LUMBREL_CLI)));
    EXPECT_EQ(Cli("settings-path x").status, 2);
    EXPECT_EQ(Cli("settings-path --dry-run").status, 2);
}

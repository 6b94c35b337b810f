#include "platform/exceptions.h"
#include "platform/inifile.h"
#include "support/folder_helpers.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <ctime>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace lumbrel;
namespace fs = std::filesystem;

namespace {
// Makes every write of more than a few bytes fail, even for root.
class TFileSizeLimit {
public:
    explicit TFileSizeLimit(rlim_t bytes) {
        getrlimit(RLIMIT_FSIZE, &old_);
        oldHandler_ = std::signal(SIGXFSZ, SIG_IGN);
        rlimit lim = old_;
        lim.rlim_cur = bytes;
        setrlimit(RLIMIT_FSIZE, &lim);
    }
    ~TFileSizeLimit() {
        setrlimit(RLIMIT_FSIZE, &old_);
        std::signal(SIGXFSZ, oldHandler_);
    }

private:
    rlimit old_{};
    void (*oldHandler_)(int) = nullptr;
};

void ExpectUnableToWrite(const std::function<void()>& write, const std::string& path) {
    try {
        write();
        FAIL() << "no error";
    } catch (const EIniFileException& e) {
        EXPECT_EQ(e.Message(), "Unable to write to " + path);
    }
}
} // namespace

TEST(IniFile, MissingFileSectionOrKeyReadsDefault) {
    test::TempDir dir;
    TIniFile ini(dir / "none.ini");
    EXPECT_EQ(ini.ReadString("opcions", "Autors", "Cams.zzz"), "Cams.zzz");
    EXPECT_TRUE(ini.ReadSections().empty());
    test::WriteFileBytes(dir / "a.ini", "[opcions]\nAutors=x\n");
    TIniFile a(dir / "a.ini");
    EXPECT_EQ(a.ReadString("other", "Autors", "d"), "d");
    EXPECT_EQ(a.ReadString("opcions", "Nom", "d"), "d");
    // A path through a file names nothing either.
    EXPECT_EQ(TIniFile(dir / "a.ini/x.ini").ReadString("opcions", "Autors", "d"), "d");
}

// A FIFO would block the open (and the read) for ever; a folder would pass
// for a missing file and every key for its default. Both are refused, named.
TEST(IniFile, ANonRegularFileIsRefusedNeverWaitedOn) {
    test::TempDir dir;
    ASSERT_EQ(mkfifo((dir / "fifo.ini").c_str(), 0600), 0);
    fs::create_directory(dir / "folder.ini");
    const struct {
        std::string path, reason;
    } cases[] = {{dir / "fifo.ini", "It is not a regular file."},
                 {dir / "folder.ini", "Is a directory"},
                 {"/dev/null", "It is not a regular file."}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        TIniFile ini(c.path);
        for (const std::function<void()>& read :
             {std::function<void()>([&] { ini.ReadString("opcions", "Autors", "d"); }),
              std::function<void()>([&] { ini.ReadSections(); })}) {
            try {
                read();
                ADD_FAILURE() << "no error";
            } catch (const EFOpenError& e) {
                EXPECT_EQ(e.Message(), "Cannot open file \"" + c.path + "\". " + c.reason);
            }
        }
        ExpectUnableToWrite([&] { ini.WriteString("opcions", "Autors", "x"); }, c.path);
    }
    EXPECT_EQ(fs::status(dir / "fifo.ini").type(), fs::file_type::fifo);
}

// A settings file is a few lines: a huge one is refused unread rather than
// read and split at length.
TEST(IniFile, AFileLargerThan16MBIsRefused) {
    test::TempDir dir;
    const std::string path = dir / "big.ini";
    test::WriteFileBytes(path, "[opcions]\nAutors=x\n");
    ASSERT_EQ(truncate(path.c_str(), TIniFile::MaxFileSize), 0);
    EXPECT_EQ(TIniFile(path).ReadString("opcions", "Autors", "d"), "x");
    ASSERT_EQ(truncate(path.c_str(), TIniFile::MaxFileSize + 1), 0);
    try {
        TIniFile(path).ReadString("opcions", "Autors", "d");
        FAIL() << "no error";
    } catch (const EFOpenError& e) {
        EXPECT_EQ(e.Message(), "Cannot open file \"" + path +
                                   "\". It is larger than 16 MB, too large for a settings file.");
    }
}

// Many reads of one file parse it once; a change of the file is seen at the
// next read, even one that keeps the size.
TEST(IniFile, AChangedFileIsReadAgain) {
    test::TempDir dir;
    const std::string path = dir / "a.ini";
    test::WriteFileBytes(path, "[opcions]\nAutors=1\n");
    TIniFile ini(path);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(ini.ReadString("opcions", "Autors", "d"), "1");
    test::WriteFileBytes(path, "[opcions]\nAutors=22\n");
    EXPECT_EQ(ini.ReadString("opcions", "Autors", "d"), "22");
    ini.WriteString("opcions", "Autors", "3");
    EXPECT_EQ(ini.ReadString("opcions", "Autors", "d"), "3");
    // Another file of the same content and size is another file.
    test::WriteFileBytes(dir / "b.ini", "[opcions]\nAutors=4\n");
    EXPECT_EQ(TIniFile(dir / "b.ini").ReadString("opcions", "Autors", "d"), "4");
    EXPECT_EQ(ini.ReadString("opcions", "Autors", "d"), "3");
}

// Many sections are found by name, not by a walk per lookup.
TEST(IniFile, ManySectionsAreFoundAndErasedInOneWrite) {
    test::TempDir dir;
    const std::string path = dir / "a.ini";
    std::string text = "[opcions]\nk=v\n";
    for (int i = 0; i < 20000; ++i)
        text += "[Cam" + std::to_string(i) + "]\nNom=N" + std::to_string(i) + "\n";
    test::WriteFileBytes(path, text);
    TIniFile ini(path);
    EXPECT_EQ(ini.ReadSections().size(), 20001u);
    for (int i = 0; i < 20000; i += 997)
        EXPECT_EQ(ini.ReadString("CAM" + std::to_string(i), "nom", ""), "N" + std::to_string(i));
    std::vector<std::string> erase;
    erase.reserve(20001);
    for (int i = 0; i < 20000; ++i)
        erase.push_back("cam" + std::to_string(i));
    erase.push_back("none");
    ini.EraseSections(erase);
    EXPECT_EQ(test::ReadFileBytes(path), "[opcions]\nk=v\n");
    // A name given twice erases two sections of that name, as two erasures would.
    test::WriteFileBytes(path, "[a]\nk=1\n[b]\n[A]\nk=2\n[a]\n");
    ini.EraseSections({"a", "A", "b"});
    EXPECT_EQ(test::ReadFileBytes(path), "[a]\n");
}

TEST(IniFile, NamesMatchWithoutCaseAndBlanksAreIgnored) {
    test::TempDir dir;
    test::WriteFileBytes(dir / "a.ini", "\xEF\xBB\xBF[ Opcions ]\r\n"
                                        "; a comment=not a key\r\n"
                                        "  CarpetaDesti  =  /fotos/dest  \r\n"
                                        "carpetadesti=second\r\n"
                                        "quoted=\"  q  \"\r\n"
                                        "single='s'\r\n"
                                        "empty=\r\n"
                                        "[opcions]\r\n"
                                        "Autors=from the second section\r\n");
    TIniFile ini(dir / "a.ini");
    EXPECT_EQ(ini.ReadString("opcions", "carpetadesti", "d"), "/fotos/dest");
    EXPECT_EQ(ini.ReadString("OPCIONS", "QUOTED", "d"), "  q  ");
    EXPECT_EQ(ini.ReadString("opcions", "single", "d"), "s");
    EXPECT_EQ(ini.ReadString("opcions", "empty", "d"), "");
    EXPECT_EQ(ini.ReadString("opcions", "; a comment", "d"), "d");
    // The first section of a name wins.
    EXPECT_EQ(ini.ReadString("opcions", "Autors", "d"), "d");
}

// A value cut to the limit would be another value (a folder's parent): it
// is refused whole, read or written; only fields cut shorter anyway take it cut.
TEST(IniFile, AValueLongerThan2047BytesIsRefusedNotCut) {
    test::TempDir dir;
    test::WriteFileBytes(dir / "a.ini", "[s]\nk=" + std::string(3000, 'x') +
                                            "\nm=" + std::string(2046, 'x') + "ñ\n" + "q=\"" +
                                            std::string(2047, 'q') + "\"\n");
    TIniFile ini(dir / "a.ini");
    for (const char* key : {"k", "m"}) {
        SCOPED_TRACE(key);
        try {
            ini.ReadString("s", key, "");
            ADD_FAILURE() << "no error";
        } catch (const EIniValueTooLong& e) {
            EXPECT_EQ(std::string(e.what()),
                      dir / "a.ini" + ": The value of " + key +
                          " in [s] is longer than 2047 bytes; it is not used cut.");
        }
    }
    EXPECT_EQ(ini.ReadString("s", "q", ""), std::string(2047, 'q'));
    EXPECT_EQ(ini.ReadStringCut("s", "k", ""), std::string(2047, 'x'));
    // A two-byte character that would end past the limit is left out whole.
    EXPECT_EQ(ini.ReadStringCut("s", "m", ""), std::string(2046, 'x'));

    const std::string before = test::ReadFileBytes(dir / "a.ini");
    EXPECT_THROW(ini.WriteString("s", "n", std::string(2048, 'y')), EIniValueTooLong);
    EXPECT_EQ(test::ReadFileBytes(dir / "a.ini"), before);
    // The longest value that reads back whole, quoted or not.
    for (const std::string& value : {std::string(2047, 'y'), " " + std::string(2046, 'y')}) {
        ini.WriteString("s", "n", value);
        EXPECT_EQ(ini.ReadString("s", "n", ""), value);
    }
}

TEST(IniFile, WriteCreatesFileSectionAndKey) {
    test::TempDir dir;
    TIniFile ini(dir / "new.ini");
    ini.WriteString("opcions", "carpetadesti", "/a");
    EXPECT_EQ(test::ReadFileBytes(dir / "new.ini"), "[opcions]\ncarpetadesti=/a\n");
    ini.WriteString("opcions", "CarpetaOrigen", "/b");
    ini.WriteString("Canon", "Nom", "Pere");
    EXPECT_EQ(test::ReadFileBytes(dir / "new.ini"),
              "[opcions]\ncarpetadesti=/a\nCarpetaOrigen=/b\n\n[Canon]\nNom=Pere\n");
    EXPECT_EQ(ini.ReadString("opcions", "CarpetaDesti", ""), "/a");
}

TEST(IniFile, WriteRewritesOnlyThatLine) {
    test::TempDir dir;
    const std::string before = "; settings\r\n[opcions]\r\nCarpetaDesti = /old\r\n"
                               "Arxius_a_buscar=*.jpg\r\n\r\n[ffff]\r\nx=1";
    test::WriteFileBytes(dir / "a.ini", before);
    TIniFile ini(dir / "a.ini");
    ini.WriteString("OPCIONS", "carpetadesti", "/new");
    EXPECT_EQ(test::ReadFileBytes(dir / "a.ini"),
              "; settings\r\n[opcions]\r\nCarpetaDesti =/new\r\n"
              "Arxius_a_buscar=*.jpg\r\n\r\n[ffff]\r\nx=1");
    // A new key goes after the section's last key, before its blank lines.
    ini.WriteString("opcions", "nom_a_gravar", "{mot}.jpg");
    ini.WriteString("ffff", "y", "2");
    EXPECT_EQ(test::ReadFileBytes(dir / "a.ini"),
              "; settings\r\n[opcions]\r\nCarpetaDesti =/new\r\n"
              "Arxius_a_buscar=*.jpg\r\nnom_a_gravar={mot}.jpg\r\n\r\n[ffff]\r\nx=1\r\ny=2\r\n");
}

TEST(IniFile, SectionsListedInFileOrderAndErased) {
    test::TempDir dir;
    test::WriteFileBytes(dir / "a.ini", "[opcions]\na=1\n[CanonCanon EOS 5D]\nNom=A\n\n"
                                        "[ffff]\n[NIKON]\nMot=B\n");
    TIniFile ini(dir / "a.ini");
    EXPECT_EQ(ini.ReadSections(),
              (std::vector<std::string>{"opcions", "CanonCanon EOS 5D", "ffff", "NIKON"}));
    ini.EraseSection("canoncanon eos 5d");
    ini.EraseSection("nikon");
    ini.EraseSection("absent");
    EXPECT_EQ(test::ReadFileBytes(dir / "a.ini"), "[opcions]\na=1\n[ffff]\n");
    TIniFile(dir / "missing.ini").EraseSection("x");
    EXPECT_FALSE(fs::exists(dir / "missing.ini"));
}

TEST(IniFile, WriteKeepsPermissionsAndLinksAndLeavesNoTempFile) {
    test::TempDir dir;
    test::WriteFileBytes(dir / "real.ini", "[s]\nk=1\n");
    chmod((dir / "real.ini").c_str(), 0640);
    fs::create_symlink("real.ini", dir / "link.ini");
    TIniFile(dir / "link.ini").WriteString("s", "k", "2");
    EXPECT_TRUE(fs::is_symlink(dir / "link.ini"));
    EXPECT_EQ(test::ReadFileBytes(dir / "real.ini"), "[s]\nk=2\n");
    struct stat st;
    ASSERT_EQ(stat((dir / "real.ini").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    EXPECT_EQ(test::Listing(dir.Path()), (std::vector<std::string>{"link.ini", "real.ini"}));
}

TEST(IniFile, UnwritablePlaceRaisesUnableToWrite) {
    test::TempDir dir;
    test::WriteFileBytes(dir / "file", "not a folder");
    fs::create_directory(dir / "folder.ini");
    for (const std::string& path :
         {dir / "file/Lumbrel.ini", dir / "nofolder/Lumbrel.ini", dir / "folder.ini"}) {
        TIniFile ini(path);
        ExpectUnableToWrite([&] { ini.WriteString("opcions", "CarpetaOrigen", "/x"); }, path);
    }
    ExpectUnableToWrite([&] { TIniFile(dir / "folder.ini").EraseSection("s"); },
                        dir / "folder.ini");
    EXPECT_EQ(test::ReadFileBytes(dir / "file"), "not a folder");
}

TEST(IniFile, FailedWriteLeavesOldFileIntact) {
    test::TempDir dir;
    const std::string before =
        "[ffff]\n" + std::string(200, ';') + "\n[opcions]\nCarpetaOrigen=/fotos\n";
    test::WriteFileBytes(dir / "Lumbrel.ini", before);
    TIniFile ini(dir / "Lumbrel.ini");
    {
        TFileSizeLimit limit(64); // the disk "fills up" part way
        ExpectUnableToWrite([&] { ini.WriteString("opcions", "CarpetaOrigen", "/new"); },
                            dir / "Lumbrel.ini");
        ExpectUnableToWrite([&] { ini.EraseSection("opcions"); }, dir / "Lumbrel.ini");
    }
    EXPECT_EQ(test::ReadFileBytes(dir / "Lumbrel.ini"), before);
    EXPECT_EQ(test::Listing(dir.Path()), std::vector<std::string>{"Lumbrel.ini"});
}

TEST(IniFile, LineBreaksInNamesOrValuesAreRefused) {
    test::TempDir dir;
    test::WriteFileBytes(dir / "a.ini", "[opcions]\n");
    TIniFile ini(dir / "a.ini");
    ExpectUnableToWrite([&] { ini.WriteString("opcions", "CarpetaOrigen", "/x\n[evil]"); },
                        dir / "a.ini");
    ExpectUnableToWrite([&] { ini.WriteString("op]\r", "k", "v"); }, dir / "a.ini");
    ExpectUnableToWrite([&] { ini.WriteString("opcions", "a=b", "v"); }, dir / "a.ini");
    EXPECT_EQ(test::ReadFileBytes(dir / "a.ini"), "[opcions]\n");
}

// Reading trims blanks and drops one pair of matching quotes: a value that
// would change that way is written in double quotes and reads back whole.
TEST(IniFile, ValuesTheReaderWouldChangeAreWrittenQuotedAndReadBackWhole) {
    test::TempDir dir;
    TIniFile ini(dir / "Lumbrel.ini");
    for (const std::string value :
         {"/fotos/viaje ", " /fotos", "\t/x\t", "\"quoted\"", "'single'", "plain", ""}) {
        ini.WriteString("opcions", "CarpetaOrigen", value);
        EXPECT_EQ(ini.ReadString("opcions", "CarpetaOrigen", "?"), value) << value;
    }
    ini.WriteString("opcions", "CarpetaOrigen", "/fotos/viaje ");
    EXPECT_EQ(test::ReadFileBytes(dir / "Lumbrel.ini"),
              "[opcions]\nCarpetaOrigen=\"/fotos/viaje \"\n");
    ini.WriteString("opcions", "CarpetaOrigen", "plain");
    EXPECT_EQ(test::ReadFileBytes(dir / "Lumbrel.ini"), "[opcions]\nCarpetaOrigen=plain\n");
}

// A file whose last line ends in a lone CR: a key added after it is a line
// of its own, not part of that line's value.
TEST(IniFile, KeyAddedAfterALastLineEndingInALoneCarriageReturn) {
    test::TempDir dir;
    const std::string path = dir / "a.ini";
    test::WriteFileBytes(path, "[opcions]\r\nk=v\r");
    TIniFile ini(path);
    ini.WriteString("opcions", "CarpetaOrigen", "/fotos/origen");
    EXPECT_EQ(ini.ReadString("opcions", "CarpetaOrigen", ""), "/fotos/origen");
    EXPECT_EQ(ini.ReadString("opcions", "k", ""), "v");
}

// A write killed between its temporary file and the rename leaves
// ".<name>.<pid>.<n>.tmp" beside the file: removed at the next start when its
// process is gone or it is old; a write of a live process is left alone.
TEST(IniFile, StaleTemporaryFilesOfKilledWritesAreRemoved) {
    test::TempDir dir;
    test::WriteFileBytes(dir / "Lumbrel.ini", "[opcions]\n");
    // A process id that names no process any more.
    const pid_t child = fork();
    if (child == 0) _exit(0);
    ASSERT_GT(child, 0);
    ASSERT_EQ(waitpid(child, nullptr, 0), child);
    const std::string dead = std::to_string(child), alive = std::to_string(getpid());
    const std::vector<std::string> removed = {".Lumbrel.ini." + dead + ".0.tmp",
                                              ".Lumbrel.ini." + alive + ".7.tmp"};
    const std::vector<std::string> kept = {
        ".Lumbrel.ini." + alive + ".3.tmp", // a write in progress
        ".Other.ini." + dead + ".0.tmp",
        ".Lumbrel.ini.x.0.tmp",
        "Lumbrel.ini." + dead + ".0.tmp",
        ".Lumbrel.ini." + dead + ".0.tmp.keep",
        "Lumbrel.ini"};
    for (const std::string& name : removed)
        test::WriteFileBytes(dir / name, "[opcions]\n");
    for (const std::string& name : kept)
        if (name != "Lumbrel.ini") test::WriteFileBytes(dir / name, "x");
    // Untouched for ten minutes.
    const timespec old[2] = {{time(nullptr) - 600, 0}, {time(nullptr) - 600, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, (dir / removed[1]).c_str(), old, 0), 0);
    RemoveStaleIniTemporaries(dir / "Lumbrel.ini");
    std::vector<std::string> expected = kept;
    std::sort(expected.begin(), expected.end());
    std::vector<std::string> listed = test::Listing(dir.Path());
    std::sort(listed.begin(), listed.end());
    EXPECT_EQ(listed, expected);
    // Through a link, the leftovers beside the file it leads to.
    fs::create_directory(dir / "elsewhere");
    fs::create_symlink(dir / "Lumbrel.ini", dir / "elsewhere/link.ini");
    RemoveStaleIniTemporaries(dir / "elsewhere/link.ini");
    EXPECT_EQ(test::Listing(dir.Path()).size(), kept.size() + 1);
    test::WriteFileBytes(dir / removed[0], "x");
    RemoveStaleIniTemporaries(dir / "elsewhere/link.ini");
    EXPECT_FALSE(fs::exists(dir / removed[0]));
}

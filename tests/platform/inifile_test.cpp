#include "platform/exceptions.h"
#include "platform/inifile.h"
#include "support/folder_helpers.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <sys/resource.h>
#include <sys/stat.h>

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
    // A folder in place of the file reads as missing.
    EXPECT_EQ(TIniFile(dir.Path().string()).ReadString("opcions", "Autors", "d"), "d");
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

TEST(IniFile, ValueReadIsCutTo2047Bytes) {
    test::TempDir dir;
    test::WriteFileBytes(dir / "a.ini", "[s]\nk=" + std::string(3000, 'x') +
                                            "\nm=" + std::string(2046, 'x') + "ñ\n");
    TIniFile ini(dir / "a.ini");
    EXPECT_EQ(ini.ReadString("s", "k", ""), std::string(2047, 'x'));
    // A two-byte character that would end past the limit is left out whole.
    EXPECT_EQ(ini.ReadString("s", "m", ""), std::string(2046, 'x'));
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

/*
 * Checks how the organizer and the configurator locate, read and write their settings, which both
 * keep in the [opcions] section of an ini file. Each test that needs a file makes a real one in a
 * temporary folder, calls the reading or writing functions, and compares the returned settings or
 * the bytes left on disk. Results can depend on the current folder, HOME and XDG_CONFIG_HOME, so
 * tests that rely on these set them through local objects before the first call that uses them.
 * Errors are checked by exception type and, where the user needs the path, by message.
 */
#include "organizer/settings.h"
#include "platform/exceptions.h"
#include "platform/files.h"
#include "platform/inifile.h"
#include "support/folder_helpers.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <filesystem>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>

using namespace lumbrel;
namespace fs = std::filesystem;
using test::TCurrentDir;

// The organizer's file takes the program's own name, so a copy called Fotos gets Fotos.ini. The
// configurator is given a folder and its file is Lumbrel.ini, with or without a slash at the end
// of that folder.
TEST(Settings, LocationOfEachProgramsFile) {
    EXPECT_EQ(OrganizerIniPath("/opt/lumbrel/Lumbrel"), "/opt/lumbrel/Lumbrel.ini");
    EXPECT_EQ(OrganizerIniPath("/opt/lumbrel/Fotos"), "/opt/lumbrel/Fotos.ini");
    EXPECT_EQ(ConfiguratorIniPath("/opt/lumbrel/"), "/opt/lumbrel/Lumbrel.ini");
    EXPECT_EQ(ConfiguratorIniPath("/opt/lumbrel"), "/opt/lumbrel/Lumbrel.ini");
}

TEST(Settings, OrganizerDefaultsWithNoFile) {
    test::TempDir exeDir, work;
    TCurrentDir cwd(work.Path());
    // Points the per-user settings into the test's own folder, so that the settings of whoever
    // runs the tests cannot change the result.
    test::TEnvVar config("XDG_CONFIG_HOME", (work / "cfg").c_str());
    const std::string exe = exeDir / "Lumbrel";
    const std::string folder = IncludeTrailingPathDelimiter(exeDir.Path().string());
    // No file beside the program: the per-user one, even in a writable folder.
    const TOrganizerSettings s = ReadOrganizerSettings(exe);
    EXPECT_EQ(s.IniPath, work / "cfg/lumbrel/Lumbrel.ini");
    // The program's folder comes back with its trailing slash, while a start folder passed in, as
    // below, comes back just as it was given.
    EXPECT_EQ(s.SourceFolder, folder);
    EXPECT_EQ(s.TargetFolder, folder);
    EXPECT_EQ(s.FileMask, "*.jpg;*.jpeg");
    EXPECT_EQ(s.TablePath, work / "cfg/lumbrel/Cams.zzz"); // beside the settings file
    EXPECT_FALSE(FileExists(s.IniPath));                   // reading creates nothing
    EXPECT_FALSE(FileExists(exeDir / "Lumbrel.ini"));
    // The window's start folder stands for folders never saved.
    const TOrganizerSettings w = ReadOrganizerSettings(exe, work.Path().string());
    EXPECT_EQ(w.SourceFolder, work.Path().string());
    EXPECT_EQ(w.TargetFolder, work.Path().string());
}

TEST(Settings, OrganizerFoldersRoundTripThroughCloseAndStart) {
    test::TempDir exeDir, src, dst;
    const std::string exe = exeDir / "Lumbrel";
    WriteOrganizerFolders(OrganizerIniPath(exe), src.Path().string(), dst.Path().string());
    const std::string text = test::ReadFileBytes(exeDir / "Lumbrel.ini");
    EXPECT_NE(text.find("CarpetaOrigen=" + src.Path().string() + "\n"), std::string::npos);
    EXPECT_NE(text.find("carpetadesti=" + dst.Path().string() + "\n"), std::string::npos);
    // The write above created a file beside the program, and that file is now read instead of the
    // per-user one.
    const TOrganizerSettings s = ReadOrganizerSettings(exe);
    EXPECT_EQ(s.SourceFolder, src.Path().string());
    EXPECT_EQ(s.TargetFolder, dst.Path().string());
    // Closing again rewrites the same lines instead of adding new ones.
    WriteOrganizerFolders(OrganizerIniPath(exe), "", dst.Path().string());
    // Comparing the whole file shows that an empty source keeps its key with no value and that
    // neither key is doubled.
    EXPECT_EQ(test::ReadFileBytes(exeDir / "Lumbrel.ini"),
              "[opcions]\nCarpetaOrigen=\ncarpetadesti=" + dst.Path().string() + "\n");
}

TEST(Settings, OrganizerStartResolvesAndEmptiesFolders) {
    test::TempDir exeDir, work;
    fs::create_directory(work.Path() / "fotos");
    // The two relative paths have different bases: the source folder is taken from the current
    // folder, the table from the settings file's folder.
    test::WriteFileBytes(exeDir / "Lumbrel.ini", "[opcions]\nCarpetaOrigen=fotos/./\n"
                                                 "CarpetaDesti=/no/such/folder\n"
                                                 "Arxius_a_buscar=*\nAutors=../tablas/c.db\n");
    TCurrentDir cwd(work.Path());
    const TOrganizerSettings s = ReadOrganizerSettings(exeDir / "Lumbrel");
    EXPECT_EQ(s.SourceFolder, GetCurrentDir() + "/fotos/");
    // A saved folder that does not exist is read as empty; it is not replaced by the program's
    // folder as a missing key would be.
    EXPECT_EQ(s.TargetFolder, "");
    EXPECT_EQ(s.FileMask, "*");
    // ExtractFilePath drops the last part of the path and keeps the slash, which gives the parent
    // that "../" leads to.
    EXPECT_EQ(s.TablePath, ExtractFilePath(exeDir.Path().string()) + "tablas/c.db");
}

TEST(Settings, ConfiguratorTemplateDisplayAndSave) {
    // Loading takes the mask's extension out of the template and saving adds that of the new mask:
    // "{mot}.jpg" is shown as "{mot}", and with "*.png" would be saved as "{mot}.png". The
    // extension goes wherever it occurs, so "a.jpgb.jpg" is shown as "ab". The masks "*" and "png"
    // have no dot and add nothing, while "*." adds the dot alone.
    const struct {
        const char* stored;   // nom_a_gravar in the file (nullptr: absent)
        const char* mask;     // Arxius_a_buscar
        const char* shown;    // template field
        const char* label;    // extension label
        const char* saveMask; // mask when saving
        const char* saved;    // nom_a_gravar after saving
    } cases[] = {
        {"{yyyy}{mm}{dd}_{hh}{nn}{ss}_{mot}.jpg", "*.jpg", "{yyyy}{mm}{dd}_{hh}{nn}{ss}_{mot}",
         ".jpg", "*.png", "{yyyy}{mm}{dd}_{hh}{nn}{ss}_{mot}.png"},
        {"a.jpgb.jpg", "*.jpg", "ab", ".jpg", "*.jpg", "ab.jpg"},
        {"A.JPGb.jpg", "*.jpg", "Ab", ".jpg", "*.jpg", "Ab.jpg"},
        {"{mot}", "*", "{mot}", "", "*", "{mot}"},
        {"{mot}.jpg", "*.jpg", "{mot}", ".jpg", "*", "{mot}"},
        {"{mot}.jpg", "*.jpg", "{mot}", ".jpg", "png", "{mot}"},
        {"{mot}.jpg", "*.jpg", "{mot}", ".jpg", "*.", "{mot}."},
        {nullptr, "*.png", "{yyyy}{mm}{dd}_{hh}{nn}{ss}_{mot}", ".png", "*.png",
         "{yyyy}{mm}{dd}_{hh}{nn}{ss}_{mot}.png"},
        {nullptr, "*", "{yyyy}{mm}{dd}_{hh}{nn}{ss}_{mot}", "", "*",
         "{yyyy}{mm}{dd}_{hh}{nn}{ss}_{mot}"},
    };
    for (const auto& c : cases) {
        test::TempDir dir;
        const std::string ini = ConfiguratorIniPath(dir.Path().string());
        std::string text = std::string("[opcions]\nArxius_a_buscar=") + c.mask + "\n";
        // For a null entry the key is left out altogether, which makes the default template
        // appear.
        if (c.stored) text += std::string("nom_a_gravar=") + c.stored + "\n";
        test::WriteFileBytes(ini, text);
        const TConfiguratorSettings s = LoadSettings(ini);
        EXPECT_EQ(s.Mask, c.mask);
        EXPECT_EQ(s.Template, c.shown) << c.stored;
        EXPECT_EQ(s.Extension, c.label) << c.stored;
        // Saves the template as it was shown, without its extension; saving the stored text
        // instead would double the extension.
        SaveSettings(ini, c.saveMask, s.Template);
        EXPECT_EQ(ReadNameTemplate(ini, ""), c.saved) << c.stored;
        EXPECT_EQ(TIniFile(ini).ReadString("opcions", "Arxius_a_buscar", ""), c.saveMask);
    }
}

TEST(Settings, ConfiguratorDefaultsAndTablePath) {
    test::TempDir dir, work;
    TCurrentDir cwd(work.Path());
    // The folder holds no settings file, so these are the built-in values. The label comes from
    // the first mask of the list, and the table is beside the settings path, not in the current
    // folder.
    const TConfiguratorSettings s = LoadSettings(ConfiguratorIniPath(dir.Path().string()));
    EXPECT_EQ(s.Mask, "*.jpg;*.jpeg");
    EXPECT_EQ(s.Template, "{yyyy}{mm}{dd}_{hh}{nn}{ss}_{mot}");
    EXPECT_EQ(s.Extension, ".jpg");
    EXPECT_EQ(s.TablePath, dir / "Cams.zzz");
}

// Text that only comes together through a removal is kept: taking ".jpg" out of ".j.jpgpg" leaves
// ".jpg", and the scan does not go back over it. Case is ignored beyond ASCII too, as Ñ and ñ
// show, and an empty extension removes nothing.
TEST(Settings, ExtensionRemovalScansOnceWithoutCase) {
    EXPECT_EQ(RemoveExtensionText("a.jpgb.JPG.Jpg", ".jpg"), "ab");
    EXPECT_EQ(RemoveExtensionText(".j.jpgpg", ".jpg"), ".jpg");
    EXPECT_EQ(RemoveExtensionText("foto.ÑX", ".ñx"), "foto");
    EXPECT_EQ(RemoveExtensionText("a.jpg", ""), "a.jpg");
}

TEST(Settings, EachReadSeesTheOtherProgramsLastWrite) {
    test::TempDir dir;
    const std::string ini = ConfiguratorIniPath(dir.Path().string());
    // With no file yet, the second argument is returned as it is, without an extension added.
    EXPECT_EQ(ReadNameTemplate(ini, "/pictures/a.jpg"), "/pictures/a.jpg");
    SaveSettings(ini, "*.jpg", "{camara}");
    EXPECT_EQ(ReadNameTemplate(ini, "/pictures/a.jpg"), "{camara}.jpg");
    SaveSettings(ini, "*.jpg", "{mot}");
    EXPECT_EQ(ReadNameTemplate(ini, ""), "{mot}.jpg");
}

TEST(Settings, TemplateEditedInPlaceIsReadAfresh) {
    // Same inode and size: only the modification time tells the edit apart.
    test::TempDir dir;
    const std::string ini = dir / "Lumbrel.ini";
    test::WriteFileBytes(ini, "[opcions]\nnom_a_gravar={mot}.jpg\n");
    // Each pair is access time, then modification time, in seconds and nanoseconds; the two
    // modification times differ by a single nanosecond.
    const timespec first[2] = {{1000, 1}, {1000, 1}}, second[2] = {{1000, 2}, {1000, 2}};
    utimensat(AT_FDCWD, ini.c_str(), first, 0);
    EXPECT_EQ(ReadNameTemplate(ini, ""), "{mot}.jpg");
    test::WriteFileBytes(ini, "[opcions]\nnom_a_gravar={yyy}.jpg\n");
    // The time has to be set after the write, since writing stamps the file with the current time.
    utimensat(AT_FDCWD, ini.c_str(), second, 0);
    EXPECT_EQ(ReadNameTemplate(ini, ""), "{yyy}.jpg");
    // The key is misspelt on purpose: the template read before must not be returned again once its
    // key is gone.
    test::WriteFileBytes(ini, "[opcions]\nnom_a_gravr={mot}.jpg\n");
    EXPECT_EQ(ReadNameTemplate(ini, "default"), "default");
}

TEST(Settings, UnwritableFileRaisesAndKeepsOldContent) {
    test::TempDir dir;
    // A plain file stands where the folder should be, so the write fails even for root, whom
    // folder permissions would not stop.
    test::WriteFileBytes(dir / "notafolder", "x");
    const std::string ini = dir / "notafolder/Lumbrel.ini";
    try {
        SaveSettings(ini, "*.png", "{mot}");
        FAIL() << "no error";
    } catch (const EIniFileException& e) {
        EXPECT_EQ(e.Message(), "Unable to write to " + ini);
    }
    EXPECT_THROW(WriteOrganizerFolders(ini, "/a", "/b"), EIniFileException);
    // The settings file itself a folder: nothing changes inside it.
    fs::create_directory(dir / "Lumbrel.ini");
    EXPECT_THROW(SaveSettings(dir / "Lumbrel.ini", "*.png", "{mot}"), EIniFileException);
    // An empty folder also shows that no temporary file was left in it.
    EXPECT_TRUE(fs::is_empty(dir / "Lumbrel.ini"));
    EXPECT_EQ(test::ReadFileBytes(dir / "notafolder"), "x");
}

// Settings that are a FIFO or a folder: refused with the file's name, never
// waited on, never read as defaults.
TEST(Settings, SettingsFileThatIsAFifoOrAFolderIsRefused) {
    test::TempDir dir;
    // Nobody writes to this FIFO, so an ordinary blocking open for reading would hang the test
    // instead of failing it.
    ASSERT_EQ(mkfifo((dir / "fifo.ini").c_str(), 0600), 0);
    fs::create_directory(dir / "folder.ini");
    for (const std::string& path : {dir / "fifo.ini", dir / "folder.ini"}) {
        SCOPED_TRACE(path);
        EXPECT_THROW(ReadOrganizerSettingsAt(path, "/"), EFOpenError);
        EXPECT_THROW(LoadSettings(path), EFOpenError);
        // Caught by hand because the message must hold the quoted path. ADD_FAILURE lets the loop
        // go on to the second path, where FAIL would leave the test.
        try {
            ReadNameTemplate(path);
            ADD_FAILURE() << "no error";
        } catch (const EFOpenError& e) {
            EXPECT_NE(e.Message().find("\"" + path + "\""), std::string::npos);
        }
    }
}

// A folder key longer than a value may be is not used cut (its first 2047
// bytes name the parent of the folder meant): the folder is empty and said
// to be too long.
TEST(Settings, FolderTooLongToReadWholeIsNotUsed) {
    test::TempDir dir;
    const std::string cut = test::PathOfLength(dir.Path().string(), 2047);
    // 2047 bytes and 11 more make 2058. Both folders exist, so a check for existence alone would
    // accept the cut path.
    const std::string meant = cut + "/0123456789";
    fs::create_directories(meant);
    test::WriteFileBytes(dir / "Lumbrel.ini", "[opcions]\nCarpetaOrigen=" + dir.Path().string() +
                                                  "\nCarpetaDesti=" + meant + "\n");
    TOrganizerSettings s = ReadOrganizerSettingsAt(dir / "Lumbrel.ini", "/");
    // Each key is judged by itself: the short source folder is still used beside a target that is
    // too long.
    EXPECT_EQ(s.SourceFolder, dir.Path().string());
    EXPECT_FALSE(s.SourceFolderTooLong);
    EXPECT_EQ(s.TargetFolder, "");
    EXPECT_EQ(s.TargetFolderText, "");
    EXPECT_TRUE(s.TargetFolderTooLong);
    EXPECT_FALSE(s.BackupFolderTooLong);
    // The backup folder is said too long as the other two.
    test::WriteFileBytes(dir / "Lumbrel.ini", "[opcions]\nCarpetaCopia=" + meant + "\n");
    s = ReadOrganizerSettingsAt(dir / "Lumbrel.ini", "/");
    EXPECT_TRUE(s.BackupFolderTooLong);
    EXPECT_EQ(s.BackupFolderText, "");
    EXPECT_FALSE(s.TargetFolderTooLong);
    test::WriteFileBytes(dir / "Lumbrel.ini", "[opcions]\nCarpetaOrigen=" + dir.Path().string() +
                                                  "\nCarpetaDesti=" + meant + "\n");
    // The organizer's close cannot store it either, and keeps the file as it was.
    const std::string before = test::ReadFileBytes(dir / "Lumbrel.ini");
    // Only the source is too long here, yet the target is not written either: the file stays as it
    // was, byte for byte.
    EXPECT_THROW(WriteOrganizerFolders(dir / "Lumbrel.ini", meant, cut), EIniValueTooLong);
    EXPECT_EQ(test::ReadFileBytes(dir / "Lumbrel.ini"), before);
    // A value of exactly 2047 bytes is still stored and read back whole, so the limit itself is
    // allowed.
    WriteOrganizerFolders(dir / "Lumbrel.ini", cut, cut);
    s = ReadOrganizerSettingsAt(dir / "Lumbrel.ini", "/");
    EXPECT_EQ(s.SourceFolder, cut);
    EXPECT_EQ(s.TargetFolder, cut);
}

// A settings file that is a symbolic link: a relative table name is taken
// from the folder of the file the link leads to, where that file's table is.
TEST(Settings, RelativeTableOfALinkedSettingsFileIsBesideTheRealFile) {
    test::TempDir real, links, work;
    TCurrentDir cwd(work.Path());
    test::WriteFileBytes(real / "Lumbrel.ini", "[opcions]\nAutors=tablas/c.db\n");
    fs::create_symlink(real / "Lumbrel.ini", links / "Lumbrel.ini");
    // A relative link, through a second link.
    fs::create_symlink("Lumbrel.ini", links / "second.ini");
    // second.ini leads to the first link and that one to the real file, so the whole chain has to
    // be followed. Its target is relative to the links' folder, not to the current one.
    for (const std::string& path : {links / "Lumbrel.ini", links / "second.ini"}) {
        SCOPED_TRACE(path);
        // Both programs must arrive at the same table, or one would edit a table that the other
        // does not read.
        EXPECT_EQ(ReadOrganizerSettingsAt(path, "/").TablePath, real / "tablas/c.db");
        EXPECT_EQ(LoadSettings(path).TablePath, real / "tablas/c.db");
    }
    // A link that leads nowhere: no real file, the table beside the link.
    fs::create_symlink(real / "none/new.ini", links / "dangling.ini");
    EXPECT_EQ(ReadOrganizerSettingsAt(links / "dangling.ini", "/").TablePath, links / "Cams.zzz");
}

// One vocabulary for every on/off key; a value that says neither is said.
TEST(Settings, OnOffKeysShareOneVocabulary) {
    const struct {
        const char* value;
        // Empty when the text means neither on nor off. The whole text has to match once the
        // blanks around it are dropped: " on " is on, but "onn" and "sí sí" are neither.
        std::optional<bool> read;
    } cases[] = {
        {"1", true},   {"0", false},   {"sí", true},   {"SÍ", true},   {"Si", true},
        {"no", false}, {"NO", false},  {"yes", true},  {"True", true}, {"false", false},
        {"On", true},  {"OFF", false}, {" on ", true}, {"", {}},       {"2", {}},
        {"maybe", {}}, {"onn", {}},    {"sí sí", {}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ParseOnOff(c.value), c.read) << c.value;

    test::TempDir dir;
    const std::string ini = dir / "Lumbrel.ini";
    test::WriteFileBytes(ini, "[opcions]\nTotsElsArxius=On\nVerificarCopia=off\n"
                              "VistaMiniaturas=Sí\nSubcarpetes=tal vez\nEtiquetesComunes=\n");
    const TOrganizerSettings s = ReadOrganizerSettingsAt(ini, dir.Path().string());
    EXPECT_FALSE(s.VerifyCopies);
    EXPECT_TRUE(s.ThumbnailView);
    // The key is there but has no value, and the setting still reads as on.
    EXPECT_TRUE(ReadCommonTags(ini));
    // Just one message is expected: an empty value counts as not set and is not reported, while
    // "tal vez" is reported and taken as no.
    EXPECT_EQ(UnknownOnOffValues(ini),
              std::vector<std::string>{"El valor \"tal vez\" de Subcarpetes en \"" + ini +
                                       "\" no es sí ni no: se toma como no."});
}

// A relative backup folder is the settings file's folder's, like the table;
// "~/" is the home folder, never a folder named "~".
TEST(Settings, BackupFolderIsTakenFromTheSettingsFilesFolder) {
    test::TempDir dir, work;
    TCurrentDir cwd(work.Path());
    const std::string ini = dir / "Lumbrel.ini";
    test::WriteFileBytes(ini, "[opcions]\nCarpetaCopia=copia/fotos\n");
    // The folder copia/fotos is never created, so the text is worked out without asking whether
    // the folder exists.
    EXPECT_EQ(ReadOrganizerSettingsAt(ini, "").BackupFolderText, dir / "copia/fotos");
    // HOME has to be set before the "~" texts below are read, and the folder it names need not
    // exist.
    test::TEnvVar home("HOME", (work / "home").c_str());
    test::WriteFileBytes(ini, "[opcions]\nCarpetaCopia=~/copia\n");
    EXPECT_EQ(ReadOrganizerSettingsAt(ini, "").BackupFolderText, work / "home/copia");
    EXPECT_EQ(ExpandFolderText("~"), work / "home");
    // "~" stands for the home folder only when alone or followed by a slash; "~x" is an ordinary
    // name, taken from the current folder when no base is given.
    EXPECT_EQ(ExpandFolderText("~x/y"), work / "~x/y");
    EXPECT_EQ(ExpandFolderText("a/b", "/base"), "/base/a/b");
    // An empty text stays empty; turned into the base folder, it would make an unset folder look
    // chosen.
    EXPECT_EQ(ExpandFolderText(""), "");
}

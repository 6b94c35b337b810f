/*
 * Checks the settings that the organizer and the configurator keep in the [opcions] section of an
 * ini file. The organizer reads its folders, file mask and table path and writes back the folders;
 * the configurator loads and saves the mask and the name template, whose extension is split off
 * for display and added again from the mask on saving. ReadNameTemplate goes back to the file, so
 * a change saved by one program reaches the other. The tests work in temporary folders and compare
 * paths, defaults and, in places, the exact bytes written.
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
#include <sys/stat.h>
#include <unistd.h>

using namespace lumbrel;
namespace fs = std::filesystem;
using test::TCurrentDir;

TEST(Settings, LocationOfEachProgramsFile) {
    EXPECT_EQ(OrganizerIniPath("/opt/lumbrel/Lumbrel"), "/opt/lumbrel/Lumbrel.ini");
    EXPECT_EQ(OrganizerIniPath("/opt/lumbrel/Fotos"), "/opt/lumbrel/Fotos.ini");
    EXPECT_EQ(ConfiguratorIniPath("/opt/lumbrel/"), "/opt/lumbrel/Lumbrel.ini");
    EXPECT_EQ(ConfiguratorIniPath("/opt/lumbrel"), "/opt/lumbrel/Lumbrel.ini");
}

TEST(Settings, OrganizerDefaultsWithNoFile) {
    test::TempDir exeDir, work;
    TCurrentDir cwd(work.Path());
    // Points the per-user location into the temporary folder, so settings of whoever runs the
    // tests cannot change the result.
    test::TEnvVar config("XDG_CONFIG_HOME", (work / "cfg").c_str());
    const std::string exe = exeDir / "Lumbrel";
    const std::string folder = IncludeTrailingPathDelimiter(exeDir.Path().string());
    // No file beside the program: the per-user one, even in a writable folder.
    const TOrganizerSettings s = ReadOrganizerSettings(exe);
    EXPECT_EQ(s.IniPath, work / "cfg/lumbrel/Lumbrel.ini");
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
    // Looks at the raw text, because reading it back through the ini class would not show how the
    // keys are spelled.
    const std::string text = test::ReadFileBytes(exeDir / "Lumbrel.ini");
    EXPECT_NE(text.find("CarpetaOrigen=" + src.Path().string() + "\n"), std::string::npos);
    EXPECT_NE(text.find("carpetadesti=" + dst.Path().string() + "\n"), std::string::npos);
    // The write above created the file beside the program, and an existing file there is used
    // instead of the per-user one.
    const TOrganizerSettings s = ReadOrganizerSettings(exe);
    EXPECT_EQ(s.SourceFolder, src.Path().string());
    EXPECT_EQ(s.TargetFolder, dst.Path().string());
    // Closing again rewrites the same lines instead of adding new ones.
    WriteOrganizerFolders(OrganizerIniPath(exe), "", dst.Path().string());
    EXPECT_EQ(test::ReadFileBytes(exeDir / "Lumbrel.ini"),
              "[opcions]\nCarpetaOrigen=\ncarpetadesti=" + dst.Path().string() + "\n");
}

// The source folder is taken relative to the current directory and tidied, the target is emptied
// because it does not exist, and the table path is taken relative to the settings file.
// "CarpetaDesti" is also found although the program writes "carpetadesti", so keys match without
// regard to case.
TEST(Settings, OrganizerStartResolvesAndEmptiesFolders) {
    test::TempDir exeDir, work;
    fs::create_directory(work.Path() / "fotos");
    test::WriteFileBytes(exeDir / "Lumbrel.ini", "[opcions]\nCarpetaOrigen=fotos/./\n"
                                                 "CarpetaDesti=/no/such/folder\n"
                                                 "Arxius_a_buscar=*\nAutors=../tablas/c.db\n");
    TCurrentDir cwd(work.Path());
    const TOrganizerSettings s = ReadOrganizerSettings(exeDir / "Lumbrel");
    EXPECT_EQ(s.SourceFolder, GetCurrentDir() + "/fotos/");
    EXPECT_EQ(s.TargetFolder, "");
    EXPECT_EQ(s.FileMask, "*");
    // Extracting the path of exeDir gives its parent: for /tmp/x the table is /tmp/tablas/c.db.
    EXPECT_EQ(s.TablePath, ExtractFilePath(exeDir.Path().string()) + "tablas/c.db");
}

TEST(Settings, ConfiguratorTemplateDisplayAndSave) {
    // Each row goes through a load and a save. With mask "*.jpg", "a.jpgb.jpg" is shown as "ab",
    // since the extension is removed wherever it occurs, and is saved as "ab.jpg". A mask without
    // a dot, such as "*" or "png", adds no extension, while "*." adds just the dot.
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
        // An absent key selects the default template, so the line is left out rather than written
        // empty.
        if (c.stored) text += std::string("nom_a_gravar=") + c.stored + "\n";
        test::WriteFileBytes(ini, text);
        const TConfiguratorSettings s = LoadSettings(ini);
        EXPECT_EQ(s.Mask, c.mask);
        EXPECT_EQ(s.Template, c.shown) << c.stored;
        EXPECT_EQ(s.Extension, c.label) << c.stored;
        // Saves the template as it was shown, without its extension, but under the new mask, as
        // when the user changes only the mask.
        SaveSettings(ini, c.saveMask, s.Template);
        EXPECT_EQ(ReadNameTemplate(ini, ""), c.saved) << c.stored;
        EXPECT_EQ(TIniFile(ini).ReadString("opcions", "Arxius_a_buscar", ""), c.saveMask);
    }
}

TEST(Settings, ConfiguratorDefaultsAndTablePath) {
    test::TempDir dir, work;
    TCurrentDir cwd(work.Path());
    const TConfiguratorSettings s = LoadSettings(ConfiguratorIniPath(dir.Path().string()));
    EXPECT_EQ(s.Mask, "*.jpg;*.jpeg");
    EXPECT_EQ(s.Template, "{yyyy}{mm}{dd}_{hh}{nn}{ss}_{mot}");
    // The default mask holds two patterns; the label comes from the first.
    EXPECT_EQ(s.Extension, ".jpg");
    EXPECT_EQ(s.TablePath, dir / "Cams.zzz");
}

// Text joined by a removal is not searched again: taking ".jpg" out of ".j.jpgpg" leaves ".jpg",
// which stays. Case is ignored beyond ASCII too, and an empty extension removes nothing.
TEST(Settings, ExtensionRemovalScansOnceWithoutCase) {
    EXPECT_EQ(RemoveExtensionText("a.jpgb.JPG.Jpg", ".jpg"), "ab");
    EXPECT_EQ(RemoveExtensionText(".j.jpgpg", ".jpg"), ".jpg");
    EXPECT_EQ(RemoveExtensionText("foto.ÑX", ".ñx"), "foto");
    EXPECT_EQ(RemoveExtensionText("a.jpg", ""), "a.jpg");
}

TEST(Settings, EachReadSeesTheOtherProgramsLastWrite) {
    test::TempDir dir;
    const std::string ini = ConfiguratorIniPath(dir.Path().string());
    // With no file yet, the caller's default comes back unchanged and gets no extension.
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
    // The two times differ by one nanosecond, so comparing whole seconds would miss the edit. Each
    // pair holds the access time and then the modification time.
    const timespec first[2] = {{1000, 1}, {1000, 1}}, second[2] = {{1000, 2}, {1000, 2}};
    utimensat(AT_FDCWD, ini.c_str(), first, 0);
    EXPECT_EQ(ReadNameTemplate(ini, ""), "{mot}.jpg");
    // "{yyy}" is as long as "{mot}", which keeps the file size equal.
    test::WriteFileBytes(ini, "[opcions]\nnom_a_gravar={yyy}.jpg\n");
    utimensat(AT_FDCWD, ini.c_str(), second, 0);
    EXPECT_EQ(ReadNameTemplate(ini, ""), "{yyy}.jpg");
    // The key is misspelled on purpose: once it is gone, the default must be returned and not the
    // template read before.
    test::WriteFileBytes(ini, "[opcions]\nnom_a_gravr={mot}.jpg\n");
    EXPECT_EQ(ReadNameTemplate(ini, "default"), "default");
}

TEST(Settings, UnwritableFileRaisesAndKeepsOldContent) {
    test::TempDir dir;
    // A plain file where a folder is needed makes the write fail even for root, which permissions
    // alone would not.
    test::WriteFileBytes(dir / "notafolder", "x");
    const std::string ini = dir / "notafolder/Lumbrel.ini";
    // Caught by hand to check the message, which must name the full path; FAIL is reached only if
    // nothing was thrown.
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
    // An empty folder shows that the failed save left no temporary file behind in it.
    EXPECT_TRUE(fs::is_empty(dir / "Lumbrel.ini"));
    EXPECT_EQ(test::ReadFileBytes(dir / "notafolder"), "x");
}

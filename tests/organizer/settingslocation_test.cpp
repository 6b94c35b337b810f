#include "organizer/settings.h"
#include "platform/files.h"
#include "support/folder_helpers.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>

using namespace lumbrel;
namespace fs = std::filesystem;
using test::TCurrentDir;

using test::TEnvVar;

TEST(SettingsLocation, EachBranchOfTheRule) {
    test::TempDir exeDir;
    const std::string folder = IncludeTrailingPathDelimiter(exeDir.Path().string());
    test::WriteFileBytes(exeDir / "Fotos.ini", "[opcions]\n");
    const struct {
        const char* beside; // file name beside the executables
        const char* configHome;
        const char* home;
        const char* expected; // nullptr: the file beside the executables
    } cases[] = {
        // An existing file is kept (a portable folder, a build tree).
        {"Fotos.ini", "/cfg", "/home/ana", nullptr},
        // Otherwise the per-user file, whatever the program's name, even
        // where the executables' folder could be written (root and /usr/bin).
        {"Lumbrel.ini", "/cfg", "/home/ana", "/cfg/lumbrel/Lumbrel.ini"},
        {"Otro.ini", "/cfg/", "/home/ana", "/cfg/lumbrel/Lumbrel.ini"},
        {"Lumbrel.ini", "", "/home/ana", "/home/ana/.config/lumbrel/Lumbrel.ini"},
        {"Lumbrel.ini", "", "/home/ana/", "/home/ana/.config/lumbrel/Lumbrel.ini"},
        // A relative XDG_CONFIG_HOME is invalid and ignored.
        {"Lumbrel.ini", "cfg", "/home/ana", "/home/ana/.config/lumbrel/Lumbrel.ini"},
        // No home at all: nowhere better than beside the executables.
        {"Lumbrel.ini", "", "", nullptr},
        {"Lumbrel.ini", "rel", "rel/home", nullptr},
    };
    for (const auto& c : cases) {
        const TSettingsEnvironment env{c.configHome, c.home};
        const std::string beside = folder + c.beside;
        SCOPED_TRACE(std::string(c.beside) + " config=" + c.configHome + " home=" + c.home);
        EXPECT_EQ(SettingsFilePath(beside, env), c.expected ? c.expected : beside);
    }
}

TEST(SettingsLocation, ProcessEnvironmentAndRealFolders) {
    test::TempDir dir;
    {
        TEnvVar xdg("XDG_CONFIG_HOME", "/x/cfg");
        TEnvVar home("HOME", "/x/home");
        const TSettingsEnvironment env = ProcessSettingsEnvironment();
        EXPECT_EQ(env.ConfigHome, "/x/cfg");
        EXPECT_EQ(env.Home, "/x/home");
        EXPECT_EQ(SettingsFilePath(dir / "Lumbrel.ini"), "/x/cfg/lumbrel/Lumbrel.ini");
        test::WriteFileBytes(dir / "Lumbrel.ini", "[opcions]\n");
        EXPECT_EQ(SettingsFilePath(dir / "Lumbrel.ini"), dir / "Lumbrel.ini");
        // A link placed there counts, even before its file exists.
        fs::create_symlink(dir / "elsewhere/Lumbrel.ini", dir / "Enlace.ini");
        EXPECT_EQ(SettingsFilePath(dir / "Enlace.ini"), dir / "Enlace.ini");
    }
    {
        // Without HOME the password file names the home folder.
        TEnvVar xdg("XDG_CONFIG_HOME", nullptr);
        TEnvVar home("HOME", nullptr);
        EXPECT_FALSE(ProcessSettingsEnvironment().Home.empty());
    }
}

TEST(SettingsLocation, ReadOnlyFolderIsNotWritable) {
    if (geteuid() == 0) GTEST_SKIP() << "root writes anywhere; the install test runs as nobody";
    test::TempDir dir;
    fs::create_directory(dir.Path() / "ro");
    chmod((dir / "ro").c_str(), 0555);
    EXPECT_FALSE(DirectoryWritable(dir / "ro"));
    const TSettingsEnvironment env{"", "/home/ana"};
    EXPECT_EQ(SettingsFilePath(dir / "ro/Lumbrel.ini", env),
              "/home/ana/.config/lumbrel/Lumbrel.ini");
    chmod((dir / "ro").c_str(), 0755);
}

TEST(SettingsLocation, OnlyThePerUserFolderIsMadeAndPrivate) {
    test::TempDir dir;
    TEnvVar xdg("XDG_CONFIG_HOME", (dir / "cfg").c_str());
    const std::string user = dir / "cfg/lumbrel/Lumbrel.ini";
    EXPECT_EQ(UserSettingsPath(ProcessSettingsEnvironment()), user);
    EXPECT_TRUE(CreateUserSettingsFolder(dir / "elsewhere/Lumbrel.ini"));
    EXPECT_FALSE(fs::exists(dir.Path() / "elsewhere"));
    EXPECT_TRUE(CreateUserSettingsFolder(user));
    struct stat st {};
    ASSERT_EQ(stat((dir / "cfg/lumbrel").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    EXPECT_FALSE(FileExists(user));              // the file itself waits for the first save
    EXPECT_TRUE(CreateUserSettingsFolder(user)); // already there
    // A folder that cannot be made is reported, not thrown.
    test::WriteFileBytes(dir / "file", "x");
    EXPECT_FALSE(ForceDirectories(dir / "file/sub"));
}

TEST(SettingsLocation, RelativeTableFollowsTheSettingsFile) {
    test::TempDir settingsDir, work;
    TCurrentDir cwd(work.Path());
    const std::string ini = settingsDir / "Lumbrel.ini";
    const std::string folder = IncludeTrailingPathDelimiter(settingsDir.Path().string());
    const struct {
        const char* autors; // nullptr: absent
        std::string expected;
    } cases[] = {
        {nullptr, folder + "Cams.zzz"},
        {"tablas/c.db", folder + "tablas/c.db"},
        {"../c.db", ExtractFilePath(settingsDir.Path().string()) + "c.db"},
        {"/var/lib/c.db", "/var/lib/c.db"},
    };
    for (const auto& c : cases) {
        test::WriteFileBytes(ini, c.autors ? std::string("[opcions]\nAutors=") + c.autors + "\n"
                                           : std::string("[opcions]\n"));
        EXPECT_EQ(ReadOrganizerSettingsAt(ini, folder).TablePath, c.expected);
        EXPECT_EQ(LoadSettings(ini).TablePath, c.expected);
    }
    // A settings path given relative to the current directory.
    test::WriteFileBytes(work / "rel.ini", "[opcions]\nAutors=c.db\n");
    EXPECT_EQ(LoadSettings("rel.ini").TablePath, work / "c.db");
}

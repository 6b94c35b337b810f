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

namespace {
// Sets (or unsets) an environment variable for one test.
class TEnvVar {
public:
    TEnvVar(const char* name, const char* value) : name_(name) {
        if (const char* old = std::getenv(name)) old_ = old;
        if (value)
            setenv(name, value, 1);
        else
            unsetenv(name);
    }
    ~TEnvVar() {
        if (old_)
            setenv(name_, old_->c_str(), 1);
        else
            unsetenv(name_);
    }

private:
    const char* name_;
    std::optional<std::string> old_;
};
} // namespace

TEST(SettingsLocation, EachBranchOfTheRule) {
    test::TempDir exeDir;
    const std::string folder = IncludeTrailingPathDelimiter(exeDir.Path().string());
    test::WriteFileBytes(exeDir / "Fotos.ini", "[opcions]\n");
    const struct {
        const char* beside; // file name beside the executables
        bool writable;      // may the user write the executables' folder
        const char* configHome;
        const char* home;
        const char* expected; // nullptr: the file beside the executables
    } cases[] = {
        // An existing file is kept even where it cannot be written.
        {"Fotos.ini", false, "/cfg", "/home/ana", nullptr},
        // A writable folder (build tree, portable folder) keeps the file there.
        {"Lumbrel.ini", true, "/cfg", "/home/ana", nullptr},
        // An installed program: the per-user file, whatever the program's name.
        {"Lumbrel.ini", false, "/cfg", "/home/ana", "/cfg/lumbrel/Lumbrel.ini"},
        {"Otro.ini", false, "/cfg/", "/home/ana", "/cfg/lumbrel/Lumbrel.ini"},
        {"Lumbrel.ini", false, "", "/home/ana", "/home/ana/.config/lumbrel/Lumbrel.ini"},
        {"Lumbrel.ini", false, "", "/home/ana/", "/home/ana/.config/lumbrel/Lumbrel.ini"},
        // A relative XDG_CONFIG_HOME is invalid and ignored.
        {"Lumbrel.ini", false, "cfg", "/home/ana", "/home/ana/.config/lumbrel/Lumbrel.ini"},
        // No home at all: nowhere better than beside the executables.
        {"Lumbrel.ini", false, "", "", nullptr},
        {"Lumbrel.ini", false, "rel", "rel/home", nullptr},
    };
    for (const auto& c : cases) {
        std::string asked;
        TSettingsEnvironment env{c.configHome, c.home, [&](const std::string& f) {
                                     asked = f;
                                     return c.writable;
                                 }};
        const std::string beside = folder + c.beside;
        SCOPED_TRACE(std::string(c.beside) + " config=" + c.configHome + " home=" + c.home);
        EXPECT_EQ(SettingsFilePath(beside, env), c.expected ? c.expected : beside);
        if (!FileExists(beside)) {
            EXPECT_EQ(asked, folder);
        }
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
        ASSERT_TRUE(env.CanWrite);
        EXPECT_TRUE(env.CanWrite(dir.Path().string()));
        EXPECT_FALSE(env.CanWrite(dir / "missing"));
        EXPECT_EQ(SettingsFilePath(dir / "Lumbrel.ini"), dir / "Lumbrel.ini");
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
    const TSettingsEnvironment env{"", "/home/ana", DirectoryWritable};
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

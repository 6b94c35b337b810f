#include "organizer/settings.h"

#include "organizer/catalogue.h"
#include "organizer/importoptions.h"

#include "platform/dirlist.h"
#include "platform/files.h"
#include "platform/format.h"
#include "platform/inifile.h"
#include "platform/unicode.h"

#include <cerrno>
#include <cstdlib>
#include <map>
#include <mutex>
#include <optional>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace lumbrel {

std::string OrganizerIniPath(const std::string& executablePath) {
    return ChangeFileExt(executablePath, settings::kIniExtension);
}

std::string ConfiguratorIniPath(const std::string& executableFolder) {
    return IncludeTrailingPathDelimiter(executableFolder) + settings::kIniFileName;
}

namespace {
// The home folder the password file gives the user; empty when it has none.
std::string PasswordFileHome() {
    const long size = sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buffer(size > 0 ? static_cast<size_t>(size) : 16384);
    passwd entry{};
    passwd* found = nullptr;
    // A record longer than the buffer asks for a larger one, within reason.
    int error = 0;
    while ((error = getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found)) == ERANGE &&
           buffer.size() < (size_t{1} << 20))
        buffer.resize(buffer.size() * 2);
    return error == 0 && found && found->pw_dir ? std::string(found->pw_dir) : std::string();
}
} // namespace

TSettingsEnvironment ProcessSettingsEnvironment() {
    TSettingsEnvironment env;
    // Read afresh, as a test that sets them expects; the programs change
    // their environment only at their single-threaded start.
    if (const char* v = std::getenv("XDG_CONFIG_HOME")) // NOLINT(concurrency-mt-unsafe)
        env.ConfigHome = v;
    if (const char* v = std::getenv("HOME")) env.Home = v; // NOLINT(concurrency-mt-unsafe)
    if (env.Home.empty()) env.Home = PasswordFileHome();
    return env;
}

std::string UserSettingsPath(const TSettingsEnvironment& env) {
    // A relative XDG_CONFIG_HOME is invalid and ignored, as the base
    // directory rules say.
    std::string home = env.ConfigHome;
    if (home.empty() || home[0] != PathDelim) {
        if (env.Home.empty() || env.Home[0] != PathDelim) return {};
        home = IncludeTrailingPathDelimiter(env.Home) + ".config";
    }
    return IncludeTrailingPathDelimiter(home) + settings::kUserFolder + PathDelim +
           settings::kIniFileName;
}

std::string SettingsFilePath(const std::string& besidePath, const TSettingsEnvironment& env) {
    // Anything under that name was placed there: a link whose file is not
    // there yet counts, and a folder or FIFO is refused when read, with its name.
    if (struct stat st{}; lstat(besidePath.c_str(), &st) == 0) return besidePath;
    const std::string user = UserSettingsPath(env);
    // Without a home folder there is nowhere better: a save reports the error.
    return user.empty() ? besidePath : user;
}

std::string SettingsFilePath(const std::string& besidePath) {
    return SettingsFilePath(besidePath, ProcessSettingsEnvironment());
}

bool CreateUserSettingsFolder(const std::string& iniPath) {
    if (iniPath.empty() || iniPath != UserSettingsPath(ProcessSettingsEnvironment())) return true;
    return ForceDirectories(ExtractFilePath(iniPath), 0700);
}

std::string ExpandFolderText(const std::string& text, const std::string& baseFolder) {
    if (text.empty()) return text;
    // The shell's "~", which a value of the settings file or a quoted
    // option never went through.
    if (text == "~" || text.starts_with("~/")) {
        const TSettingsEnvironment env = ProcessSettingsEnvironment();
        if (env.Home.starts_with(PathDelim)) return ExpandFileName(env.Home + text.substr(1));
    }
    return baseFolder.empty() ? ExpandFileName(text) : ExpandFileName(text, baseFolder);
}

namespace {
// A folder text made a full path, or empty when it names no folder.
std::string ExistingFolder(const std::string& text) {
    const std::string full = ExpandFolderText(text);
    return DirectoryExists(full) ? full : std::string();
}

// The folder of the settings file (of the file a symbolic link leads to):
// what a relative name in it is taken from.
std::string SettingsFolder(const std::string& iniPath) {
    const std::string path = ExpandFileName(iniPath);
    const std::string real = FollowLinks(path);
    return ExtractFilePath(FileExists(real) ? ExpandFileName(real) : path);
}

struct TOnOffKey {
    const char* Key;
    bool Default;
};
// The on/off keys of [opcions] besides the import options (all off when absent),
// with what each means when absent.
constexpr TOnOffKey kOtherOnOffKeys[] = {
    {settings::kVerificarCopia, true},
    {settings::kVistaMiniaturas, false},
    {settings::kEtiquetesComunes, true},
};

bool ReadOnOff(const TIniFile& ini, const char* key, bool defaultValue) {
    return ParseOnOff(ini.ReadString(settings::kSection, key, "")).value_or(defaultValue);
}

// Against the settings file's folder, not the current directory: a program
// started from a menu runs in the home folder. A settings file that is a
// symbolic link has its table beside the file it leads to (beside the link
// while that file is not there).
std::string ReadTablePath(const TIniFile& ini, const std::string& iniPath) {
    return ExpandFileName(
        ini.ReadString(settings::kSection, settings::kAutors, settings::kDefaultTableFile),
        SettingsFolder(iniPath));
}

// A folder key; empty, with tooLong set, when its value is too long to be
// read whole (a cut folder name would name another folder).
std::string ReadFolderKey(const TIniFile& ini, const char* key, const std::string& defaultFolder,
                          bool& tooLong) {
    try {
        return ini.ReadString(settings::kSection, key, defaultFolder);
    } catch (const EIniValueTooLong&) {
        tooLong = true;
        return {};
    }
}
} // namespace

TOrganizerSettings ReadOrganizerSettings(const std::string& executablePath) {
    return ReadOrganizerSettings(executablePath, ExtractFilePath(executablePath));
}

TOrganizerSettings ReadOrganizerSettings(const std::string& executablePath,
                                         const std::string& defaultFolder) {
    return ReadOrganizerSettingsAt(SettingsFilePath(OrganizerIniPath(executablePath)),
                                   defaultFolder);
}

TOrganizerSettings ReadOrganizerSettingsAt(const std::string& iniPath,
                                           const std::string& defaultFolder) {
    TOrganizerSettings s;
    s.IniPath = iniPath;
    const TIniFile ini(s.IniPath);
    s.SourceFolderText =
        ReadFolderKey(ini, settings::kCarpetaOrigen, defaultFolder, s.SourceFolderTooLong);
    s.TargetFolderText =
        ReadFolderKey(ini, settings::kCarpetaDesti, defaultFolder, s.TargetFolderTooLong);
    bool ignored = false;
    s.TargetFolderChosen =
        !s.TargetFolderTooLong && !ReadFolderKey(ini, settings::kCarpetaDesti, "", ignored).empty();
    s.SourceFolder = s.SourceFolderText;
    s.TargetFolder = s.TargetFolderText;
    s.FileMask =
        ini.ReadString(settings::kSection, settings::kArxiusABuscar, settings::kDefaultMask);
    s.TablePath = ReadTablePath(ini, iniPath);
    // Like Autors, a relative backup folder is taken from the settings
    // file's folder, whatever folder the program was started in.
    s.BackupFolderText =
        ExpandFolderText(ReadFolderKey(ini, settings::kCarpetaCopia, "", s.BackupFolderTooLong),
                         SettingsFolder(iniPath));
    s.VerifyCopies = ReadOnOff(ini, settings::kVerificarCopia, true);
    s.ThumbnailView = ReadOnOff(ini, settings::kVistaMiniaturas, false);
    s.SourceFolder = ExistingFolder(s.SourceFolder);
    s.TargetFolder = ExistingFolder(s.TargetFolder);
    return s;
}

void WriteOrganizerFolders(const std::string& iniPath, const std::string& sourceFolder,
                           const std::string& targetFolder) {
    TIniFile ini(iniPath);
    ini.WriteString(settings::kSection, settings::kCarpetaOrigen, sourceFolder);
    ini.WriteString(settings::kSection, settings::kCarpetaDestiWritten, targetFolder);
}

void WriteBackupFolder(const std::string& iniPath, const std::string& backupFolder) {
    TIniFile ini(iniPath);
    ini.WriteString(settings::kSection, settings::kCarpetaCopia, backupFolder);
}

void WriteThumbnailView(const std::string& iniPath, bool thumbnails) {
    TIniFile ini(iniPath);
    ini.WriteString(settings::kSection, settings::kVistaMiniaturas, thumbnails ? "1" : "0");
}

namespace {
// A key of [opcions] asked for every picture. While the file is the same one
// (device, inode, size and modification time in nanoseconds), what it held is
// what it holds, and parsing it again would only cost time. Empty optional:
// the key is absent.
std::optional<std::string> ReadOpcionsKey(const std::string& iniPath, const char* key) {
    const auto readNow = [&]() -> std::optional<std::string> {
        // A value is one line, so a line break can stand for "absent".
        std::string value = TIniFile(iniPath).ReadString(settings::kSection, key, "\n");
        if (value == "\n") return std::nullopt;
        return value;
    };
    struct TLastRead {
        std::string path;
        dev_t device = 0;
        ino_t inode = 0;
        off_t size = 0;
        timespec modified{};
        std::map<std::string, std::optional<std::string>, std::less<>> values;
    };
    static std::mutex guard;
    static TLastRead last;
    struct stat st {};
    if (stat(iniPath.c_str(), &st) != 0) return readNow();
    const std::lock_guard<std::mutex> lock(guard);
    if (last.path != iniPath || last.device != st.st_dev || last.inode != st.st_ino ||
        last.size != st.st_size || last.modified.tv_sec != st.st_mtim.tv_sec ||
        last.modified.tv_nsec != st.st_mtim.tv_nsec)
        last = {iniPath, st.st_dev, st.st_ino, st.st_size, st.st_mtim, {}};
    auto it = last.values.find(std::string_view(key));
    if (it == last.values.end()) it = last.values.emplace(key, readNow()).first;
    return it->second;
}
} // namespace

std::string ReadNameTemplate(const std::string& iniPath, const std::string& defaultValue) {
    return ReadOpcionsKey(iniPath, settings::kNomAGravar).value_or(defaultValue);
}

std::string ReadNameTemplate(const std::string& iniPath) {
    std::optional<std::string> stored = ReadOpcionsKey(iniPath, settings::kNomAGravar);
    return stored ? std::move(*stored) : DefaultNameTemplate(iniPath);
}

bool ReadCommonTags(const std::string& iniPath) {
    return ParseOnOff(ReadOpcionsKey(iniPath, settings::kEtiquetesComunes).value_or(""))
        .value_or(true);
}

std::optional<bool> ParseOnOff(std::string_view value) {
    value = Trim(value);
    if (value.size() > 8) return std::nullopt;
    std::string folded(value);
    for (char& c : folded)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    // "SÍ": the one letter beyond ASCII of the vocabulary.
    if (folded == "s\xC3\x8D") folded = "s\xC3\xAD";
    constexpr std::string_view kOn[] = {"1", "s\xC3\xAD", "si", "yes", "true", "on"};
    constexpr std::string_view kOff[] = {"0", "no", "false", "off"};
    for (const std::string_view on : kOn)
        if (folded == on) return true;
    for (const std::string_view off : kOff)
        if (folded == off) return false;
    return std::nullopt;
}

std::vector<std::string> UnknownOnOffValues(const std::string& iniPath) {
    std::vector<std::string> said;
    const TIniFile ini(iniPath);
    const auto check = [&](const char* key, bool defaultValue) {
        std::string value;
        try {
            value = ini.ReadString(settings::kSection, key, "");
        } catch (const EIniValueTooLong&) {
            value = "...";
        }
        if (value.empty() || ParseOnOff(value)) return;
        said.push_back(Text(defaultValue ? TText::SettingsNeitherOnNorOffTakenAsOn
                                         : TText::SettingsNeitherOnNorOffTakenAsOff,
                            {value, key, iniPath}));
    };
    for (const TImportOption& row : kImportOptions)
        check(row.Key, false);
    for (const TOnOffKey& k : kOtherOnOffKeys)
        check(k.Key, k.Default);
    return said;
}

std::string DefaultNameTemplate(const std::string& iniPath) {
    const std::string mask =
        ReadOpcionsKey(iniPath, settings::kArxiusABuscar).value_or(settings::kDefaultMask);
    return settings::kDefaultTemplateStem + MaskExtension(mask);
}

TConfiguratorSettings LoadSettings(const std::string& iniPath) {
    const TIniFile ini(iniPath);
    TConfiguratorSettings s;
    s.Mask = ini.ReadString(settings::kSection, settings::kArxiusABuscar, settings::kDefaultMask);
    const std::string defaultTemplate = settings::kDefaultTemplateStem + MaskExtension(s.Mask);
    const std::string nameTemplate =
        ini.ReadString(settings::kSection, settings::kNomAGravar, defaultTemplate);
    s.Extension = ExtractFileExt(nameTemplate);
    s.Template = RemoveExtensionText(nameTemplate, s.Extension);
    s.TablePath = ReadTablePath(ini, iniPath);
    return s;
}

void SaveSettings(const std::string& iniPath, const std::string& mask,
                  const std::string& templateField) {
    TIniFile ini(iniPath);
    ini.WriteString(settings::kSection, settings::kArxiusABuscar, mask);
    ini.WriteString(settings::kSection, settings::kNomAGravar, templateField + MaskExtension(mask));
}

std::string RemoveExtensionText(const std::string& text, const std::string& extension) {
    if (extension.empty()) return text;
    std::string out;
    size_t from = 0;
    for (size_t at; (at = FindText(text, extension, from)) != std::string::npos;) {
        out.append(text, from, at - from);
        // The match covers as many characters of text as extension has.
        size_t end = at;
        for (size_t n = Utf8Length(extension); n > 0; --n)
            end += Utf8CharAt(text, end).Length;
        from = end;
    }
    out.append(text, from);
    return out;
}

} // namespace lumbrel

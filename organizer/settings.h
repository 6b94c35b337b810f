// The settings file Lumbrel.ini shared by the organizer and the configurator:
// where it lives, its keys and defaults, and who reads and writes what when.
// Every read and write opens the file anew (what it holds is parsed again
// only when it changed), so each program sees the other's saved changes at
// its next read.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lumbrel {

// Section, keys (as read, and as written where the spelling differs) and defaults.
namespace settings {
constexpr char kSection[] = "opcions";
constexpr char kCarpetaOrigen[] = "CarpetaOrigen";
constexpr char kCarpetaDesti[] = "CarpetaDesti";
constexpr char kCarpetaDestiWritten[] = "carpetadesti";
constexpr char kArxiusABuscar[] = "Arxius_a_buscar";
constexpr char kAutors[] = "Autors";
constexpr char kNomAGravar[] = "nom_a_gravar";
// "0" turns off the author and comments that the batch adds to the tags most
// photo tools read (Artist, UserComment, XMP dc:creator, exif:UserComment).
constexpr char kEtiquetesComunes[] = "EtiquetesComunes";
// A second destination every copy is also written to (a backup drive); empty: none.
constexpr char kCarpetaCopia[] = "CarpetaCopia";
// "0" turns off reading back the copies of a batch with a backup folder.
constexpr char kVerificarCopia[] = "VerificarCopia";
// "1": the organizer shows the source items as thumbnails (the list is the default).
constexpr char kVistaMiniaturas[] = "VistaMiniaturas";
// A section of this name is not a legacy camera.
constexpr char kReservedSection[] = "ffff";

constexpr char kIniFileName[] = "Lumbrel.ini";
// The per-user folder below the configuration home (~/.config).
constexpr char kUserFolder[] = "lumbrel";
constexpr char kIniExtension[] = ".ini";
constexpr char kDefaultMask[] = "*.jpg;*.jpeg";
constexpr char kDefaultTableFile[] = "Cams.zzz";
constexpr char kDefaultTemplateStem[] = "{yyyy}{mm}{dd}_{hh}{nn}{ss}_{mot}";
} // namespace settings

// The organizer's settings file: its executable's path with ".ini" as extension.
std::string OrganizerIniPath(const std::string& executablePath);
// The configurator's: its executable's folder followed by "Lumbrel.ini".
std::string ConfiguratorIniPath(const std::string& executableFolder);

// What decides where the settings file lives: the user's folders.
struct TSettingsEnvironment {
    std::string ConfigHome; // $XDG_CONFIG_HOME; ignored when empty or relative
    std::string Home;       // $HOME, else the user's home from the password file
};
// The running process's environment.
TSettingsEnvironment ProcessSettingsEnvironment();

// The per-user settings file: <config home>/lumbrel/Lumbrel.ini, the config
// home being $XDG_CONFIG_HOME or else $HOME/.config. Empty when neither is known.
std::string UserSettingsPath(const TSettingsEnvironment& env);
// Where a program's settings file lives. besidePath is the file beside the
// executables (OrganizerIniPath or ConfiguratorIniPath); it is used only when
// it already exists (a portable folder; a build tree gets one when built), so
// that nothing is ever created in a system folder such as /usr/bin.
// Otherwise the per-user file, shared by all three programs whatever their
// names.
std::string SettingsFilePath(const std::string& besidePath, const TSettingsEnvironment& env);
std::string SettingsFilePath(const std::string& besidePath);
// A per-user settings file's folder does not exist before the first save;
// it is made (mode 0700) before a program writes the file or the camera
// table beside it. Any other path is left alone. False when it cannot be made.
bool CreateUserSettingsFolder(const std::string& iniPath);

// What the organizer reads at start.
struct TOrganizerSettings {
    std::string IniPath;
    std::string SourceFolder; // full path, or empty when it names no folder
    std::string TargetFolder; // same
    std::string FileMask;
    std::string TablePath; // full path of the camera-author table file (a
                           // relative Autors is taken from the settings file's folder)
    // The folder keys as the file (or the default) gives them, before they
    // were made full paths and checked.
    std::string SourceFolderText;
    std::string TargetFolderText;
    // The key's value is longer than an INI value may be: it is not used
    // (the folder and its text are empty), the user must name the folder.
    bool SourceFolderTooLong = false;
    bool TargetFolderTooLong = false;
    // The destination key names a folder (it is not missing or empty): the
    // default folder never receives copies unasked.
    bool TargetFolderChosen = false;
    // CarpetaCopia as written (empty: no backup copy), and whether the
    // copies of a batch with one are read back (VerificarCopia).
    std::string BackupFolderText;
    bool BackupFolderTooLong = false; // as the other two: the text is then empty
    bool VerifyCopies = true;
    // VistaMiniaturas: the source shown as thumbnails.
    bool ThumbnailView = false;
};

// The organizer's start: IniPath from the executable's path (by
// SettingsFilePath), then the two
// folders (default: the executable's folder), the mask and the table file;
// each folder made a full path against the current directory and emptied
// when it names no existing folder or is too long to be read whole.
TOrganizerSettings ReadOrganizerSettings(const std::string& executablePath);
// The same with defaultFolder for folders never saved (the window passes the
// user's pictures folder: a first start must not show the program's folder).
TOrganizerSettings ReadOrganizerSettings(const std::string& executablePath,
                                         const std::string& defaultFolder);
// The same from a given settings file, with defaultFolder for the folders.
TOrganizerSettings ReadOrganizerSettingsAt(const std::string& iniPath,
                                           const std::string& defaultFolder);
// The organizer's close: the two folders as they stand (possibly empty),
// "CarpetaOrigen" first, then "carpetadesti". Raises EIniFileException.
void WriteOrganizerFolders(const std::string& iniPath, const std::string& sourceFolder,
                           const std::string& targetFolder);
// The backup folder as it stands (empty: none), written beside the two folders.
void WriteBackupFolder(const std::string& iniPath, const std::string& backupFolder);
// Whether the organizer shows thumbnails, written when the user changed it.
void WriteThumbnailView(const std::string& iniPath, bool thumbnails);
// The name template, read afresh for every picture; defaultValue when absent.
std::string ReadNameTemplate(const std::string& iniPath, const std::string& defaultValue);
// The same, with DefaultNameTemplate when absent (looked up only then).
std::string ReadNameTemplate(const std::string& iniPath);
// The template the configurator shows when none is set: the default stem
// followed by the extension of the file's mask.
std::string DefaultNameTemplate(const std::string& iniPath);

// Whether the batch also writes the author and comments into the common
// tags: on unless the key says off (ParseOnOff).
bool ReadCommonTags(const std::string& iniPath);

// The one vocabulary of every on/off key: "1", "sí", "si", "yes", "true" and
// "on" say on, "0", "no", "false" and "off" say off, in any case, blanks
// around ignored; nullopt for anything else (an empty value too).
std::optional<bool> ParseOnOff(std::string_view value);
// A sentence for each on/off key of [opcions] whose value is none of those
// (the key then takes its default): "El valor "On2" de TotsElsArxius en
// "FILE" no es sí ni no: se toma como no." Empty values are not said.
std::vector<std::string> UnknownOnOffValues(const std::string& iniPath);

// A folder text as a user writes it, made a full path: "~" and "~/..." from
// the home folder, a relative one against baseFolder (empty: the current
// folder). Empty stays empty.
std::string ExpandFolderText(const std::string& text, const std::string& baseFolder = {});

// What the configurator's fields show.
struct TConfiguratorSettings {
    std::string Mask;      // the mask field
    std::string Template;  // the template field: the template without its extension
    std::string Extension; // the extension label: the template's extension
    std::string TablePath; // full path of the camera-author table file
};

// The configurator's LoadSettings (at start and on "Cancelar cambios").
TConfiguratorSettings LoadSettings(const std::string& iniPath);
// The configurator's "Guardar configuración": the mask as it stands, then the
// template field followed by the mask's extension. Raises EIniFileException.
void SaveSettings(const std::string& iniPath, const std::string& mask,
                  const std::string& templateField);

// text with every occurrence of extension removed, compared without regard
// to case, scanning once from the left; text itself when extension is empty.
std::string RemoveExtensionText(const std::string& text, const std::string& extension);

} // namespace lumbrel

// lumbrel-cli: the organizer without a window. "show" reads pictures and
// tells what a batch would name them; "process" runs the batch of "Procesar".
#include "metadata/exifdata.h"
#include "organizer/batch.h"
#include "organizer/cameraauthors.h"
#include "organizer/cardimport.h"
#include "organizer/importoptions.h"
#include "organizer/settings.h"
#include "organizer/timeshift.h"
#include "organizer/usertexts.h"
#include "platform/datetime.h"
#include "platform/dirlist.h"
#include "platform/exceptions.h"
#include "platform/files.h"
#include "platform/format.h"
#include "platform/inifile.h"
#include "platform/jpegimage.h"
#include "platform/unicode.h"

#include <nlohmann/json.hpp>

#include <cstdio>
#include <iostream>
#include <optional>
#include <string>
#include <string_view>
#include <unistd.h>
#include <vector>

using namespace lumbrel;

namespace {

constexpr char kUsage[] = R"(Usage:
  lumbrel-cli [--settings FILE] show [--json] [--author TEXT] [--keep-author]
                                     [--time-shift DURATION] FILE...
  lumbrel-cli [--settings FILE] process [--source DIR] [--dest DIR] [--author TEXT]
                                        [--keep-author] [--dry-run] [--quiet]
                                        [--time-shift DURATION]
                                        [--[no-]recursive] [--[no-]companions]
                                        [--[no-]skip-imported] [--[no-]keep-going]
                                        [--[no-]correct-dates]
  lumbrel-cli [--settings FILE] settings-path
  lumbrel-cli --help

The organizer without a window.

  show      For each picture: make, model, author, comments, capture time
            (DateTimeOriginal, or the file's time when it has none) and the name
            a batch would give its copy. Changes nothing. Exit status 1 when a
            file could not be read.
  process   The batch of "Procesar": every file of the source folder that the
            settings' mask lists is copied into the destination folder under
            its template name, with author and comments written into the copy
            and the capture time as its date; prints SOURCE -> TARGET per copy.
            Sources are never changed and no file is ever overwritten. Stops
            at the first picture that fails (exit status 1), naming its file.
  settings-path
            Prints the full path of the settings file in use.

Options:
  --settings FILE  settings file (default: see below)
  --json           (show) one JSON array, an object per file with the keys
                   file, make, model, author, comments, capture, capture_source,
                   target; a file that fails has only file and error
  --author TEXT    the author field: used for names and written into the copies
                   ("Reemplazar autor" is ticked, as typing does in the window)
  --keep-author    clear "Reemplazar autor" after --author: pictures that carry
                   an author keep it
  --source DIR     (process) source folder (default: CarpetaOrigen)
  --dest DIR       (process) destination folder (default: CarpetaDesti; one
                   of the two is required)
  --dry-run        (process) print SOURCE -> TARGET per picture, change nothing
  --quiet          (process) do not print SOURCE -> TARGET per copy
  --time-shift DURATION
                   a clock correction for every picture of this run, such as
                   +01:00 or -00:03:20 ([+|-]H:MM[:SS]); it moves the time used
                   for the name, the date folders and the copy's file date, and
                   replaces the cameras' own corrections ("Ajuste de hora" in
                   the camera table) for the run; +00:00 turns them off

Importing a camera card (process; each overrides its settings key for this run,
--no-... turns it off):
  --recursive      also the folders below the source (hidden ones skipped)
                   [Subcarpetes]
  --companions     copy the RAW twin, XMP sidecar or video of each picture
                   under the picture's new name and number [Acompanyants]
  --skip-imported  a picture whose copy is already in the destination is not
                   copied again; one such batch per destination at a time
                   (another waits) [OmetreImportades]
  --keep-going     a failing picture is reported and the batch goes on; the
                   failures are listed at the end (exit status 1) [SeguirSiFalla]
  --correct-dates  write the corrected time into the copy: DateTimeOriginal,
                   DateTimeDigitized and DateTime (EXIF and their XMP
                   properties) move by the correction; the offsets stay
                   [CorregirDataCopia]

A copy's file date is the instant of its capture: at the offset from UTC that
the picture records (OffsetTimeOriginal, else OffsetTime), else the one its GPS
date and time give, else in this machine's time zone.

A picture whose image data is cut short is copied as it is and listed under
"Avisos" (status 0). When the destination cannot be flushed at the end, that
error follows the counts and no copy is confirmed on disk (exit status 1).

The settings file must be one of Lumbrel (holding the section [opcions]) or
not exist yet; any other file is refused and left untouched.

Settings: Lumbrel.ini beside lumbrel-cli when that file exists or its folder
is writable (a build or portable folder); otherwise, as for an installed
program, $XDG_CONFIG_HOME/lumbrel/Lumbrel.ini (default ~/.config/lumbrel/),
shared with Lumbrel and Lumbrelset. A relative Autors (camera table) is taken
from the settings file's folder.
)";

// The settings file used without --settings.
std::string DefaultSettingsPath() {
    return SettingsFilePath(IncludeTrailingPathDelimiter(ExecutableFolder()) +
                            settings::kIniFileName);
}

[[noreturn]] void UsageError(const std::string& message) {
    std::cerr << "lumbrel-cli: " << PrintableText(message) << "\n\n" << kUsage;
    std::exit(2);
}

struct TOptions {
    std::string settings;
    std::string command;
    bool json = false;
    std::optional<std::string> author;
    bool keepAuthor = false;
    std::optional<std::string> source, dest;
    bool dryRun = false;
    bool quiet = false;
    std::vector<std::string> files;
    // Card import flags: unset keeps the settings key.
    std::optional<bool> recursive, companions, skipImported, keepGoing, correctDates;
    std::optional<int64_t> timeShift;
};

TOptions ParseArguments(int argc, char** argv) {
    TOptions o;
    auto value = [&](int& i, const std::string& name) -> std::string {
        if (i + 1 >= argc) UsageError(name + " needs a value");
        return argv[++i];
    };
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--help" || a == "-h") {
            std::cout << kUsage << "Settings file in use: " << DefaultSettingsPath() << "\n";
            std::exit(0);
        } else if (a == "--settings") {
            o.settings = value(i, a);
        } else if (a == "--json") {
            o.json = true;
        } else if (a == "--author") {
            o.author = value(i, a);
        } else if (a == "--keep-author") {
            o.keepAuthor = true;
        } else if (a == "--source") {
            o.source = value(i, a);
        } else if (a == "--dest") {
            o.dest = value(i, a);
        } else if (a == "--dry-run") {
            o.dryRun = true;
        } else if (a == "--quiet") {
            o.quiet = true;
        } else if (a == "--recursive" || a == "--no-recursive") {
            o.recursive = a == "--recursive";
        } else if (a == "--companions" || a == "--no-companions") {
            o.companions = a == "--companions";
        } else if (a == "--skip-imported" || a == "--no-skip-imported") {
            o.skipImported = a == "--skip-imported";
        } else if (a == "--keep-going" || a == "--no-keep-going") {
            o.keepGoing = a == "--keep-going";
        } else if (a == "--correct-dates" || a == "--no-correct-dates") {
            o.correctDates = a == "--correct-dates";
        } else if (a == "--time-shift") {
            const std::string text = value(i, a);
            o.timeShift = ParseTimeShift(text);
            if (!o.timeShift || text.find_first_not_of(" \t") == std::string::npos)
                UsageError("--time-shift needs a duration such as +01:00 or -00:03:20, not \"" +
                           text + "\"");
        } else if (a.size() > 1 && a[0] == '-' && a != "-") {
            UsageError("unknown option " + a);
        } else if (o.command.empty()) {
            o.command = a;
        } else {
            o.files.push_back(a);
        }
    }
    if (o.command != "show" && o.command != "process" && o.command != "settings-path")
        UsageError(o.command.empty() ? "no command given" : "unknown command " + o.command);
    if (o.command == "settings-path") {
        if (!o.files.empty() || o.json || o.author || o.keepAuthor || o.source || o.dest ||
            o.dryRun || o.timeShift)
            UsageError("settings-path takes only --settings");
    } else if (o.command == "show") {
        if (o.files.empty()) UsageError("show needs at least one FILE");
        if (o.source || o.dest || o.dryRun || o.quiet)
            UsageError("--source, --dest, --dry-run and --quiet go with process");
        if (o.recursive || o.companions || o.skipImported || o.keepGoing || o.correctDates)
            UsageError("the card import options go with process");
    } else {
        if (!o.files.empty()) UsageError("process takes no FILE arguments");
        if (o.json) UsageError("--json goes with show");
    }
    return o;
}

TAuthorField AuthorField(const TOptions& o) {
    TAuthorField f;
    f.Text = o.author.value_or("");
    // Typing ticks the box; --keep-author clears it again.
    f.Replace = !f.Text.empty() && !o.keepAuthor;
    return f;
}

std::string IsoTime(TDateTime t) {
    const TDateParts d = DecodeDate(t);
    const TTimeParts h = DecodeTime(t);
    return Format("%04d-%02d-%02dT%02d:%02d:%02d.%03d", d.year, d.month, d.day, h.hour, h.minute,
                  h.second, h.msec);
}

int Show(const TOptions& o, const TOrganizerSettings& s) {
    TCameraTable table;
    OpenCameraTableForReading(table, s.TablePath, s.IniPath);
    const TAuthorField author = AuthorField(o);
    nlohmann::json all = nlohmann::json::array();
    int status = 0;
    for (const std::string& file : o.files) {
        const std::string path = ExpandFileName(file);
        nlohmann::json row;
        row["file"] = file;
        try {
            TExifData data;
            data.ReadFromJpegFile(path);
            bool fromFile = false;
            const TDateTime capture = CaptureTime(data, path, &fromFile);
            row["make"] = data.CameraMake();
            row["model"] = data.CameraModel();
            row["author"] = Utf16ToUtf8(data.Author());
            row["comments"] = Utf16ToUtf8(data.Comments());
            row["capture"] = IsoTime(capture);
            row["capture_source"] = fromFile ? "file" : "exif";
            row["target"] = BuildTargetName(path, data, author, table, s.IniPath, o.timeShift);
        } catch (const std::exception& e) {
            row = nlohmann::json{{"file", file}, {"error", UserText(e)}};
            status = 1;
        }
        if (o.json) {
            all.push_back(row);
            continue;
        }
        std::cout << PrintableText(file) << "\n";
        if (row.contains("error")) {
            std::cout << "  error:    " << PrintableText(row["error"].get<std::string>()) << "\n";
            continue;
        }
        for (const char* key : {"make", "model", "author", "comments", "capture", "target"}) {
            std::string text = row[key].get<std::string>();
            if (std::string(key) == "capture")
                text += " (" + row["capture_source"].get<std::string>() + ")";
            std::cout << "  " << key << ":" << std::string(10 - std::string(key).size(), ' ')
                      << PrintableText(text) << "\n";
        }
    }
    // Text from damaged metadata may not be UTF-8: replaced, never fatal.
    if (o.json)
        std::cout << all.dump(2, ' ', false, nlohmann::json::error_handler_t::replace) << "\n";
    return status;
}

// Progress on stderr: one line that updates itself on a terminal.
class TCliObserver : public IBatchObserver {
public:
    explicit TCliObserver(bool print) : print_(print), tty_(isatty(2)) {}
    void Progress(int, int, const std::string& text) override {
        // One write per update: std::cerr writes each piece on its own.
        std::cerr << (tty_ ? "\r" + text + "\x1b[K" : text + "\n") << std::flush;
    }
    void Preview(const std::string& source) override { current_ = source; }
    void Copied(const std::string& source, const std::string& target) override {
        if (!print_) return;
        if (tty_) std::cerr << "\r\x1b[K" << std::flush;
        if (target.empty())
            std::cerr << PrintableText(source)
                      << ": omitida, su nombre se ocupó mientras se copiaba\n";
        else
            std::cout << PrintableText(source) << " -> " << PrintableText(target) << "\n"
                      << std::flush;
    }
    void EndLine() {
        if (tty_) std::cerr << "\n";
    }
    // The picture being processed (empty before the first).
    const std::string& Current() const { return current_; }

private:
    std::string current_;
    bool print_;
    bool tty_;
};

std::string CheckedFolder(const std::optional<std::string>& given, const std::string& fromSettings,
                          const char* what) {
    const std::string text = given ? *given : fromSettings;
    // An empty folder text would mean the root: never taken for a folder here.
    const std::string full = text.empty() ? std::string() : ExpandFileName(text);
    if (full.empty() || !DirectoryExists(full))
        throw Exception(std::string("La carpeta ") + what + " no existe: " + text);
    return full;
}

int Process(const TOptions& o, const TOrganizerSettings& s) {
    const std::string source = CheckedFolder(o.source, s.SourceFolderText, "origen");
    // Copies go only where the user said: never to the program's own folder.
    if (!o.dest &&
        TIniFile(s.IniPath).ReadString(settings::kSection, settings::kCarpetaDesti, "").empty())
        throw Exception("No hay carpeta destino: indíquela con --dest o elíjala en Lumbrel.");
    const std::string dest = CheckedFolder(o.dest, s.TargetFolderText, "destino");
    CheckFolderReadable(source);
    TImportOptions import = ReadImportOptions(s.IniPath);
    import.Recursive = o.recursive.value_or(import.Recursive);
    import.Companions = o.companions.value_or(import.Companions);
    import.SkipImported = o.skipImported.value_or(import.SkipImported);
    import.KeepGoing = o.keepGoing.value_or(import.KeepGoing);
    import.CorrectDates = o.correctDates.value_or(import.CorrectDates);
    const std::vector<std::string> items = ListSourcePictures(source, s.FileMask, import).Items;

    TCameraTable table;
    if (o.dryRun)
        OpenCameraTableForReading(table, s.TablePath, s.IniPath);
    else
        OpenOrganizerCameraTable(table, s.TablePath, s.IniPath);

    TBatchSettings bs;
    bs.IniPath = s.IniPath;
    bs.SourceFolder = source;
    bs.TargetFolder = dest;
    bs.Author = AuthorField(o);
    bs.DryRun = o.dryRun;
    bs.LoaderOffThread = true;
    bs.TimeShift = o.timeShift;
    TCliObserver observer(o.dryRun || !o.quiet);
    // The decoder's check, over the head the batch has already read.
    const auto loader = [](const std::string& path, std::span<const uint8_t> head) {
        int w, h;
        CheckJpegHeadHeaders(head.data(), head.size(), path, w, h);
    };
    TBatch batch(bs, table, loader, observer);
    batch.SetImportOptions(import, s.FileMask);
    TBatchResult result;
    try {
        result = batch.Run(items);
    } catch (const std::exception& e) {
        observer.EndLine();
        // The batch's error is the one to report; the table is written back
        // as far as it can be.
        try {
            if (!o.dryRun) table.Close();
        } catch (const std::exception&) {
        }
        // Named with the picture it stopped at, unless the error names it.
        const std::string& file = observer.Current();
        std::string error = UserText(e);
        if (!file.empty() && error.find(ExtractFileName(file)) == std::string::npos)
            error = file + ": " + error;
        std::cerr << PrintableText(error) << "\n";
        // A flush that failed too is the batch's own error, said after.
        const std::string flushFailure = FlushFailureText(batch.LastResult());
        if (!flushFailure.empty()) std::cerr << flushFailure << "\n";
        return 1;
    }
    observer.EndLine();
    // The table, the failures and the counts are told whatever else failed.
    std::string tableFailure;
    try {
        if (!o.dryRun) table.Close();
    } catch (const std::exception& e) {
        tableFailure = UserText(e);
    }
    if (!result.Failures.empty()) std::cerr << "No se pudieron copiar:\n" << FailureList(result);
    if (!result.Warnings.empty()) std::cerr << "Avisos:\n" << WarningList(result);
    std::cerr << "Proceso terminado.\n";
    if (o.dryRun)
        std::cerr << CountText(result.Processed, "imagen", "imágenes")
                  << ", nada copiado (prueba)\n";
    else if (import != TImportOptions{})
        std::cerr << BatchSummary(result) << ", "
                  << CountText(result.Skipped, "omitida", "omitidas") << "\n";
    else
        std::cerr << CountText(result.Copied, "copiada", "copiadas") << " (" << result.Numbered
                  << " con número añadido), " << CountText(result.Skipped, "omitida", "omitidas")
                  << "\n";
    if (!result.FlushFailure.empty()) std::cerr << FlushFailureText(result) << "\n";
    if (!tableFailure.empty()) std::cerr << PrintableText(tableFailure) << "\n";
    return result.Failed > 0 || !result.FlushFailure.empty() || !tableFailure.empty() ? 1 : 0;
}

} // namespace

int main(int argc, char** argv) {
    PinLocalTimeZone();
    const TOptions o = ParseArguments(argc, argv);
    try {
        const std::string iniPath =
            o.settings.empty() ? DefaultSettingsPath() : ExpandFileName(o.settings);
        if (o.command == "settings-path") {
            std::cout << iniPath << "\n";
            return 0;
        }
        // Another program's INI file is never read for cameras nor written.
        if (FileExists(iniPath) && !IsLumbrelSettingsFile(iniPath))
            throw Exception("\"" + iniPath +
                            "\" no es un archivo de configuración de Lumbrel (no tiene la "
                            "sección [opcions]); no se ha cambiado nada.");
        // The table may be written beside a per-user settings file not made yet.
        if (o.command == "process" && !o.dryRun) CreateUserSettingsFolder(iniPath);
        const TOrganizerSettings s = ReadOrganizerSettingsAt(iniPath, ExecutableFolder());
        return o.command == "show" ? Show(o, s) : Process(o, s);
    } catch (const std::exception& e) {
        // Errors name files and folders: shown as the other lines show them.
        std::cerr << PrintableText(UserText(e)) << "\n";
        return 1;
    }
}

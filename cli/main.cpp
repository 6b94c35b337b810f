// lumbrel-cli: the organizer without a window. "show" reads pictures and
// tells what a batch would name them; "process" runs the batch of "Procesar".
#include "metadata/exifdata.h"
#include "organizer/batch.h"
#include "organizer/cameraauthors.h"
#include "organizer/cardimport.h"
#include "organizer/importoptions.h"
#include "organizer/settings.h"
#include "platform/dirlist.h"
#include "platform/exceptions.h"
#include "platform/files.h"
#include "platform/format.h"
#include "platform/jpegimage.h"
#include "platform/unicode.h"

#include <nlohmann/json.hpp>

#include <cstdio>
#include <iostream>
#include <optional>
#include <string>
#include <unistd.h>
#include <vector>

using namespace lumbrel;

namespace {

constexpr char kUsage[] = R"(Usage:
  lumbrel-cli [--settings FILE] show [--json] [--author TEXT] [--keep-author] FILE...
  lumbrel-cli [--settings FILE] process [--source DIR] [--dest DIR] [--author TEXT]
                                        [--keep-author] [--dry-run]
                                        [--[no-]recursive] [--[no-]companions]
                                        [--[no-]skip-imported] [--[no-]keep-going]
  lumbrel-cli --help

The organizer without a window.

  show      For each picture: make, model, author, comments, capture time
            (DateTimeOriginal, or the file's time when it has none) and the name
            a batch would give its copy. Changes nothing. Exit status 1 when a
            file could not be read.
  process   The batch of "Procesar": every file of the source folder that the
            settings' mask lists is copied into the destination folder under
            its template name, with author and comments written into the copy
            and the capture time as its date. Sources are never changed and no
            file is ever overwritten. Stops at the first picture that fails
            (exit status 1).

Options:
  --settings FILE  settings file (default: Lumbrel.ini beside lumbrel-cli)
  --json           (show) one JSON array, an object per file with the keys
                   file, make, model, author, comments, capture, capture_source,
                   target; a file that fails has only file and error
  --author TEXT    the author field: used for names and written into the copies
                   ("Reemplazar autor" is ticked, as typing does in the window)
  --keep-author    clear "Reemplazar autor" after --author: pictures that carry
                   an author keep it
  --source DIR     (process) source folder (default: CarpetaOrigen)
  --dest DIR       (process) destination folder (default: CarpetaDesti)
  --dry-run        (process) print SOURCE -> TARGET per picture, change nothing

Importing a camera card (process; each overrides its settings key for this run,
--no-... turns it off):
  --recursive      also the folders below the source (hidden ones skipped)
                   [Subcarpetes]
  --companions     copy the RAW twin, XMP sidecar or video of each picture
                   under the picture's new name and number [Acompanyants]
  --skip-imported  a picture whose copy is already in the destination is not
                   copied again [OmetreImportades]
  --keep-going     a failing picture is reported and the batch goes on; the
                   failures are listed at the end (exit status 1) [SeguirSiFalla]
)";

[[noreturn]] void UsageError(const std::string& message) {
    std::cerr << "lumbrel-cli: " << message << "\n\n" << kUsage;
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
    std::vector<std::string> files;
    // Card import flags: unset keeps the settings key.
    std::optional<bool> recursive, companions, skipImported, keepGoing;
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
            std::cout << kUsage;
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
        } else if (a == "--recursive" || a == "--no-recursive") {
            o.recursive = a == "--recursive";
        } else if (a == "--companions" || a == "--no-companions") {
            o.companions = a == "--companions";
        } else if (a == "--skip-imported" || a == "--no-skip-imported") {
            o.skipImported = a == "--skip-imported";
        } else if (a == "--keep-going" || a == "--no-keep-going") {
            o.keepGoing = a == "--keep-going";
        } else if (a.size() > 1 && a[0] == '-' && a != "-") {
            UsageError("unknown option " + a);
        } else if (o.command.empty()) {
            o.command = a;
        } else {
            o.files.push_back(a);
        }
    }
    if (o.command != "show" && o.command != "process")
        UsageError(o.command.empty() ? "no command given" : "unknown command " + o.command);
    if (o.command == "show") {
        if (o.files.empty()) UsageError("show needs at least one FILE");
        if (o.source || o.dest || o.dryRun)
            UsageError("--source, --dest and --dry-run go with process");
        if (o.recursive || o.companions || o.skipImported || o.keepGoing)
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
            row["target"] = BuildTargetName(path, data, author, table, s.IniPath);
        } catch (const std::exception& e) {
            row = nlohmann::json{{"file", file}, {"error", e.what()}};
            status = 1;
        }
        if (o.json) {
            all.push_back(row);
            continue;
        }
        std::cout << file << "\n";
        if (row.contains("error")) {
            std::cout << "  error:    " << row["error"].get<std::string>() << "\n";
            continue;
        }
        for (const char* key : {"make", "model", "author", "comments", "capture", "target"}) {
            std::string text = row[key].get<std::string>();
            if (std::string(key) == "capture")
                text += " (" + row["capture_source"].get<std::string>() + ")";
            std::cout << "  " << key << ":" << std::string(10 - std::string(key).size(), ' ')
                      << text << "\n";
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
    explicit TCliObserver(bool dryRun) : dryRun_(dryRun), tty_(isatty(2)) {}
    void Progress(int, int, const std::string& text) override {
        std::cerr << (tty_ ? "\r" : "") << text << (tty_ ? "\x1b[K" : "\n") << std::flush;
    }
    void Copied(const std::string& source, const std::string& target) override {
        if (dryRun_) {
            if (tty_) std::cerr << "\r\x1b[K" << std::flush;
            std::cout << source << " -> " << target << "\n" << std::flush;
        }
    }
    void EndLine() {
        if (tty_) std::cerr << "\n";
    }

private:
    bool dryRun_;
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
    const std::string dest = CheckedFolder(o.dest, s.TargetFolderText, "destino");
    TImportOptions import = ReadImportOptions(s.IniPath);
    import.Recursive = o.recursive.value_or(import.Recursive);
    import.Companions = o.companions.value_or(import.Companions);
    import.SkipImported = o.skipImported.value_or(import.SkipImported);
    import.KeepGoing = o.keepGoing.value_or(import.KeepGoing);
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
    TCliObserver observer(o.dryRun);
    const auto loader = [](const std::string& path) {
        int w, h;
        CheckJpegFileHeaders(path, w, h);
    };
    TBatch batch(bs, table, loader, observer);
    batch.SetImportOptions(import, s.FileMask);
    TBatchResult result;
    try {
        result = batch.Run(items);
    } catch (...) {
        observer.EndLine();
        // The batch's error is the one to report; the table is written back
        // as far as it can be.
        try {
            if (!o.dryRun) table.Close();
        } catch (const std::exception&) {
        }
        throw;
    }
    observer.EndLine();
    if (!o.dryRun) table.Close();
    if (!result.Failures.empty()) std::cerr << "No se pudieron copiar:\n" << FailureList(result);
    std::cerr << "Proceso terminado.\n";
    if (o.dryRun)
        std::cerr << result.Processed << " imágenes, nada copiado (prueba)\n";
    else if (import != TImportOptions{})
        std::cerr << BatchSummary(result) << ", " << result.Skipped << " omitidas\n";
    else
        std::cerr << result.Copied << " copiadas, " << result.Skipped << " omitidas\n";
    return result.Failed > 0 ? 1 : 0;
}

} // namespace

int main(int argc, char** argv) {
    const TOptions o = ParseArguments(argc, argv);
    try {
        const std::string iniPath =
            o.settings.empty()
                ? IncludeTrailingPathDelimiter(ExecutableFolder()) + settings::kIniFileName
                : ExpandFileName(o.settings);
        const TOrganizerSettings s = ReadOrganizerSettingsAt(iniPath, ExecutableFolder());
        return o.command == "show" ? Show(o, s) : Process(o, s);
    } catch (const std::exception& e) {
        std::cerr << e.what() << "\n";
        return 1;
    }
}

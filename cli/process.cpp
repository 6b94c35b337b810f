#include "cli/process.h"

#include "organizer/batch.h"
#include "organizer/batchmeter.h"
#include "organizer/batchreport.h"
#include "organizer/cameraauthors.h"
#include "organizer/cardimport.h"
#include "organizer/catalogue.h"
#include "organizer/importoptions.h"
#include "organizer/places.h"
#include "organizer/usertexts.h"
#include "platform/dirlist.h"
#include "platform/exceptions.h"
#include "platform/files.h"
#include "platform/format.h"
#include "platform/inifile.h"
#include "platform/jpegimage.h"

#include <iostream>
#include <unistd.h>

namespace lumbrel::cli {

namespace {

// Progress on stderr: one line that updates itself on a terminal.
class TCliObserver : public IBatchObserver {
public:
    explicit TCliObserver(bool print) : print_(print), tty_(isatty(2)) {}
    // Only on a terminal: in a log, a line per picture would bury the errors.
    void Progress(int position, int count) override {
        position_ = ProgressText(position, count);
        Show();
    }
    void Transferred(const TBatchBytes& bytes) override {
        if (tty_ && meter_.Update(bytes, Now())) Show();
    }
    // Also in a log: a batch that waits must not look hung.
    void Status(const std::string& text) override {
        std::cerr << (tty_ ? "\r" + text + "\x1b[K" : text + "\n") << std::flush;
    }
    void Preview(const std::string& source, std::span<const uint8_t>) override {
        current_ = source;
    }
    void Copied(const std::string& source, const std::string& target) override {
        if (!print_) return;
        if (tty_) std::cerr << "\r\x1b[K" << std::flush;
        if (target.empty())
            std::cerr << Text(TText::CliNameTakenWhileCopying, {PrintableText(source)}) << "\n";
        else
            PrintCopy(source, target);
    }
    void CompanionCopied(const std::string& source, const std::string& target) override {
        if (print_) PrintCopy(source, target);
    }
    void EndLine() {
        if (tty_) std::cerr << "\n";
    }
    // The picture being processed (empty before the first).
    const std::string& Current() const { return current_; }

private:
    static double Now() { return TBatchMeter::Now(); }
    // The picture's number, then the bytes, speed and time left.
    void Show() const {
        if (!tty_) return;
        std::string line = "\r" + position_;
        if (meter_.Started()) line += " · " + meter_.Text(Now());
        // One write per update: std::cerr writes each piece on its own.
        std::cerr << line + "\x1b[K" << std::flush;
    }
    // "SOURCE -> COPY", written at once.
    static void PrintCopy(const std::string& source, const std::string& target) {
        std::string line = PrintableText(source);
        line += " -> ";
        line += PrintableText(target);
        line += '\n';
        std::cout.write(line.data(), static_cast<std::streamsize>(line.size())).flush();
    }

    std::string current_;
    std::string position_;
    TBatchMeter meter_;
    bool print_;
    bool tty_;
};

// What is said of the source or the destination folder.
struct TFolderTexts {
    TText SavedTooLong; // %1 the settings file, %2 the value limit
    TText Missing;      // %1 the folder as given
};
constexpr TFolderTexts kSourceTexts{TText::CliSavedSourceTooLong, TText::CliSourceMissing};
constexpr TFolderTexts kDestinationTexts{TText::CliSavedDestinationTooLong,
                                         TText::CliDestinationMissing};

// A saved folder cut to the value limit would name another folder.
void RefuseSavedTooLong(bool tooLong, TText text, const TOrganizerSettings& s) {
    if (tooLong) throw Exception(Text(text, {s.IniPath, std::to_string(TIniFile::MaxValueLength)}));
}

std::string CheckedFolder(const std::optional<std::string>& given, const std::string& fromSettings,
                          const TFolderTexts& texts, bool savedTooLong,
                          const TOrganizerSettings& s) {
    if (!given) RefuseSavedTooLong(savedTooLong, texts.SavedTooLong, s);
    const std::string text = given ? *given : fromSettings;
    // An empty folder text would mean the root: never taken for a folder here.
    std::string full = ExpandFolderText(text);
    if (full.empty() || !DirectoryExists(full)) throw Exception(Text(texts.Missing, {text}));
    return full;
}

// The destination: copies go only where the user said, never to the
// program's own folder. One given for this run is made when missing, as a
// copy would, once every check before the batch has passed.
std::string Destination(const TOptions& o, const TOrganizerSettings& s) {
    if (!o.dest && !s.TargetFolderTooLong && !s.TargetFolderChosen)
        throw Exception(std::string(Text(TText::CliNoDestination)));
    if (o.dest && !o.dest->empty() && !DirectoryExists(ExpandFolderText(*o.dest))) {
        if (o.dryRun) throw Exception(Text(TText::CliDryRunMakesNoDestination, {*o.dest}));
        return ExpandFolderText(*o.dest);
    }
    return CheckedFolder(o.dest, s.TargetFolderText, kDestinationTexts, s.TargetFolderTooLong, s);
}

// The backup folder: made when missing, like the destination; a dry run
// plans the destination's names only.
std::string Backup(const TOptions& o, const TOrganizerSettings& s) {
    if (!o.backup) RefuseSavedTooLong(s.BackupFolderTooLong, TText::CliSavedBackupTooLong, s);
    const std::string text = o.backup.value_or(s.BackupFolderText);
    return text.empty() || o.dryRun ? std::string() : ExpandFolderText(text);
}

// Every destination checked once, before anything is written, then made;
// what was made and what could not be remembered is said.
TPlacesCheck PreparePlaces(const TBatchPlaces& where) {
    TPlacesCheck check = CheckBatchPlaces(where);
    if (check.BackupOnSameDisk)
        std::cerr << Text(TText::CliWarning, {Text(TText::BackupOnSameDisk)}) << "\n";
    const bool makeDest = !DirectoryExists(where.Destination),
               makeBackup = !where.Backup.empty() && !DirectoryExists(where.Backup);
    MakeBatchFolders(check);
    if (makeDest)
        std::cerr << Text(TText::CliDestinationMade, {PrintableText(where.Destination)}) << "\n";
    if (makeBackup) std::cerr << Text(TText::CliBackupMade, {PrintableText(where.Backup)}) << "\n";
    try {
        RememberFolderDisks(where);
    } catch (const std::exception& e) {
        std::cerr << Text(TText::CliDisksNotRemembered, {PrintableText(UserText(e))}) << "\n";
    }
    return check;
}

TBatchSettings BatchSettingsOf(const TOptions& o, const TOrganizerSettings& s,
                               const TBatchPlaces& where) {
    TBatchSettings bs;
    bs.IniPath = s.IniPath;
    bs.SourceFolder = where.Source;
    bs.TargetFolder = where.Destination;
    bs.Author = AuthorField(o);
    bs.DryRun = o.dryRun;
    bs.LoaderOffThread = true;
    bs.TimeShift = o.timeShift;
    bs.Template = o.nameTemplate;
    bs.CopyData = CopyDataOf(o, s.IniPath);
    bs.Track = TrackOf(o);
    bs.MaxGapSeconds = o.gpxGap.value_or(ReadMaxGapSeconds(s.IniPath));
    bs.BackupFolder = where.Backup;
    bs.Verify = o.verify.value_or(!where.Backup.empty() && s.VerifyCopies);
    return bs;
}

// How the batch ended: its result and, when it stopped, the error it stopped at.
struct TOutcome {
    TBatchResult Result;
    std::string StopError;
    // The camera table could not be written at the end.
    std::string TableFailure;
};

TOutcome RunBatch(TBatch& batch, const std::vector<std::string>& items,
                  const TCliObserver& observer) {
    TOutcome out;
    try {
        out.Result = batch.Run(items);
    } catch (const std::exception& e) {
        // Named with the picture it stopped at, unless the error names it.
        const std::string& file = observer.Current();
        out.StopError = UserText(e);
        if (!file.empty() && out.StopError.find(ExtractFileName(file)) == std::string::npos)
            out.StopError = file + ": " + out.StopError;
        // The counts so far, what was verified and what is left are told too.
        out.Result = batch.LastResult();
    }
    return out;
}

// The end: the error the batch stopped at, the report, then the table's failure.
void Report(const TOutcome& out, const TOptions& o, const TPlacesCheck& check) {
    const TBatchResult& result = out.Result;
    // The error the batch stopped at comes first, as it always did, unless it
    // is the picture the failures list already names.
    const bool stopListed =
        !out.StopError.empty() && !result.Failures.empty() &&
        result.Failures.back().File + ": " + result.Failures.back().Message == out.StopError;
    if (!out.StopError.empty() && !stopListed) std::cerr << PrintableText(out.StopError) << "\n";
    TReportOptions report;
    report.End = !out.StopError.empty() ? TBatchEnd::beStopped
                 : result.Cancelled     ? TBatchEnd::beCancelled
                                        : TBatchEnd::beFinished;
    report.DryRun = o.dryRun;
    // What the source still holds: every file, one a line, with --verbose.
    report.LeftBehindNames = o.verbose ? 0 : kLeftBehindShown;
    report.CountsLast = true;
    report.BackupOnSameDisk = check.BackupOnSameDisk;
    std::cerr << BatchReportText(result, report) << "\n";
    if (!out.TableFailure.empty()) std::cerr << PrintableText(out.TableFailure) << "\n";
}

int ExitStatus(const TOutcome& out) {
    const TBatchResult& r = out.Result;
    const bool backupFailed =
        r.Backup.Failed > 0 || r.Backup.NotVerified > 0 || !r.Backup.FlushFailure.empty();
    const bool failed = r.Failed > 0 || r.NotVerified > 0 || !r.FlushFailure.empty();
    return !out.StopError.empty() || failed || backupFailed || !out.TableFailure.empty() ? 1 : 0;
}

} // namespace

int Process(const TOptions& o, const TOrganizerSettings& s) {
    // A value of an on/off key that says neither is not taken silently.
    for (const std::string& said : UnknownOnOffValues(s.IniPath))
        std::cerr << PrintableText(said) << "\n";
    TBatchPlaces where;
    where.IniPath = s.IniPath;
    where.Source =
        CheckedFolder(o.source, s.SourceFolderText, kSourceTexts, s.SourceFolderTooLong, s);
    where.Destination = Destination(o, s);
    where.Backup = Backup(o, s);
    CheckFolderReadable(where.Source);
    where.Import = ImportOptionsOf(o, s.IniPath);
    where.Recursive = where.Import.Recursive;
    where.DryRun = o.dryRun;
    where.Mask = o.mask.value_or(s.FileMask);
    where.Items = ListSourcePictures(where.Source, where.Mask, where.Import).Items;
    const TPlacesCheck check = PreparePlaces(where);

    TCameraTable table;
    if (o.dryRun)
        OpenCameraTableForReading(table, s.TablePath, s.IniPath);
    else
        OpenOrganizerCameraTable(table, s.TablePath, s.IniPath);
    TCliObserver observer(o.dryRun || !o.quiet);
    // The decoder's check, over the head the batch has already read.
    const auto loader = [](const std::string& path, std::span<const uint8_t> head) {
        int w, h;
        CheckJpegHeadHeaders(head.data(), head.size(), path, w, h);
    };
    TBatch batch(BatchSettingsOf(o, s, where), table, loader, observer);
    batch.SetImportOptions(where.Import, where.Mask);
    TOutcome out = RunBatch(batch, where.Items, observer);
    observer.EndLine();
    // The table, the failures and the counts are told whatever else failed.
    try {
        if (!o.dryRun) table.Close();
    } catch (const std::exception& e) {
        out.TableFailure = UserText(e);
    }
    Report(out, o, check);
    return ExitStatus(out);
}

} // namespace lumbrel::cli

// "Procesar": every listed picture of the source folder copied into the
// destination folder under its template name, with author and comments
// rewritten and dated by its capture time. The sources are never written.
#pragma once

#include "organizer/batchdestination.h"
#include "organizer/cardimport.h"
#include "organizer/copyplan.h"
#include "organizer/importoptions.h"
#include "organizer/naming.h"
#include "platform/backgroundflush.h"
#include "platform/files.h"
#include "platform/newfile.h"
#include "platform/streams.h"

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <sys/types.h>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace lumbrel {

// What the front end wants done with a picture that failed in a batch that
// does not keep going.
enum class TFailureDecision {
    fdStop,    // the batch ends there and the error propagates
    fdSkip,    // the picture is passed over as a failure; the batch goes on
    fdSkipAll, // the same for this and every later failure of the batch
};

// The bytes and files of a batch's listed pictures, as the sources stood
// when it started, and how much of them each destination has handled (copied,
// found imported before, or failed): both reach the total at the end.
struct TBatchBytes {
    int64_t TotalBytes = 0;
    int TotalFiles = 0;
    int64_t BytesDone = 0;
    int FilesDone = 0;
    bool HasBackup = false;
    int64_t BackupBytesDone = 0;
    int BackupFilesDone = 0;
};

// What a batch tells its front end (the window or the CLI) as it goes, on
// the thread that runs the batch.
class IBatchObserver {
public:
    virtual ~IBatchObserver() = default;
    // Item index of the source list is being processed.
    virtual void SelectItem(int /*index*/) {}
    // position of count; ProgressText says it ("Procesando %d de %d
    // imágenes") for an observer that shows it.
    virtual void Progress(int /*position*/, int /*count*/) {}
    // Once the totals are known, then after each picture.
    virtual void Transferred(const TBatchBytes& /*bytes*/) {}
    // A state of the batch that is no picture's progress (it waits for
    // another batch to leave the destination).
    virtual void Status(const std::string& /*text*/) {}
    // The picture about to be copied, for the preview, with its head as the
    // batch read it (from its start through the scan header, or the whole of
    // a small file), so that the preview need not read it again; empty when
    // the batch could not read it or copies the file as it is.
    virtual void Preview(const std::string& /*sourcePath*/, std::span<const uint8_t> /*head*/) {}
    // The same for a camera file copied as it is, with what the batch read
    // of it; by default Preview with no head.
    virtual void PreviewFile(const std::string& sourcePath, const TMediaInfo& /*info*/) {
        Preview(sourcePath, {});
    }
    // Checked between pictures: true stops the batch after the current one.
    virtual bool CancelRequested() { return false; }
    // One picture done: its copy (empty only when no copy was made).
    virtual void Copied(const std::string& /*sourcePath*/, const std::string& /*targetPath*/) {}
    // Card import, after Copied: each companion copied (or planned) with the picture.
    virtual void CompanionCopied(const std::string& /*sourcePath*/,
                                 const std::string& /*targetPath*/) {}
    // Card import: a picture not copied again, with its earlier copy.
    virtual void AlreadyImported(const std::string& /*sourcePath*/,
                                 const std::string& /*existingCopy*/) {}
    // Card import, keep going: a picture that failed; the batch goes on.
    virtual void Failed(const std::string& /*sourcePath*/, const std::string& /*message*/) {}
    // A picture failed (message names its item) and the batch does not keep
    // going: asked before the batch ends there.
    virtual TFailureDecision DecideOnFailure(const std::string& /*sourcePath*/,
                                             const std::string& /*message*/) {
        return TFailureDecision::fdStop;
    }
};

struct TBatchSettings {
    std::string IniPath;      // read for the name template, per picture
    std::string SourceFolder; // full path, or empty (the root)
    std::string TargetFolder;
    TAuthorField Author;
    // Plans the names without writing anything.
    bool DryRun = false;
    // The loader touches no window and may run on the read-ahead thread.
    bool LoaderOffThread = false;
    // A clock correction for every picture of the run, in seconds, in place
    // of the cameras' own (lumbrel-cli --time-shift).
    std::optional<int64_t> TimeShift = std::nullopt;
    // A name template for this run in place of the settings' (lumbrel-cli --template).
    std::optional<std::string> Template = std::nullopt;
    // "Datos de la copia" for this run in place of the settings' (the
    // organizer's job code field, lumbrel-cli --copyright ...); read once
    // when the run starts when none.
    std::optional<TCopyData> CopyData = std::nullopt;
    // Pictures without a position of their own are placed on this track
    // (read before the run; shared with the read-ahead thread, never
    // changed while it runs). None: no positions.
    std::shared_ptr<const TGpsTrack> Track = nullptr;
    int64_t MaxGapSeconds = gpx::kDefaultMaxGapSeconds;
    // How the destination's file system is flushed when the batch ends; by
    // default TFolder::SyncFileSystem (a seam for tests).
    std::function<void(const TFolder&)> Flush = nullptr;
    // The calls new files are published with; by default the system's.
    const TNewFileCalls* NewFileCalls = nullptr;
    // A second destination written in the same pass (a backup drive): each
    // picture read once, published here too under the same relative name,
    // with its own numbering, folders and "already imported" check. Empty: none.
    std::string BackupFolder = std::string();
    // After each destination's final flush, every copy made there is read
    // back from the disk and compared with what was written; a picture whose
    // copy (or a file of its set) differs loses its copies there.
    bool Verify = false;
    // Called with the path of each file of a picture's set (the picture's
    // copy, its companions' and its sidecar) once the set is published (a
    // seam for tests: a file altered there must fail its verification).
    std::function<void(const std::string&)> AfterPublish = nullptr;
};

// What a batch's settings plan for each picture.
TPlanSettings PlanSettingsOf(const TBatchSettings& settings, bool correctDates);

struct TBatchFailure {
    std::string File; // the item of the source list
    std::string Message;
};

// A file a batch copied (or planned): its name in the source list (the
// item, or a companion's beside it), the picture item it came with, and the
// copy's path relative to its destination.
struct TBatchCopy {
    std::string File;
    std::string Item;
    std::string Copy;
};

struct TBatchResult {
    int Processed = 0; // pictures handled (copied, skipped or planned)
    int Copied = 0;
    // Among Copied: camera files copied byte for byte in their own right
    // (RAW, HEIC, video, ...), with every camera file.
    int FilesCopied = 0;
    int Numbered = 0;         // copies among Copied whose name was taken and numbered
    int CompanionsCopied = 0; // companion files copied (or planned) with the pictures
    int Skipped = 0;
    bool Cancelled = false;
    int AlreadyImported = 0; // not copied: an earlier copy is there
    int Failed = 0;          // keep going: failed and passed over
    std::vector<TBatchFailure> Failures;
    // Every file copied (or planned), the pictures' companions after them.
    std::vector<TBatchCopy> CopiedList;
    // Pictures copied (or planned) as they are, with something to tell: a
    // source whose image data does not reach its end marker.
    std::vector<TBatchFailure> Warnings;
    // Camera files copied (or planned) without a capture time of their own:
    // named and dated by their modification time. Items of the source list.
    std::vector<std::string> DatedByFileTime;
    // XMP sidecars written (or planned) beside the copies of camera files.
    int SidecarsWritten = 0;
    // With a track: copies given a position, and those whose instant found
    // no point of it (pictures with a position of their own are neither).
    bool HasTrack = false;
    int Geotagged = 0;
    int NoTrackPoint = 0;
    // Files of the source folder (of its tree with the subfolder option) that
    // are neither copied (planned in a dry run, or imported before) nor
    // companions of such a picture, the failed pictures among them; paths
    // relative to the source folder. Filled when Run returns.
    std::vector<std::string> LeftBehind;
    // The batch's own error: the destination could not be flushed when the
    // batch ended (named by the destination). No copy is confirmed on disk.
    std::string FlushFailure;
    // Verification (Verify), per picture with its companions and sidecar:
    // sets read back equal after the final flush, and sets that differ (or
    // could not be read back), whose copies were removed again; those are
    // counted out of Copied and their sources are left behind.
    bool Verifying = false; // the copies are read back (but where a flush failed)
    int Verified = 0;
    int NotVerified = 0;
    std::vector<TBatchFailure> NotVerifiedList; // the item, and what differed
    // The backup destination, when the batch has one (HasBackup).
    struct TBackup {
        int Copied = 0;          // pictures copied there
        int AlreadyImported = 0; // not copied there: an earlier copy is there
        int Failed = 0;          // pictures whose copy there failed
        int Verified = 0;        // pictures whose copies there read back equal
        int NotVerified = 0;     // pictures whose copies there differed: removed
        std::vector<TBatchFailure> Failures;
        std::vector<TBatchFailure> NotVerifiedList;
        std::vector<TBatchCopy> CopiedList; // as the destination's
        std::string FlushFailure;           // its final flush failed
    };
    bool HasBackup = false;
    TBackup Backup;
};

// Checks that the picture decoder accepts a picture (the preview's loader);
// raises when it does not, which ends the batch.
using TPictureLoader = std::function<void(const std::string& path, std::span<const uint8_t> head)>;

std::string ProgressText(int position, int count);
// The warning of a card's sidecar copied as it was (kKeptCardSidecarSuffix):
// its name on the card, its copy's name.
std::string CardSidecarKeptText(const std::string& cardName, const std::string& copyName);

namespace batch {
// The name a card's sidecar that could not be merged gets beside the copy:
// the copy's name with this after it.
constexpr char kKeptCardSidecarSuffix[] = ".original.xmp";
} // namespace batch

class TBatch {
public:
    TBatch(TBatchSettings settings, const TCameraTable& table, TPictureLoader loader,
           IBatchObserver& observer);

    // Runs over the items (file names of the source folder) in order. An
    // error ends the batch at that picture and propagates, naming the
    // picture's file (Exception::SetFileName); copies made stay. However it
    // ends, the destination's file system is flushed once before Run returns
    // (a real run), so a removable disk can be pulled right after; a failed
    // flush is not raised but kept in the result (FlushFailure). With
    // SkipImported the batch holds the destination's lock (TFolderLock),
    // waiting for another such batch to end.
    TBatchResult Run(const std::vector<std::string>& items);
    // The counts of the last Run so far, also when it raised.
    const TBatchResult& LastResult() const { return result_; }

    // Card import options, all off until set; fileMask (the source list's)
    // tells companions from pictures that are listed themselves.
    void SetImportOptions(const TImportOptions& options, const std::string& fileMask);

    // Pictures read and prepared ahead of the one being copied, and the
    // bytes their heads may hold meanwhile.
    static constexpr size_t kReadAheadPictures = 8;
    static constexpr size_t kReadAheadBytes = 16 << 20;

private:
    // batchprepare.cpp: everything of a picture that needs neither the
    // destination nor the front end, run ahead on the read-ahead thread.
    struct TPrepared;
    // Never raises; a failure is kept for Finish.
    std::unique_ptr<TPrepared> Prepare(const std::string& sourcePath) const;
    // With every camera file: an item the mask does not list, copied as it is.
    bool IsFileItem(const std::string& sourcePath) const;
    void PrepareFile(TPrepared& p) const;
    std::string SourcePath(const std::string& item) const;

    // batchpublish.cpp: a prepared picture checked and published into each
    // destination.
    using TTaken = TBatchDestination::TTaken;
    struct TSetNames;
    std::string Finish(TPrepared& picture);
    // The picture (and its companions) published into one destination under
    // target; its earlier copy instead, in importedCopy, when not copied again.
    std::string PublishInto(TBatchDestination& d, TPrepared& picture, const std::string& target,
                            const std::vector<std::string>& companions, bool& numbered,
                            std::string& importedCopy,
                            std::vector<std::pair<std::string, std::string>>* companionCopies);
    // Card import: whether d holds the picture's copy from an earlier run
    // (then in importedCopy, and its companions beside it in the outcome).
    bool FoundImported(TBatchDestination& d, TPrepared& picture, const std::string& target,
                       const std::vector<std::string>& companions, std::string& importedCopy,
                       bool isMain);
    // The set built unnamed and published under chosen (or the next free
    // number); the copy's path as published.
    std::string WriteSet(TBatchDestination& d, TPrepared& picture, const TFolder& folder,
                         const TSetNames& names, const std::string& target,
                         const std::string& chosen, const TTaken& taken);
    // The names of the main destination's set, for the outcome.
    void NoteSetNames(const TSetNames& names, const std::string& copy,
                      std::vector<std::pair<std::string, std::string>>& companionCopies);
    // What a published set must hold (Verify), and the test seam after it.
    void AfterWritten(TBatchDestination& d, TPrepared& picture, const TSetNames& names,
                      const std::string& published);
    std::unique_ptr<TNewFile> BuildCopy(TPrepared& picture, const TFolder& folder);
    std::unique_ptr<TNewFile> BuildSidecarFile(const TPrepared& picture, const TFolder& folder);
    // What a picture's set published into d must hold, kept for VerifyAll.
    // keptCard: the card's own sidecar's copy, copied as it was (empty: none).
    void NoteWritten(TBatchDestination& d, TPrepared& picture, const std::string& published,
                     const std::vector<std::string>& companions, const std::string& sidecar,
                     const std::string& keptCard);

    // batch.cpp: the run.
    // Everything one Run starts from afresh.
    void StartRun();
    // The sources' sizes (0 for an empty item), one stat each, summed in bytes.
    std::vector<int64_t> MeasureSources(const std::vector<std::string>& items,
                                        TBatchBytes& bytes) const;
    // Both destinations locked, in one order; false when the observer gave
    // up waiting.
    bool LockDestinations(std::optional<TFolderLock> (&locks)[2]);
    // Every item copied, the destinations flushed however it ends; the
    // error the batch stopped at, if any.
    std::exception_ptr CopyAll(const std::vector<std::string>& items,
                               const std::vector<std::string>& sources,
                               const std::vector<int64_t>& sizes, TBatchBytes& bytes);
    // Both destinations read back at once after their final flush; a set
    // that differs is removed and counted out.
    void VerifyAll();
    void CountNotVerified(const TBatchDestination::TWrittenSet& set, const std::string& why,
                          bool isMain);

    TBatchSettings settings_;
    const TCameraTable& table_;
    TPictureLoader loader_;
    IBatchObserver& observer_;
    std::optional<TBatchDestination> main_; // for one Run
    std::optional<TBatchDestination> backup_;
    TBatchResult result_;
    const TNewFileCalls& Calls() const {
        return settings_.NewFileCalls ? *settings_.NewFileCalls : RealNewFileCalls();
    }
    // Card import.
    struct TOutcome {
        bool Numbered = false;
        std::string ImportedCopy; // the earlier copy of a picture not copied again
        std::vector<std::pair<std::string, std::string>> Companions; // source, copy
        // Companions of a picture not copied again whose copy is beside its
        // earlier copy: not left behind.
        std::vector<std::string> ImportedCompanions;
        std::string Sidecar; // the sidecar written beside the copy
        // The card's own sidecar, not merged, copied as it was beside the copy.
        std::string KeptCardSidecar;
        // The backup destination: copied there, not copied again there, or
        // why it failed there.
        bool BackupCopied = false;
        bool BackupImported = false;
        std::string BackupCopy;
        std::vector<std::pair<std::string, std::string>> BackupCompanions; // source, copy
        std::exception_ptr BackupFailure;
    };
    TOutcome outcome_;
    TImportOptions import_;
    // What every picture of one Run is planned with, made when it starts.
    TPlanSettings plan_;
    std::string mask_;
    TCompanionFinder companions_{""};
    // One item, counted; with KeepGoing a failure is recorded and passed over.
    void ProcessPicture(const std::string& item,
                        const std::function<std::unique_ptr<TPrepared>()>& prepared,
                        TBatchResult& result);
    // A picture that failed: counted and listed; false when the batch stops
    // at it, after its companions are copied alone when it goes on.
    bool PassOverPicture(const std::string& item, const std::string& source, const std::string& why,
                         const std::string& message, TBatchResult& result);
    // A picture handled: counted, told, and its files noted as done.
    void CountDone(const std::string& item, const std::string& source, const TPrepared& picture,
                   const std::string& copy, TBatchResult& result);
    void CountCopy(const std::string& item, const TPrepared& picture, const std::string& copy,
                   TBatchResult& result);
    void CountStoppingFailure(const std::string& item, const std::string& why,
                              TBatchResult& result);
    // A picture's copy and its companions', into a destination's list.
    static void NoteCopies(const std::string& item, const std::string& copy,
                           const std::vector<std::pair<std::string, std::string>>& companions,
                           const std::string& base, std::vector<TBatchCopy>& list);
    void RecordFailure(const std::string& item, const std::string& why, const std::string& source,
                       TBatchResult& result);
    // With every camera file, the companions of a picture that failed (a
    // video beside an unreadable JPEG) are copied as files of their own.
    void CopyCompanionsAlone(const std::string& item, const std::string& source,
                             TBatchResult& result);
    // The backup's part of a picture: counted, and its failure passed over or raised.
    // ask: a failure there alone is put to PassOverFailure.
    void RecordBackup(const std::string& item, const std::string& source, TBatchResult& result,
                      bool ask);
    // Whether a failure is passed over: the option, or the observer's answer.
    bool PassOverFailure(const std::string& source, const std::string& message);
    bool skipAllFailures_ = false; // the observer said so, for this run
    // Source paths copied, planned or imported before, with their companions,
    // and the copies made: what is not left behind in the source.
    std::unordered_set<std::string> done_;
    std::vector<std::string> ownCopies_;
    void NoteLeftBehind();
};

} // namespace lumbrel

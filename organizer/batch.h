// "Procesar": every listed picture of the source folder copied into the
// destination folder under its template name, with author and comments
// rewritten and dated by its capture time. The sources are never written.
#pragma once

#include "organizer/cardimport.h"
#include "organizer/importoptions.h"
#include "organizer/naming.h"
#include "platform/backgroundflush.h"
#include "platform/newfile.h"
#include "platform/streams.h"

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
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

// What a batch tells its front end (the window or the CLI) as it goes.
class IBatchObserver {
public:
    virtual ~IBatchObserver() = default;
    // Item index of the source list is being processed.
    virtual void SelectItem(int /*index*/) {}
    // position of count, and the text "Procesando %d de %d imágenes".
    virtual void Progress(int /*position*/, int /*count*/, const std::string& /*text*/) {}
    // The picture about to be copied, for the preview.
    virtual void Preview(const std::string& /*sourcePath*/) {}
    // A moment for the front end to handle pending events.
    virtual void HandlePendingMessages() {}
    // Checked between pictures: true stops the batch after the current one.
    virtual bool CancelRequested() { return false; }
    // One picture done: its copy (empty only when no copy was made).
    virtual void Copied(const std::string& /*sourcePath*/, const std::string& /*targetPath*/) {}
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
};

struct TBatchFailure {
    std::string File; // the item of the source list
    std::string Message;
};

struct TBatchResult {
    int Processed = 0; // pictures handled (copied, skipped or planned)
    int Copied = 0;
    int Numbered = 0; // copies among Copied whose name was taken and numbered
    int Skipped = 0;
    bool Cancelled = false;
    int AlreadyImported = 0; // not copied: an earlier copy is there
    int Failed = 0;          // keep going: failed and passed over
    std::vector<TBatchFailure> Failures;
};

// Checks that the picture decoder accepts a picture (the preview's loader);
// raises when it does not, which ends the batch.
using TPictureLoader = std::function<void(const std::string& path, std::span<const uint8_t> head)>;

std::string ProgressText(int position, int count);
// "Proceso terminado." with the counts of a batch.
std::string FinishedText(const TBatchResult& result);

namespace batch {
constexpr char kSetTemplateHint[] =
    " Ponga una plantilla válida (\"Máscara del nombre de archivo\") en Lumbrelset.";
}

class TBatch {
public:
    TBatch(TBatchSettings settings, const TCameraTable& table, TPictureLoader loader,
           IBatchObserver& observer);

    // Runs over the items (file names of the source folder) in order. An
    // error ends the batch at that picture and propagates, naming the
    // picture's file (Exception::SetFileName); copies made stay. However it
    // ends, the destination's file system is flushed once before Run returns
    // (a real run), so a removable disk can be pulled right after.
    TBatchResult Run(const std::vector<std::string>& items);

    // Card import options, all off until set; fileMask (the source list's)
    // tells companions from pictures that are listed themselves.
    void SetImportOptions(const TImportOptions& options, const std::string& fileMask);

    // One picture; returns the copy's path. The target's missing folders
    // are made inside the destination (a dry run makes nothing); a name taken
    // at the last moment moves the copy to the next free number.
    std::string ProcessFile(const std::string& sourcePath);

    // Pictures read and prepared ahead of the one being copied, and the
    // bytes their heads may hold meanwhile.
    static constexpr size_t kReadAheadPictures = 8;
    static constexpr size_t kReadAheadBytes = 16 << 20;

private:
    struct TPrepared;
    using TTaken = std::function<bool(const std::string&)>;
    // Everything of a picture that needs neither the destination nor the
    // front end: run ahead, on the read-ahead thread. Never raises; a
    // failure is kept for Finish.
    std::unique_ptr<TPrepared> Prepare(const std::string& sourcePath) const;
    std::string SourcePath(const std::string& item) const;
    std::string Finish(TPrepared& picture);
    std::string PublishCopy(TPrepared& picture, const TFolder& folder, std::string chosen,
                            const TTaken& taken);
    // The target's folder (relative to the destination), opened beneath it;
    // null in a dry run when it does not exist yet.
    const TFolder* Folder(const std::string& relative);
    // The first free numbered name of target, starting after the numbers
    // this batch already found taken.
    std::string NextFreeName(const std::string& target, const TTaken& taken);
    void FlushDestination();

    TBatchSettings settings_;
    const TCameraTable& table_;
    TPictureLoader loader_;
    IBatchObserver& observer_;
    std::unordered_set<std::string> planned_; // names a dry run has given out
    std::optional<TFolder> destination_;
    std::map<std::string, TFolder> folders_;
    std::optional<TBackgroundFlush> earlyFlush_;      // copies on their way to the disk meanwhile
    std::unordered_map<std::string, int> nextNumber_; // by target: lowest number maybe free
    // Card import.
    struct TOutcome {
        bool Numbered = false;
        std::string ImportedCopy; // the earlier copy of a picture not copied again
    };
    TOutcome outcome_;
    TImportOptions import_;
    TCompanionFinder companions_{""};
    std::string ProcessPicture(const std::string& item,
                               const std::function<std::unique_ptr<TPrepared>()>& prepared,
                               TBatchResult& result);
    void RecordFailure(const std::string& item, const std::string& why, const std::string& source,
                       TBatchResult& result);
    // Whether a failure is passed over: the option, or the observer's answer.
    bool PassOverFailure(const std::string& source, const std::string& message);
    bool skipAllFailures_ = false; // the observer said so, for this run
};

} // namespace lumbrel

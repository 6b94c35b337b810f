// "Procesar": every listed picture of the source folder copied into the
// destination folder under its template name, with author and comments
// rewritten and dated by its capture time. The sources are never written.
#pragma once

#include "organizer/cardimport.h"
#include "organizer/importoptions.h"
#include "organizer/naming.h"
#include "platform/streams.h"

#include <functional>
#include <string>
#include <vector>

namespace lumbrel {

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
    // One picture done: its copy (empty when it was skipped because its name
    // was taken at the last moment).
    virtual void Copied(const std::string& /*sourcePath*/, const std::string& /*targetPath*/) {}
    // Card import: a picture not copied again, with its earlier copy.
    virtual void AlreadyImported(const std::string& /*sourcePath*/,
                                 const std::string& /*existingCopy*/) {}
    // Card import, keep going: a picture that failed; the batch goes on.
    virtual void Failed(const std::string& /*sourcePath*/, const std::string& /*message*/) {}
};

struct TBatchSettings {
    std::string IniPath;      // read for the name template, per picture
    std::string SourceFolder; // full path, or empty (the root)
    std::string TargetFolder;
    TAuthorField Author;
    // Plans the names without writing anything.
    bool DryRun = false;
};

struct TBatchFailure {
    std::string File; // the item of the source list
    std::string Message;
};

struct TBatchResult {
    int Processed = 0; // pictures handled (copied, skipped or planned)
    int Copied = 0;
    int Skipped = 0;
    bool Cancelled = false;
    int Numbered = 0;        // of Copied, under a numbered name
    int AlreadyImported = 0; // not copied: an earlier copy is there
    int Failed = 0;          // keep going: failed and passed over
    std::vector<TBatchFailure> Failures;
};

// Checks that the picture decoder accepts a picture (the preview's loader);
// raises when it does not, which ends the batch.
using TPictureLoader = std::function<void(const std::string& path)>;

std::string ProgressText(int position, int count);

class TBatch {
public:
    TBatch(TBatchSettings settings, const TCameraTable& table, TPictureLoader loader,
           IBatchObserver& observer);

    // Runs over the items (file names of the source folder) in order. An
    // error ends the batch at that picture and propagates; copies made stay.
    TBatchResult Run(const std::vector<std::string>& items);

    // Card import options, all off until set; fileMask (the source list's)
    // tells companions from pictures that are listed themselves.
    void SetImportOptions(const TImportOptions& options, const std::string& fileMask);

    // One picture; returns the copy's path, or empty when it was skipped.
    std::string ProcessFile(const std::string& sourcePath);

private:
    std::string PublishCopy(TFileStream& source, TMemoryStream& head, int64_t headEnd,
                            TExifData& metadata, const std::string& target,
                            const TDateTime* fileDate);

    TBatchSettings settings_;
    const TCameraTable& table_;
    TPictureLoader loader_;
    IBatchObserver& observer_;
    std::vector<std::string> planned_; // names a dry run has given out
    // Card import.
    struct TOutcome {
        bool Numbered = false;
        std::string ImportedCopy; // the earlier copy of a picture not copied again
    };
    TOutcome outcome_;
    TImportOptions import_;
    TCompanionFinder companions_{""};
    std::string ProcessPicture(const std::string& item, TBatchResult& result);
};

} // namespace lumbrel

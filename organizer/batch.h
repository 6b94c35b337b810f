// "Procesar": every listed picture of the source folder copied into the
// destination folder under its template name, with author and comments
// rewritten and dated by its capture time. The sources are never written.
#pragma once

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
};

struct TBatchSettings {
    std::string IniPath;      // read for the name template, per picture
    std::string SourceFolder; // full path, or empty (the root)
    std::string TargetFolder;
    TAuthorField Author;
    // Plans the names without writing anything.
    bool DryRun = false;
};

struct TBatchResult {
    int Processed = 0; // pictures handled (copied, skipped or planned)
    int Copied = 0;
    int Numbered = 0; // copies among Copied whose name was taken and numbered
    int Skipped = 0;
    bool Cancelled = false;
};

// Checks that the picture decoder accepts a picture (the preview's loader);
// raises when it does not, which ends the batch.
using TPictureLoader = std::function<void(const std::string& path)>;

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
    // picture's file (Exception::SetFileName); copies made stay.
    TBatchResult Run(const std::vector<std::string>& items);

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
    std::string lastName_;             // the last picture's template name, before numbering
};

} // namespace lumbrel

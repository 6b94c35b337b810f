#include "organizer/batch.h"

#include "metadata/exifdata.h"
#include "metadata/jpeghead.h"
#include "organizer/settings.h"
#include "platform/exceptions.h"
#include "platform/filedates.h"
#include "platform/files.h"
#include "platform/format.h"
#include "platform/newfile.h"
#include "platform/unicode.h"

#include <algorithm>
#include <cerrno>
#include <sys/stat.h>

namespace lumbrel {

namespace {
// Flushes the destination however the batch ends; a failure to flush is
// reported only when nothing else failed.
class TFlushAtEnd {
public:
    explicit TFlushAtEnd(std::function<void()> flush) : flush_(std::move(flush)) {}
    ~TFlushAtEnd() {
        if (flush_) try {
                flush_();
            } catch (const std::exception&) {
            }
    }
    void Now() {
        auto flush = std::move(flush_);
        flush_ = nullptr;
        flush();
    }

private:
    std::function<void()> flush_;
};
} // namespace

std::string ProgressText(int position, int count) {
    return Format("Procesando %d de %d imágenes", position, count);
}

std::string FinishedText(const TBatchResult& r) {
    return Format("Proceso terminado.\n%d copiadas (%d con número añadido), %d omitidas.", r.Copied,
                  r.Numbered, r.Skipped);
}

TBatch::TBatch(TBatchSettings settings, const TCameraTable& table, TPictureLoader loader,
               IBatchObserver& observer)
    : settings_(std::move(settings)), table_(table), loader_(std::move(loader)),
      observer_(observer) {}

void TBatch::SetImportOptions(const TImportOptions& options, const std::string& fileMask) {
    import_ = options;
    companions_ = TCompanionFinder(fileMask);
}

TBatchResult TBatch::Run(const std::vector<std::string>& items) {
    TBatchResult result;
    // Folders and numbers found taken hold for one batch only.
    earlyFlush_.reset();
    destination_.reset();
    folders_.clear();
    nextNumber_.clear();
    TFlushAtEnd flush([this] { FlushDestination(); });
    const int count = static_cast<int>(items.size());
    for (int i = 0; i < count; ++i) {
        if (observer_.CancelRequested()) {
            result.Cancelled = true;
            break;
        }
        observer_.SelectItem(i);
        observer_.Progress(i + 1, count, ProgressText(i + 1, count));
        const std::string& item = items[static_cast<size_t>(i)];
        if (!item.empty()) {
            ProcessPicture(item, result);
        }
        observer_.HandlePendingMessages();
    }
    flush.Now();
    return result;
}

void TBatch::FlushDestination() {
    earlyFlush_.reset();
    if (!settings_.DryRun && destination_) destination_->SyncFileSystem();
}

const TFolder* TBatch::Folder(const std::string& relative) {
    if (!destination_) {
        destination_.emplace(settings_.TargetFolder);
        // Leftovers of a killed batch go, here and in every folder written to.
        if (!settings_.DryRun) {
            destination_->RemoveStaleTemporaries();
            earlyFlush_.emplace(*destination_);
        }
    }
    auto it = folders_.find(relative);
    if (it == folders_.end()) {
        std::optional<TFolder> folder = destination_->Beneath(relative, !settings_.DryRun);
        if (!folder) return nullptr;
        if (!settings_.DryRun && !relative.empty()) folder->RemoveStaleTemporaries();
        it = folders_.emplace(relative, std::move(*folder)).first;
    }
    return &it->second;
}

std::string TBatch::NextFreeName(const std::string& target, const TTaken& taken) {
    int& next = nextNumber_[target];
    int number = 0;
    std::string name = MakeUniqueName(target, taken, next, &number);
    next = number;
    return name;
}

// One item, counted; with KeepGoing a failure is recorded and passed over.
std::string TBatch::ProcessPicture(const std::string& item, TBatchResult& result) {
    const std::string source = IncludeTrailingPathDelimiter(settings_.SourceFolder) + item;
    outcome_ = {};
    std::string copy;
    try {
        observer_.Preview(source);
        observer_.HandlePendingMessages();
        copy = ProcessFile(source);
    } catch (Exception& e) {
        const std::string why = e.what();
        // Which of a thousand pictures failed, then why.
        e.SetFileName(item);
        if (!import_.KeepGoing) throw;
        RecordFailure(item, why, source, result);
        return {};
    } catch (const std::exception& e) {
        if (!import_.KeepGoing) throw;
        RecordFailure(item, e.what(), source, result);
        return {};
    }
    ++result.Processed;
    if (!outcome_.ImportedCopy.empty()) {
        ++result.AlreadyImported;
        observer_.AlreadyImported(source, outcome_.ImportedCopy);
        return {};
    }
    ++(copy.empty() ? result.Skipped : result.Copied);
    if (!copy.empty() && outcome_.Numbered) ++result.Numbered;
    observer_.Copied(source, copy);
    return copy;
}

void TBatch::RecordFailure(const std::string& item, const std::string& why,
                           const std::string& source, TBatchResult& result) {
    ++result.Failed;
    result.Failures.push_back({item, why});
    observer_.Failed(source, why);
}

std::string TBatch::ProcessFile(const std::string& sourcePath) {
    // Only the head is read; the image data is copied by the kernel.
    TFileStream source(sourcePath, fmOpenRead);
    TMemoryStream head;
    const int64_t headEnd = ReadJpegHead(source, head);
    TExifData metadata;
    metadata.ReadFromJpegStream(head);
    if (loader_) loader_(sourcePath, {head.Memory(), static_cast<size_t>(head.Size())});

    const std::string name =
        BuildTargetName(sourcePath, metadata, settings_.Author, table_, settings_.IniPath);
    // A template that gives the source's own full path names nothing behind
    // the destination folder: the batch stops here.
    if (name == sourcePath)
        throw EInOutError("La plantilla de nombre da la ruta del propio archivo." +
                          std::string(batch::kSetTemplateHint));
    std::string target = IncludeTrailingPathDelimiter(settings_.TargetFolder) + name;
    if (!IsInsideFolder(target, settings_.TargetFolder))
        throw EInOutError("El nombre \"" + name + "\" queda fuera de la carpeta destino \"" +
                          settings_.TargetFolder + "\"." + batch::kSetTemplateHint);
    // A name ending in a folder ("2012/", "x/.") would be taken for a file
    // name that is already there.
    const std::string last = ExtractFileName(target);
    if (last.empty() || last == "." || last == "..")
        throw EInOutError("El nombre \"" + name + "\" no nombra ningún archivo." +
                          batch::kSetTemplateHint);

    if (target != sourcePath && metadata.Author().empty())
        metadata.SetComments(metadata.Comments() + u" Original:" +
                             Utf8ToUtf16(ExtractFileName(sourcePath)));

    const TAuthorField& field = settings_.Author;
    if (!field.Text.empty() && field.Replace) {
        metadata.SetAuthor(Utf8ToUtf16(field.Text));
    } else if (metadata.Author().empty() || field.Replace) {
        if (const TCameraRow* row = table_.Lookup(metadata.CameraMake() + metadata.CameraModel()))
            metadata.SetAuthor(Utf8ToUtf16(row->Nom));
    }
    if (ReadCommonTags(settings_.IniPath)) metadata.EnsureAuthorAndCommentsInCommonTags();

    TDateTime fileDate = 0;
    const bool hasDate =
        TryPackFileDate(metadata.DateTimeOriginal(), fileDate) || TryFileAge(sourcePath, fileDate);

    // Card import: a picture copied by an earlier run is not copied again.
    if (import_.SkipImported) {
        outcome_.ImportedCopy = FindImportedCopy(source, headEnd, target);
        if (!outcome_.ImportedCopy.empty()) return {};
    }
    const std::vector<std::string> companions =
        import_.Companions ? companions_.Find(sourcePath) : std::vector<std::string>();

    // The folders of the name, made if missing, never through a link.
    const std::string base = IncludeTrailingPathDelimiter(
        ExpandFileName(settings_.TargetFolder.empty() ? "/" : settings_.TargetFolder));
    const TFolder* folder = Folder(ExtractFilePath(ExpandFileName(target)).substr(base.size()));
    // Any directory entry blocks a name, since a copy never replaces one; a
    // picture with companions needs every name of the set free.
    const auto has = [&](const std::string& p) {
        return folder && folder->Has(ExtractFileName(p));
    };
    const TTaken taken = [&](const std::string& p) {
        return has(p) || planned_.count(p) != 0 ||
               std::any_of(companions.begin(), companions.end(),
                           [&](const std::string& c) { return has(CompanionTarget(p, c)); });
    };
    std::string chosen = taken(target) ? NextFreeName(target, taken) : target;
    outcome_.Numbered = chosen != target;
    if (settings_.DryRun) {
        planned_.insert(chosen);
        return chosen;
    }
    // Companions are copied unnamed before the picture is named, so that one
    // that cannot be read fails the picture with nothing left behind.
    std::vector<std::unique_ptr<TNewFile>> companionCopies;
    if (!companions.empty())
        companionCopies =
            CopyCompanions(companions, *folder, source, hasDate ? &fileDate : nullptr);
    const std::string copy = PublishCopy(source, head, headEnd, metadata, *folder, target, chosen,
                                         taken, hasDate ? &fileDate : nullptr);
    if (!companionCopies.empty()) PublishCompanions(companionCopies, companions, copy);
    outcome_.Numbered = copy != target;
    return copy;
}

std::string TBatch::PublishCopy(TFileStream& source, TMemoryStream& head, int64_t headEnd,
                                TExifData& metadata, const TFolder& folder,
                                const std::string& target, std::string chosen, const TTaken& taken,
                                const TDateTime* fileDate) {
    struct stat st {};
    if (fstat(source.Handle(), &st) != 0) throw EReadError(errno);

    // The copy is built unnamed in the destination folder and gets its name
    // only when complete: a failure leaves nothing under a final name.
    TNewFile copy(folder);
    TFileStream& out = copy.Stream();
    // The new head is built in memory and written at once: the merge
    // writes many small pieces.
    head.SetPosition(0);
    TMemoryStream newHead;
    metadata.MergeIntoJpegStream(head, newHead);
    out.WriteBuffer(newHead.Memory(), newHead.Size());
    const int64_t rest = st.st_size - headEnd;
    if (rest > 0) {
        source.SetPosition(headEnd);
        out.CopyFrom(source, rest);
    }
    // Permissions as a copy would get them: the source's, within the umask.
    struct stat created {};
    if (fstat(out.Handle(), &created) == 0 && (created.st_mode & ~st.st_mode & 0777) != 0)
        fchmod(out.Handle(), created.st_mode & st.st_mode & 0777);
    if (fileDate) {
        SetFileDate(out.Handle(), *fileDate, chosen);
    } else {
        // No date to give: the copy keeps the source's own, as a file copy does.
        const timespec times[2] = {st.st_atim, st.st_mtim};
        futimens(out.Handle(), times);
    }
    // Like a file copy, the copy is not forced to the disk: waiting for that
    // would cost several times the copy itself (the batch flushes once at
    // its end, and on the way). A name taken meanwhile (another batch into
    // this folder) moves the copy on to the next free number.
    while (!copy.Publish(ExtractFileName(chosen), false))
        chosen = NextFreeName(target, taken);
    if (earlyFlush_) earlyFlush_->Written(st.st_size);
    return chosen;
}

} // namespace lumbrel

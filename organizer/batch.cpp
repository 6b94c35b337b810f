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
#include <sys/stat.h>

namespace lumbrel {

namespace {
// Any directory entry blocks a name, since a copy never replaces one.
bool NameExists(const std::string& path) {
    struct stat st {};
    return lstat(path.c_str(), &st) == 0;
}
} // namespace

std::string ProgressText(int position, int count) {
    return Format("Procesando %d de %d imágenes", position, count);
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
    return result;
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
    } catch (const std::exception& e) {
        if (!import_.KeepGoing) throw;
        ++result.Failed;
        result.Failures.push_back({item, e.what()});
        observer_.Failed(source, e.what());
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

std::string TBatch::ProcessFile(const std::string& sourcePath) {
    // Only the head is read; the image data is copied by the kernel.
    TFileStream source(sourcePath, fmOpenRead);
    TMemoryStream head;
    const int64_t headEnd = ReadJpegHead(source, head);
    TExifData metadata;
    metadata.ReadFromJpegStream(head);
    if (loader_) loader_(sourcePath);

    const std::string name =
        BuildTargetName(sourcePath, metadata, settings_.Author, table_, settings_.IniPath);
    // Without a template the name is the source's own full path, which names
    // nothing behind the destination folder: the batch stops here.
    if (name == sourcePath)
        throw EInOutError("No hay plantilla de nombre (" + std::string(settings::kNomAGravar) +
                          ") en \"" + settings_.IniPath + "\"");
    std::string target = IncludeTrailingPathDelimiter(settings_.TargetFolder) + name;
    if (!IsInsideFolder(target, settings_.TargetFolder))
        throw EInOutError("El nombre \"" + name + "\" queda fuera de la carpeta destino \"" +
                          settings_.TargetFolder + "\"");
    // A name ending in a folder ("2012/", "x/.") would be taken for a file
    // name that is already there.
    const std::string last = ExtractFileName(target);
    if (last.empty() || last == "." || last == "..")
        throw EInOutError("El nombre \"" + name + "\" no nombra ningún archivo");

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

    const auto taken = [&](const std::string& p) {
        return NameExists(p) ||
               (settings_.DryRun &&
                std::find(planned_.begin(), planned_.end(), p) != planned_.end()) ||
               std::any_of(companions.begin(), companions.end(),
                           [&](const std::string& c) { return NameExists(CompanionTarget(p, c)); });
    };
    const std::string unnumbered = target;
    if (taken(target)) target = MakeUniqueName(target, taken);
    outcome_.Numbered = target != unnumbered;
    if (settings_.DryRun) {
        planned_.push_back(target);
        return target;
    }
    if (companions.empty())
        return PublishCopy(source, head, headEnd, metadata, target, hasDate ? &fileDate : nullptr);

    // Companions are copied unnamed before the picture is named, so that one
    // that cannot be read fails the picture with nothing left behind.
    std::vector<std::unique_ptr<TNewFile>> companionCopies =
        CopyCompanions(companions, ExtractFilePath(target), source, hasDate ? &fileDate : nullptr);
    const std::string copy =
        PublishCopy(source, head, headEnd, metadata, target, hasDate ? &fileDate : nullptr);
    if (!copy.empty()) PublishCompanions(companionCopies, companions, copy);
    return copy;
}

std::string TBatch::PublishCopy(TFileStream& source, TMemoryStream& head, int64_t headEnd,
                                TExifData& metadata, const std::string& target,
                                const TDateTime* fileDate) {
    struct stat st {};
    if (fstat(source.Handle(), &st) != 0) throw EReadError();

    // The copy is built unnamed in the destination folder and gets its name
    // only when complete: a failure leaves nothing under a final name.
    TNewFile copy(ExtractFilePath(target));
    TFileStream& out = copy.Stream();
    head.SetPosition(0);
    metadata.MergeIntoJpegStream(head, out);
    const int64_t rest = source.Size() - headEnd;
    if (rest > 0) {
        source.SetPosition(headEnd);
        out.CopyFrom(source, rest);
    }
    // Permissions as a copy would get them: the source's, within the umask.
    struct stat created {};
    if (fstat(out.Handle(), &created) == 0)
        fchmod(out.Handle(), created.st_mode & st.st_mode & 0777);
    if (fileDate) {
        SetFileDate(out.Handle(), *fileDate, target);
    } else {
        // No date to give: the copy keeps the source's own, as a file copy does.
        const timespec times[2] = {st.st_atim, st.st_mtim};
        futimens(out.Handle(), times);
    }
    // Like a file copy, the copy is not forced to the disk: waiting for that
    // would cost several times the copy itself.
    return copy.Publish(target, false) ? target : std::string();
}

} // namespace lumbrel

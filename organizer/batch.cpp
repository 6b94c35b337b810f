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
// Any directory entry blocks a name, since a copy never replaces one.
bool NameExists(const std::string& path) {
    struct stat st {};
    return lstat(path.c_str(), &st) == 0;
}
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
            const std::string source = IncludeTrailingPathDelimiter(settings_.SourceFolder) + item;
            std::string copy;
            try {
                observer_.Preview(source);
                observer_.HandlePendingMessages();
                copy = ProcessFile(source);
            } catch (Exception& e) {
                // Which of a thousand pictures failed, then why.
                e.SetFileName(item);
                throw;
            }
            ++result.Processed;
            ++(copy.empty() ? result.Skipped : result.Copied);
            if (!copy.empty() && ExtractFileName(copy) != lastName_) ++result.Numbered;
            observer_.Copied(source, copy);
        }
        observer_.HandlePendingMessages();
    }
    return result;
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
    lastName_ = last;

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

    const auto taken = [this](const std::string& p) {
        return NameExists(p) || (settings_.DryRun &&
                                 std::find(planned_.begin(), planned_.end(), p) != planned_.end());
    };
    if (taken(target)) target = MakeUniqueName(target, taken);
    if (settings_.DryRun) {
        planned_.push_back(target);
        return target;
    }
    return PublishCopy(source, head, headEnd, metadata, target, hasDate ? &fileDate : nullptr);
}

std::string TBatch::PublishCopy(TFileStream& source, TMemoryStream& head, int64_t headEnd,
                                TExifData& metadata, const std::string& target,
                                const TDateTime* fileDate) {
    struct stat st {};
    if (fstat(source.Handle(), &st) != 0) throw EReadError(errno);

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

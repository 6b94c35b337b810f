#include "organizer/batch.h"

#include "metadata/mediafile.h"
#include "metadata/picture.h"
#include "metadata/sidecar.h"
#include "organizer/copyplan.h"
#include "organizer/settings.h"
#include "organizer/usertexts.h"
#include "platform/dirlist.h"
#include "platform/dirwalk.h"
#include "platform/exceptions.h"
#include "platform/filedates.h"
#include "platform/files.h"
#include "platform/format.h"
#include "platform/newfile.h"
#include "platform/readahead.h"
#include "platform/unicode.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <string_view>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <utility>

namespace lumbrel {

namespace {
// Flushes the destination however the batch ends. A failure is kept as the
// batch's own error, never raised: it must not hide the failures and counts
// of the pictures, nor pass for the error of the last one.
class TFlushAtEnd {
public:
    TFlushAtEnd(std::function<void()> flush, std::string& failure)
        : flush_(std::move(flush)), failure_(failure) {}
    ~TFlushAtEnd() { Now(); }
    TFlushAtEnd(const TFlushAtEnd&) = delete;
    TFlushAtEnd& operator=(const TFlushAtEnd&) = delete;
    void Now() noexcept {
        if (!flush_) return;
        auto flush = std::move(flush_);
        flush_ = nullptr;
        try {
            flush();
        } catch (const std::exception& e) {
            failure_ = UserText(e);
        }
    }

private:
    std::function<void()> flush_;
    std::string& failure_;
};

// A read error on a source that shrank since it was opened says so.
void ExplainShortRead(Exception& e, int fd, off_t sizeAtOpen) {
    struct stat now {};
    if (e.SystemReason().empty() && ::fstat(fd, &now) == 0 && now.st_size < sizeAtOpen)
        e.SetSystemReasonText(batch::kShorterThanOpened);
}

// How far before the end of a file its end-of-image marker is looked for:
// padding or a short trailer may follow it.
constexpr int64_t kEndMarkerWindow = 64 << 10;

// A head that tells of a video appended after the picture (a motion photo):
// its end marker lies too far before the file's end to be looked for.
bool DeclaresAppendedVideo(TMemoryStream& head) {
    const std::string_view text(reinterpret_cast<const char*>(head.Memory()),
                                static_cast<size_t>(head.Size()));
    return text.find("MotionPhoto") != std::string_view::npos ||
           text.find("MicroVideo") != std::string_view::npos;
}

} // namespace

std::string ProgressText(int position, int count) {
    return Format("Procesando %d de ", position) + CountText(count, "imagen", "imágenes");
}

std::string CardSidecarKeptText(const std::string& cardName, const std::string& copyName) {
    return "su XMP de la tarjeta (" + cardName +
           ") no se lee como XMP o es demasiado grande: se copió tal cual como " + copyName +
           ", y el XMP adjunto lleva solo los valores de esta importación";
}

TBatch::TBatch(TBatchSettings settings, const TCameraTable& table, TPictureLoader loader,
               IBatchObserver& observer)
    : settings_(std::move(settings)), table_(table), loader_(std::move(loader)),
      observer_(observer) {}

void TBatch::SetImportOptions(const TImportOptions& options, const std::string& fileMask) {
    import_ = options;
    mask_ = fileMask;
    companions_ = TCompanionFinder(fileMask, settings_.SourceFolder);
}

// Read ahead: what a picture's copy needs from its source and the settings.
// Nothing here depends on earlier copies or touches the destination.
struct TBatch::TPrepared {
    std::string SourcePath;
    std::unique_ptr<TFileStream> Source; // null once nothing more is read from it
    struct stat SourceStat {};
    TMemoryStream Head;
    TMemoryStream Rest; // the image data of a small file, read with its head
    int64_t HeadEnd = 0;
    // Raised before the loader sees the picture: it could not be read.
    std::exception_ptr Unreadable;
    std::string Target;
    bool HasDate = false;
    timespec FileTime{}; // the copy's date: the capture's instant
    // The merged head of a real run, followed by Rest when there is one.
    TMemoryStream NewHead;
    // Raised after the loader: the name or the merge failed.
    std::exception_ptr Failure;
    // The image data does not reach an end-of-image marker: the file was cut.
    bool Incomplete = false;
    // A camera file copied as it is (HeadEnd 0, nothing merged).
    bool File = false;
    bool Unchecked = false;       // a picture the decoder cannot check, copied as it is
    bool DatedByFileTime = false; // it has no capture time of its own
    std::string Sidecar;          // the XMP sidecar's text; empty: none
    bool Geotagged = false;       // the copy gets the track's position
    bool NoTrackPoint = false;    // the track has none at its instant
    std::string CardSidecar;      // the card's own sidecar read for it; empty: none
    bool KeepCardSidecar = false; // it was not merged: copied as it is beside the copy

    size_t Weight() { return static_cast<size_t>(Head.Size() + Rest.Size() + NewHead.Size()); }
};

namespace {
// The picture check's look at the end of the image data: an end-of-image
// marker (FF D9) near the end of the file, after which padding or a short
// trailer may follow. Entropy-coded data never holds FF D9, so a file cut
// inside it has none there. Nothing is decoded.
bool ReachesEndOfImage(TFileStream& source, int64_t size, int64_t headEnd, TMemoryStream& head,
                       TMemoryStream& rest) {
    if (size <= headEnd) return false; // cut right after the scan header
    const int64_t from = std::max(headEnd, size - kEndMarkerWindow);
    std::vector<uint8_t> window;
    const uint8_t* data = nullptr;
    size_t n = 0;
    if (rest.Size() > 0) {
        // A small file: its image data is already in memory.
        if (from - headEnd >= rest.Size()) return false;
        data = rest.Memory() + (from - headEnd);
        n = static_cast<size_t>(rest.Size() - (from - headEnd));
    } else {
        window.resize(static_cast<size_t>(size - from));
        const ssize_t got = ::pread(source.Handle(), window.data(), window.size(), from);
        // Unreadable now: the copy will say so.
        if (got < 0) return true;
        data = window.data();
        n = static_cast<size_t>(got);
    }
    for (size_t i = n; i >= 2; --i)
        if (data[i - 2] == 0xFF && data[i - 1] == 0xD9) return true;
    return DeclaresAppendedVideo(head);
}
} // namespace

TBatchResult TBatch::Run(const std::vector<std::string>& items) {
    result_ = {};
    plan_ = PlanSettingsOf(settings_, import_.CorrectDates);
    if (!plan_.Data) plan_.Data = ReadCopyData(settings_.IniPath);
    result_.HasTrack = settings_.Track && !settings_.Track->Empty();
    // Folders and numbers found taken hold for one batch only.
    backup_.reset();
    main_.reset();
    main_.emplace(settings_.TargetFolder);
    // A dry run plans the names of the destination only.
    if (!settings_.BackupFolder.empty() && !settings_.DryRun) {
        backup_.emplace(settings_.BackupFolder);
        result_.HasBackup = true;
    }
    skipAllFailures_ = false;
    done_.clear();
    ownCopies_.clear();
    std::vector<std::string> sources;
    for (const std::string& item : items)
        if (!item.empty()) sources.push_back(SourcePath(item));
    const int count = static_cast<int>(items.size());
    // One stat per picture before the first copy: the total a meter shows.
    std::vector<int64_t> sizes(items.size(), 0);
    TBatchBytes bytes;
    bytes.HasBackup = result_.HasBackup;
    for (size_t i = 0; i < items.size(); ++i) {
        if (items[i].empty()) continue;
        struct stat st {};
        if (::stat(SourcePath(items[i]).c_str(), &st) == 0 && S_ISREG(st.st_mode))
            sizes[i] = st.st_size;
        bytes.TotalBytes += sizes[i];
        ++bytes.TotalFiles;
    }
    observer_.Transferred(bytes);
    // Two batches that skip imported pictures would each find a picture not
    // imported yet and both copy it: one at a time per destination.
    std::optional<TFolderLock> locks[2];
    if (import_.SkipImported && !settings_.DryRun && !sources.empty()) {
        Folder(*main_, "");
        std::vector<std::pair<const TFolder*, const char*>> held{
            {&*main_->Folder, batch::kWaitingForDestination}};
        if (backup_) {
            // A backup folder that cannot be opened fails its copies, one by one.
            try {
                Folder(*backup_, "");
                held.emplace_back(&*backup_->Folder, batch::kWaitingForBackup);
            } catch (const Exception&) {
            }
        }
        // Taken in one order, by the folders' identity, whichever is whose
        // backup: two batches with swapped folders never hold one each while
        // waiting for the other. A folder met twice is locked once.
        const auto identity = [](const TFolder& f) {
            struct stat st {};
            ::fstat(f.Handle(), &st);
            return std::pair(st.st_dev, st.st_ino);
        };
        if (held.size() == 2) {
            if (identity(*held[0].first) == identity(*held[1].first))
                held.pop_back();
            else if (identity(*held[1].first) < identity(*held[0].first))
                std::swap(held[0], held[1]);
        }
        bool acquired = true;
        for (size_t i = 0; i < held.size() && acquired; ++i) {
            bool told = false;
            const char* text = held[i].second;
            locks[i].emplace(*held[i].first, [&] {
                if (!told) observer_.Status(text);
                told = true;
                return !observer_.CancelRequested();
            });
            acquired = locks[i]->Acquired();
        }
        if (!acquired) {
            // Nothing was written: the flush threads the folders started go.
            main_->EarlyFlush.reset();
            if (backup_) backup_->EarlyFlush.reset();
            result_.Cancelled = true;
            NoteLeftBehind();
            return result_;
        }
    }
    // However the batch ends (a failure it stops at, the observer's stop, a
    // cancel), the copies made are flushed, read back and told, with what
    // the source still holds; then its error goes on.
    std::exception_ptr stop;
    {
        TFlushAtEnd flush([this] { FlushDestination(*main_); }, result_.FlushFailure);
        TFlushAtEnd backupFlush(
            [this] {
                if (backup_) FlushDestination(*backup_);
            },
            result_.Backup.FlushFailure);
        try {
            // The next pictures are read and prepared on a second thread
            // while one is copied; it stops before the flush.
            TReadAhead<std::unique_ptr<TPrepared>> ahead(
                sources.size(), kReadAheadPictures, kReadAheadBytes,
                [this, &sources](size_t i) { return Prepare(sources[i]); },
                [](const std::unique_ptr<TPrepared>& p) { return p->Weight(); });
            const auto next = [&ahead] { return ahead.Take(); };
            for (int i = 0; i < count; ++i) {
                if (observer_.CancelRequested()) {
                    result_.Cancelled = true;
                    break;
                }
                observer_.SelectItem(i);
                observer_.Progress(i + 1, count);
                const std::string& item = items[static_cast<size_t>(i)];
                if (item.empty()) continue;
                ProcessPicture(item, next, result_);
                // The pass writes both destinations: a picture is done in
                // both once handled.
                bytes.BytesDone += sizes[static_cast<size_t>(i)];
                ++bytes.FilesDone;
                if (bytes.HasBackup) {
                    bytes.BackupBytesDone = bytes.BytesDone;
                    bytes.BackupFilesDone = bytes.FilesDone;
                }
                observer_.Transferred(bytes);
            }
        } catch (...) {
            stop = std::current_exception();
        }
        flush.Now();
        backupFlush.Now();
    }
    if (settings_.Verify && !settings_.DryRun) VerifyAll();
    try {
        NoteLeftBehind();
    } catch (...) {
        // The batch's own error is the one told.
        if (!stop) throw;
    }
    if (stop) std::rethrow_exception(stop);
    return result_;
}

void TBatch::NoteLeftBehind() {
    result_.LeftBehind = ListLeftBehind(settings_.SourceFolder, import_, done_, ownCopies_);
}

void TBatch::FlushDestination(TDestination& d) {
    d.EarlyFlush.reset();
    if (settings_.DryRun || !d.Folder) return;
    if (settings_.Flush)
        settings_.Flush(*d.Folder);
    else
        d.Folder->SyncFileSystem();
}

// The destination's held folder, and a copy's name relative to it.
int TBatch::RootHandle(const TDestination& d) {
    return d.Folder ? d.Folder->Handle() : AT_FDCWD;
}

std::string TBatch::RelativeName(const TDestination& d, const std::string& path) {
    return d.Folder && path.compare(0, d.Base.size(), d.Base) == 0 ? path.substr(d.Base.size())
                                                                   : path;
}

class TBatch::TReadBack {
public:
    // Whether the copy at path, still the file the batch published, holds a
    // head of that size and hash followed by the source's bytes from `from`
    // to its end. The destination was flushed (syncfs) before: the copy is
    // dropped from the page cache, so what is compared is what the disk
    // gives back.
    bool Matches(const TDestination& d, const std::string& path, dev_t device, ino_t inode,
                 int64_t headSize, size_t headHash, const std::string& sourcePath, int64_t from) {
        // Opened through the folder the batch holds, not by its path: a disk
        // detached meanwhile (umount -l) still holds the copy.
        const int fd = ::openat(RootHandle(d), RelativeName(d, path).c_str(),
                                O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) throw EFOpenError(path, errno);
        TFileStream copy(fd, path);
        struct stat st {};
        if (::fstat(copy.Handle(), &st) != 0 || st.st_dev != device || st.st_ino != inode)
            return false;
        ::posix_fadvise(copy.Handle(), 0, 0, POSIX_FADV_DONTNEED);
        ::posix_fadvise(copy.Handle(), 0, 0, POSIX_FADV_SEQUENTIAL);
        TFileStream source(sourcePath, fmOpenRead);
        const int64_t sourceSize = source.Size();
        if (from > sourceSize || st.st_size != headSize + (sourceSize - from)) return false;
        // Every byte of the head counts in its hash; the rest is compared
        // byte for byte.
        head_.resize(static_cast<size_t>(headSize));
        if (headSize > 0 && copy.Read(head_.data(), headSize) != headSize) return false;
        if (std::hash<std::string_view>()(
                {reinterpret_cast<const char*>(head_.data()), head_.size()}) != headHash)
            return false;
        if (sourceSize == from) return true;
        // Read, not mapped: a card pulled meanwhile must fail a read, not
        // kill the program.
        a_.resize(kBlock);
        b_.resize(kBlock);
        source.SetPosition(from);
        for (int64_t left = sourceSize - from; left > 0;) {
            const int64_t n = std::min(left, kBlock);
            if (copy.Read(a_.data(), n) != n || source.Read(b_.data(), n) != n) return false;
            if (std::memcmp(a_.data(), b_.data(), static_cast<size_t>(n)) != 0) return false;
            left -= n;
        }
        return true;
    }

private:
    static constexpr int64_t kBlock = 1 << 20;
    // Grown once, never cleared: their bytes are always read over.
    std::vector<uint8_t> head_, a_, b_;
};

namespace {
// Removes a copy this batch published, through the folder it holds, unless
// another file took its name.
bool RemoveOwnCopy(int folder, const std::string& relative, dev_t device, ino_t inode) noexcept {
    struct stat st {};
    return ::fstatat(folder, relative.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
           S_ISREG(st.st_mode) && st.st_dev == device && st.st_ino == inode &&
           ::unlinkat(folder, relative.c_str(), 0) == 0;
}

// Threads reading copies back: a disk answers several reads at once faster
// than one after another.
constexpr unsigned kReadBackThreads = 8;
} // namespace

std::string TBatch::VerifySet(const TDestination& d, const TWrittenSet& set,
                              TReadBack& reader) noexcept {
    std::string why;
    try {
        for (const TWrittenFile& f : set.Files) {
            try {
                if (!reader.Matches(d, f.Copy, f.Device, f.Inode, f.HeadSize, f.HeadHash, f.Source,
                                    f.SourceFrom))
                    why = std::string(batch::kCopyDiffers) + ": " + f.Copy;
            } catch (const std::exception& e) {
                why = UserText(e);
            }
            if (!why.empty()) break;
        }
        if (why.empty()) return why;
        // A bad copy must not pass for imported at the next run: the set goes.
        for (const TWrittenFile& f : set.Files)
            if (!RemoveOwnCopy(RootHandle(d), RelativeName(d, f.Copy), f.Device, f.Inode) &&
                FileExists(f.Copy))
                why += "; " + std::string(batch::kNotRemoved) + ": " + f.Copy;
    } catch (...) {
        // Out of memory for a text: the set still counts as not verified.
        if (why.empty()) why = batch::kCopyDiffers;
    }
    return why;
}

void TBatch::VerifyAll() {
    // A destination whose flush failed has nothing confirmed to read back:
    // the report says it was not verified.
    result_.Verifying = true;
    std::vector<TDestination*> destinations;
    if (result_.FlushFailure.empty()) destinations.push_back(&*main_);
    if (backup_ && result_.Backup.FlushFailure.empty()) destinations.push_back(&*backup_);
    // Every set of both destinations, in turn to whichever thread is free;
    // each answer has its own slot.
    // The destinations' sets alternate, so that both disks are read at once.
    std::map<TDestination*, std::vector<std::string>> why;
    struct TJob {
        const TDestination* Destination;
        const TWrittenSet* Set;
        std::string* Why;
    };
    std::vector<TJob> jobs;
    size_t most = 0;
    for (TDestination* d : destinations) {
        why[d].resize(d->Written.size());
        most = std::max(most, d->Written.size());
    }
    for (size_t i = 0; i < most; ++i)
        for (TDestination* d : destinations)
            if (i < d->Written.size()) jobs.push_back({d, &d->Written[i], &why[d][i]});
    if (jobs.empty()) return;
    std::atomic<size_t> next{0};
    const auto work = [&jobs, &next] {
        TReadBack reader;
        for (size_t j = next++; j < jobs.size(); j = next++)
            *jobs[j].Why = VerifySet(*jobs[j].Destination, *jobs[j].Set, reader);
    };
    {
        std::vector<std::jthread> threads;
        const size_t count = std::min<size_t>(kReadBackThreads, jobs.size());
        threads.reserve(count);
        for (size_t t = 1; t < count; ++t)
            threads.emplace_back(work);
        work();
    }
    for (TDestination* d : destinations) {
        const bool isMain = d == &*main_;
        int& verified = isMain ? result_.Verified : result_.Backup.Verified;
        for (size_t i = 0; i < d->Written.size(); ++i) {
            const std::string& differs = why[d][i];
            if (differs.empty()) {
                ++verified;
                continue;
            }
            const TWrittenSet& set = d->Written[i];
            if (!isMain) {
                --result_.Backup.Copied;
                ++result_.Backup.NotVerified;
                result_.Backup.NotVerifiedList.push_back({set.Item, differs});
                continue;
            }
            // Counted out of the copies; its sources are left behind on the card.
            --result_.Copied;
            result_.CompanionsCopied -= set.Companions;
            if (set.Numbered) --result_.Numbered;
            if (set.File) --result_.FilesCopied;
            if (set.Sidecar) --result_.SidecarsWritten;
            ++result_.NotVerified;
            result_.NotVerifiedList.push_back({set.Item, differs});
            for (const std::string& source : set.Sources)
                done_.erase(source);
        }
    }
}

const TFolder* TBatch::Folder(TDestination& d, const std::string& relative) {
    if (!d.Folder) {
        d.Folder.emplace(d.Root);
        // Leftovers of a killed batch go, here and in every folder written to.
        if (!settings_.DryRun) {
            d.Folder->RemoveStaleTemporaries();
            d.EarlyFlush.emplace(*d.Folder);
        }
    }
    auto it = d.Folders.find(relative);
    if (it == d.Folders.end()) {
        std::optional<TFolder> folder =
            d.Folder->Beneath(relative, !settings_.DryRun, &d.CreatedFolders);
        if (!folder) return nullptr;
        if (!settings_.DryRun && !relative.empty()) folder->RemoveStaleTemporaries();
        it = d.Folders.emplace(relative, std::move(*folder)).first;
    }
    return &it->second;
}

std::string TBatch::NextFreeName(TDestination& d, const std::string& target, const TTaken& taken) {
    int& next = d.NextNumber[target];
    int number = 0;
    std::string name = MakeUniqueName(target, taken, next, &number);
    next = number;
    return name;
}

// One item, counted; with KeepGoing a failure is recorded and passed over.
void TBatch::ProcessPicture(const std::string& item,
                            const std::function<std::unique_ptr<TPrepared>()>& prepared,
                            TBatchResult& result) {
    const std::string source = SourcePath(item);
    outcome_ = {};
    std::string copy;
    bool incomplete = false;
    bool unchecked = false;
    bool file = false;
    bool datedByFileTime = false;
    bool geotagged = false, noTrackPoint = false;
    std::string cardSidecar;
    try {
        // Taken first, so that a preview that fails cannot leave this
        // picture's read-ahead to the next one.
        const std::unique_ptr<TPrepared> picture = prepared();
        observer_.Preview(source);
        copy = Finish(*picture);
        incomplete = picture->Incomplete;
        unchecked = picture->Unchecked;
        file = picture->File;
        datedByFileTime = picture->DatedByFileTime;
        cardSidecar = picture->CardSidecar;
        geotagged = picture->Geotagged;
        noTrackPoint = picture->NoTrackPoint;
    } catch (Exception& e) {
        const std::string why = UserText(e);
        // Which of a thousand pictures failed, then why.
        e.SetFileName(item);
        if (!PassOverFailure(source, UserText(e))) {
            // The picture the batch stops at failed too: counted and listed.
            CountStoppingFailure(item, why, result);
            RecordBackup(item, source, result, false);
            throw;
        }
        RecordFailure(item, why, source, result);
        RecordBackup(item, source, result, false);
        CopyCompanionsAlone(item, source, result);
        return;
    } catch (const std::exception& e) {
        if (!PassOverFailure(source, item + ": " + UserText(e))) {
            CountStoppingFailure(item, UserText(e), result);
            RecordBackup(item, source, result, false);
            throw;
        }
        RecordFailure(item, UserText(e), source, result);
        RecordBackup(item, source, result, false);
        CopyCompanionsAlone(item, source, result);
        return;
    }
    ++result.Processed;
    if (!outcome_.ImportedCopy.empty() || !copy.empty()) done_.insert(source);
    done_.insert(outcome_.ImportedCompanions.begin(), outcome_.ImportedCompanions.end());
    if (!outcome_.ImportedCopy.empty()) {
        ++result.AlreadyImported;
        observer_.AlreadyImported(source, outcome_.ImportedCopy);
        RecordBackup(item, source, result, true);
        return;
    }
    ++(copy.empty() ? result.Skipped : result.Copied);
    if (!copy.empty() && outcome_.Numbered) ++result.Numbered;
    if (!copy.empty() && file) ++result.FilesCopied;
    if (!copy.empty() && datedByFileTime) result.DatedByFileTime.push_back(item);
    if (!copy.empty() && geotagged) ++result.Geotagged;
    if (!copy.empty() && noTrackPoint) ++result.NoTrackPoint;
    if (!outcome_.Sidecar.empty()) {
        ++result.SidecarsWritten;
        if (!settings_.DryRun) ownCopies_.push_back(outcome_.Sidecar);
        // The card's own sidecar went into it, or along as it was.
        if (!cardSidecar.empty()) done_.insert(cardSidecar);
    }
    if (!outcome_.KeptCardSidecar.empty()) {
        if (!settings_.DryRun) ownCopies_.push_back(outcome_.KeptCardSidecar);
        result.Warnings.push_back(
            {item, CardSidecarKeptText(ExtractFileName(cardSidecar),
                                       ExtractFileName(outcome_.KeptCardSidecar))});
    }
    // Copied as it is (it may be the only copy), but not in silence.
    if (!copy.empty() && incomplete) result.Warnings.push_back({item, kIncompletePicture});
    if (!copy.empty() && unchecked) result.Warnings.push_back({item, kUncheckedPicture});
    observer_.Copied(source, copy);
    if (!copy.empty() && !settings_.DryRun) ownCopies_.push_back(copy);
    for (const auto& [companion, companionCopy] : outcome_.Companions) {
        done_.insert(companion);
        if (!settings_.DryRun) ownCopies_.push_back(companionCopy);
        ++result.CompanionsCopied;
        observer_.CompanionCopied(companion, companionCopy);
    }
    // The destination's copy is counted first: a failure here may end the batch.
    RecordBackup(item, source, result, true);
}

void TBatch::CopyCompanionsAlone(const std::string& item, const std::string& source,
                                 TBatchResult& result) {
    if (!import_.AllFiles || !import_.Companions || IsFileItem(source)) return;
    const std::string folder = ExtractFilePath(item);
    for (const std::string& companion : companions_.Find(source)) {
        if (IsSidecarExtension(ExtractFileExt(companion))) continue;
        ProcessPicture(
            folder + ExtractFileName(companion), [this, companion] { return Prepare(companion); },
            result);
    }
}

bool TBatch::PassOverFailure(const std::string& source, const std::string& message) {
    if (import_.KeepGoing || skipAllFailures_) return true;
    switch (observer_.DecideOnFailure(source, message)) {
    case TFailureDecision::fdStop:
        return false;
    case TFailureDecision::fdSkipAll:
        skipAllFailures_ = true;
        return true;
    case TFailureDecision::fdSkip:
        return true;
    }
    return false;
}

void TBatch::RecordBackup(const std::string& item, const std::string& source, TBatchResult& result,
                          bool ask) {
    if (outcome_.BackupCopied) ++result.Backup.Copied;
    if (outcome_.BackupImported) ++result.Backup.AlreadyImported;
    if (!outcome_.BackupFailure) return;
    const std::exception_ptr failure = std::exchange(outcome_.BackupFailure, nullptr);
    std::string why;
    try {
        std::rethrow_exception(failure);
    } catch (const std::exception& e) {
        why = UserText(e);
    }
    ++result.Backup.Failed;
    result.Backup.Failures.push_back({item, why});
    // The picture failed in the destination too: asked about once.
    if (!ask) return;
    // Which folder failed: the destination's copy of this picture was made.
    const std::string message =
        item + ": " + why + " (" + batch::kBackupFolderCaption + settings_.BackupFolder + ")";
    if (PassOverFailure(source, message)) {
        observer_.Failed(source, why);
        return;
    }
    try {
        std::rethrow_exception(failure);
    } catch (Exception& e) {
        e.SetFileName(item);
        throw;
    }
}

void TBatch::CountStoppingFailure(const std::string& item, const std::string& why,
                                  TBatchResult& result) {
    ++result.Failed;
    result.Failures.push_back({item, why});
}

void TBatch::RecordFailure(const std::string& item, const std::string& why,
                           const std::string& source, TBatchResult& result) {
    ++result.Failed;
    result.Failures.push_back({item, why});
    observer_.Failed(source, why);
}

std::string TBatch::SourcePath(const std::string& item) const {
    return JoinPath(settings_.SourceFolder, item);
}

TPlanSettings PlanSettingsOf(const TBatchSettings& s, bool correctDates) {
    return {s.IniPath,    s.TargetFolder, s.Author,      s.TimeShift,    s.Template,
            correctDates, s.CopyData,     s.Track.get(), s.MaxGapSeconds};
}

bool TBatch::IsFileItem(const std::string& sourcePath) const {
    return import_.AllFiles && !MatchesMask(ExtractFileName(sourcePath), mask_);
}

namespace {
// A sidecar larger than this is no sidecar a camera or an editor wrote.
constexpr int64_t kMaxCardSidecar = 4 << 20;

// The sidecar the card has for a file.
struct TCardSidecar {
    std::string Path; // empty: none
    std::string Text;
    bool TooLarge = false; // not read
};

// NAME.EXT.xmp or NAME.xmp (any case): a regular file inside the source tree
// (a link out of it is never followed), read when it is not too large.
TCardSidecar ReadCardSidecar(const std::string& path, const std::string& sourceFolder) {
    const std::string stem = ChangeFileExt(path, "");
    for (const std::string& candidate :
         {path + ".xmp", path + ".XMP", stem + ".xmp", stem + ".XMP"}) {
        struct stat st {};
        if (stat(candidate.c_str(), &st) != 0 || !IsRegularFileInside(candidate, sourceFolder))
            continue;
        if (st.st_size > kMaxCardSidecar) return {candidate, {}, true};
        try {
            TFileStream in(candidate, fmOpenRead);
            std::string text(static_cast<size_t>(in.Size()), '\0');
            in.ReadBuffer(text.data(), static_cast<int32_t>(text.size()));
            return {candidate, std::move(text), false};
        } catch (const std::exception&) {
            // The card's sidecar cannot be read: the values go alone.
        }
    }
    return {};
}
} // namespace

void TBatch::PrepareFile(TPrepared& p) const {
    p.File = true;
    TMediaInfo info;
    try {
        p.Source = std::make_unique<TFileStream>(p.SourcePath, fmOpenRead, &p.SourceStat);
        info = ReadMediaInfo(*p.Source);
    } catch (...) {
        p.Unreadable = std::current_exception();
        return;
    }
    try {
        const TCopyPlan plan = PlanMediaCopy(info, p.SourcePath, plan_, table_);
        CheckPlannedName(plan, p.SourcePath, settings_.TargetFolder);
        p.Target = plan.Target;
        p.HasDate = plan.HasFileTime;
        p.FileTime = plan.FileTime;
        p.DatedByFileTime = plan.Times.FromFile;
        p.Geotagged = plan.Position.has_value() && import_.Sidecars;
        p.NoTrackPoint = plan.NoTrackPoint && import_.Sidecars;
        if (import_.Sidecars) {
            const TCardSidecar card = ReadCardSidecar(p.SourcePath, settings_.SourceFolder);
            TBuiltSidecar built = BuildSidecar(card.Text, SidecarValuesOf(plan, info));
            p.Sidecar = std::move(built.Text);
            p.CardSidecar = card.Path;
            // Not merged (damaged, or too large): copied as it is, never lost.
            p.KeepCardSidecar = !card.Path.empty() && (card.TooLarge || !built.ExistingMerged);
        }
    } catch (...) {
        p.Failure = std::current_exception();
    }
}

std::unique_ptr<TBatch::TPrepared> TBatch::Prepare(const std::string& sourcePath) const {
    auto p = std::make_unique<TPrepared>();
    p->SourcePath = sourcePath;
    if (IsFileItem(sourcePath)) {
        PrepareFile(*p);
        return p;
    }
    // Kept on this thread: its many small blocks are freed where they were
    // allocated.
    TPictureMetadata metadata;
    try {
        // Only the head is read; the image data of a large file is copied by
        // the kernel.
        p->Source = std::make_unique<TFileStream>(sourcePath, fmOpenRead, &p->SourceStat);
        try {
            p->HeadEnd = ReadJpegHead(*p->Source, p->Head, &p->Rest);
        } catch (EReadError& e) {
            ExplainShortRead(e, p->Source->Handle(), p->SourceStat.st_size);
            throw;
        }
        p->Incomplete =
            !ReachesEndOfImage(*p->Source, p->SourceStat.st_size, p->HeadEnd, p->Head, p->Rest);
        metadata.ReadFromHead(p->Head);
        // The decoder cannot check a picture whose height comes after its
        // scan: with every camera file it still leaves the card, as it is.
        if (import_.AllFiles && metadata.HeightAfterScan()) {
            auto file = std::make_unique<TPrepared>();
            file->SourcePath = sourcePath;
            file->Unchecked = true;
            PrepareFile(*file);
            return file;
        }
        if (loader_ && settings_.LoaderOffThread)
            loader_(sourcePath, {p->Head.Memory(), static_cast<size_t>(p->Head.Size())});
        // Only card import reads the source again; a small one is read whole.
        const bool whole = p->Rest.Size() > 0 || p->HeadEnd == p->SourceStat.st_size;
        if (whole) CheckSourceUnchanged(p->Source->Handle(), p->SourceStat);
        if (!import_.SkipImported && !import_.Companions && (whole || settings_.DryRun))
            p->Source.reset();
    } catch (...) {
        p->Unreadable = std::current_exception();
        return p;
    }
    try {
        const TCopyPlan plan = PlanCopy(metadata, sourcePath, plan_, table_);
        CheckPlannedName(plan, sourcePath, settings_.TargetFolder);
        p->Target = plan.Target;
        p->HasDate = plan.HasFileTime;
        p->FileTime = plan.FileTime;
        p->Geotagged = plan.Position.has_value();
        p->NoTrackPoint = plan.NoTrackPoint;
        ApplyPlan(plan, metadata);
        if (!settings_.DryRun) {
            // The new head is built in memory and written at once: the
            // merge writes many small pieces.
            p->Head.SetPosition(0);
            metadata.MergeInto(p->Head, p->NewHead);
            if (p->Rest.Size() > 0) p->NewHead.CopyFrom(p->Rest, p->Rest.Size());
        }
    } catch (...) {
        p->Failure = std::current_exception();
    }
    return p;
}

std::string TBatch::Finish(TPrepared& p) {
    if (p.Unreadable) std::rethrow_exception(p.Unreadable);
    const std::string& sourcePath = p.SourcePath;
    if (loader_ && !settings_.LoaderOffThread && !p.File)
        loader_(sourcePath, {p.Head.Memory(), static_cast<size_t>(p.Head.Size())});
    if (p.Failure) std::rethrow_exception(p.Failure);
    std::vector<std::string> companions;
    if (import_.Companions)
        companions = IsFileItem(sourcePath) ? companions_.FindSidecars(sourcePath)
                                            : companions_.Find(sourcePath);
    // Each destination fails on its own: the backup gets its copy also when
    // the destination refused one.
    std::string published;
    std::exception_ptr failure;
    try {
        published = PublishInto(*main_, p, p.Target, companions, outcome_.Numbered,
                                outcome_.ImportedCopy, &outcome_.Companions);
    } catch (...) {
        failure = std::current_exception();
    }
    if (backup_) {
        try {
            // The same name relative to the backup folder.
            const std::string target =
                backup_->Base + ExpandFileName(p.Target).substr(main_->Base.size());
            bool numbered = false;
            std::string imported;
            const std::string copy =
                PublishInto(*backup_, p, target, companions, numbered, imported, nullptr);
            outcome_.BackupImported = !imported.empty();
            outcome_.BackupCopied = !copy.empty();
        } catch (...) {
            outcome_.BackupFailure = std::current_exception();
        }
    }
    if (failure) std::rethrow_exception(failure);
    return published;
}

std::string TBatch::PublishInto(TDestination& d, TPrepared& p, const std::string& target,
                                const std::vector<std::string>& companions, bool& numbered,
                                std::string& importedCopy,
                                std::vector<std::pair<std::string, std::string>>* companionCopies) {
    const timespec* fileTime = p.HasDate ? &p.FileTime : nullptr;
    // Card import: a picture copied by an earlier run is not copied again.
    if (import_.SkipImported) {
        importedCopy = d.Imported.Find(*p.Source, p.HeadEnd, target, p.File);
        if (!importedCopy.empty()) {
            // Companions beside the destination's earlier copy are not left
            // behind in the source.
            if (companionCopies && import_.Companions)
                outcome_.ImportedCompanions = CompanionsBeside(companions, importedCopy);
            return {};
        }
    }
    try {
        // The folders of the name, made if missing, never through a link.
        const TFolder* folder =
            Folder(d, ExtractFilePath(ExpandFileName(target)).substr(d.Base.size()));
        // Any directory entry blocks a name, since a copy never replaces one; a
        // picture with companions needs every name of the set free.
        const auto has = [&](const std::string& n) {
            return folder && folder->Has(ExtractFileName(n));
        };
        const bool sidecar = !p.Sidecar.empty();
        // The card's own sidecar that could not be merged, unless it goes
        // along as a companion anyway.
        const bool keptCard = p.KeepCardSidecar && std::find(companions.begin(), companions.end(),
                                                             p.CardSidecar) == companions.end();
        // The files published beside the copy: its companions, then its
        // sidecar, then the card's kept as it was.
        const auto memberName = [&](const std::string& n, size_t i) {
            if (i < companions.size()) return CompanionTarget(n, companions[i]);
            return i == companions.size() && sidecar ? n + ".xmp"
                                                     : n + batch::kKeptCardSidecarSuffix;
        };
        const size_t members = companions.size() + (sidecar ? 1 : 0) + (keptCard ? 1 : 0);
        const TTaken taken = [&](const std::string& n) {
            if (has(n) || d.Planned.count(n) != 0) return true;
            for (size_t i = 0; i < members; ++i)
                if (has(memberName(n, i))) return true;
            return false;
        };
        // Publishing finds a taken name itself, never replacing anything; a dry
        // run, and a picture whose companions need their names too, look first.
        std::string chosen = target;
        if ((settings_.DryRun || members > 0) && taken(target))
            chosen = NextFreeName(d, target, taken);
        numbered = chosen != target;
        const auto noteCompanions = [&](const std::string& picture) {
            if (picture.empty() || !companionCopies) return;
            for (const std::string& c : companions)
                companionCopies->emplace_back(c, CompanionTarget(picture, c));
        };
        if (settings_.DryRun) {
            d.Planned.insert(chosen);
            noteCompanions(chosen);
            if (sidecar && companionCopies)
                outcome_.Sidecar = memberName(chosen, companions.size());
            if (keptCard && companionCopies)
                outcome_.KeptCardSidecar = memberName(chosen, members - 1);
            return chosen;
        }
        // Companions are copied unnamed before the picture is named, so that one
        // that cannot be read fails the picture with nothing left behind.
        std::vector<std::unique_ptr<TNewFile>> companionFiles;
        if (!companions.empty())
            companionFiles = CopyCompanions(companions, *folder, *p.Source, fileTime, Calls());
        if (sidecar) companionFiles.push_back(BuildSidecarFile(p, *folder));
        if (keptCard) {
            auto kept = CopyCompanions({p.CardSidecar}, *folder, *p.Source, fileTime, Calls());
            companionFiles.push_back(std::move(kept.front()));
        }
        const std::unique_ptr<TNewFile> copy = BuildCopy(p, *folder);
        // Like a file copy, the copy is not forced to the disk: waiting for
        // that would cost several times the copy itself (the batch flushes
        // once at its end, and on the way). A name of the set taken meanwhile
        // (another batch into this folder) moves the set on to the next free
        // number.
        std::string published = PublishSet(*copy, companionFiles, memberName, chosen,
                                           [&] { return NextFreeName(d, target, taken); });
        if (d.EarlyFlush) d.EarlyFlush->Written(p.SourceStat.st_size);
        numbered = published != target;
        noteCompanions(published);
        if (sidecar && companionCopies) outcome_.Sidecar = memberName(published, companions.size());
        if (keptCard && companionCopies)
            outcome_.KeptCardSidecar = memberName(published, members - 1);
        const std::string sidecarName =
            sidecar ? memberName(published, companions.size()) : std::string();
        const std::string keptCardName =
            keptCard ? memberName(published, members - 1) : std::string();
        if (settings_.Verify) NoteWritten(d, p, published, companions, sidecarName, keptCardName);
        if (settings_.AfterPublish) {
            settings_.AfterPublish(published);
            for (const std::string& c : companions)
                settings_.AfterPublish(CompanionTarget(published, c));
            if (sidecar) settings_.AfterPublish(sidecarName);
            if (keptCard) settings_.AfterPublish(keptCardName);
        }
        return published;
    } catch (...) {
        RemoveLeftFolders(d);
        throw;
    }
}

void TBatch::NoteWritten(TDestination& d, TPrepared& p, const std::string& published,
                         const std::vector<std::string>& companions, const std::string& sidecar,
                         const std::string& keptCard) {
    const std::string folderOfSources = IncludeTrailingPathDelimiter(settings_.SourceFolder);
    TWrittenSet set;
    set.Item = p.SourcePath.compare(0, folderOfSources.size(), folderOfSources) == 0
                   ? p.SourcePath.substr(folderOfSources.size())
                   : p.SourcePath;
    set.Sources.push_back(p.SourcePath);
    set.Sources.insert(set.Sources.end(), companions.begin(), companions.end());
    set.Companions = static_cast<int>(companions.size());
    set.Numbered = outcome_.Numbered && &d == &*main_;
    set.File = p.File;
    set.Sidecar = !sidecar.empty();
    const auto add = [&](const std::string& copy, const std::string& source, int64_t headSize,
                         size_t headHash, int64_t sourceFrom) {
        struct stat st {};
        // Through the held folder, as it is read back; not found now: its
        // verification says so.
        if (::fstatat(RootHandle(d), RelativeName(d, copy).c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
            st = {};
        set.Files.push_back({copy, source, headSize, headHash, sourceFrom, st.st_dev, st.st_ino});
    };
    const auto hashOf = [](const uint8_t* data, size_t size) {
        return std::hash<std::string_view>()({reinterpret_cast<const char*>(data), size});
    };
    // The merged head (with the image data of a small file), then the rest
    // of the source.
    add(published, p.SourcePath, p.NewHead.Size(),
        hashOf(p.NewHead.Memory(), static_cast<size_t>(p.NewHead.Size())),
        p.HeadEnd + p.Rest.Size());
    for (const std::string& c : companions)
        add(CompanionTarget(published, c), c, 0, hashOf(nullptr, 0), 0);
    // The sidecar holds its text alone: none of the source's bytes.
    if (!sidecar.empty())
        add(sidecar, p.SourcePath, static_cast<int64_t>(p.Sidecar.size()),
            std::hash<std::string_view>()(p.Sidecar), p.SourceStat.st_size);
    // The card's own sidecar, copied as it was.
    if (!keptCard.empty()) {
        add(keptCard, p.CardSidecar, 0, hashOf(nullptr, 0), 0);
        set.Sources.push_back(p.CardSidecar);
    }
    d.Written.push_back(std::move(set));
}

void TBatch::RemoveLeftFolders(TDestination& d) noexcept {
    if (!d.Folder || d.CreatedFolders.empty()) return;
    bool removed = false;
    // Deepest first; a folder that holds anything stays.
    for (auto it = d.CreatedFolders.rbegin(); it != d.CreatedFolders.rend(); ++it)
        removed = d.Folder->RemoveEmptyFolder(*it) || removed;
    if (!removed) return;
    // Opened again when a later picture needs them.
    d.Folders.clear();
    d.CreatedFolders.clear();
}

std::unique_ptr<TNewFile> TBatch::BuildSidecarFile(const TPrepared& p, const TFolder& folder) {
    auto file = std::make_unique<TNewFile>(folder, 0666, Calls());
    TFileStream& out = file->Stream();
    out.WriteBuffer(p.Sidecar.data(), static_cast<int64_t>(p.Sidecar.size()));
    if (p.HasDate) DateCopy(out.Handle(), &p.FileTime, p.SourceStat, p.Target);
    return file;
}

std::unique_ptr<TNewFile> TBatch::BuildCopy(TPrepared& p, const TFolder& folder) {
    const struct stat& st = p.SourceStat;
    // The copy is built unnamed in the destination folder and gets its name
    // only when complete: a failure leaves nothing under a final name.
    // Permissions as a copy would get them: the source's, within the umask.
    auto copy = std::make_unique<TNewFile>(folder, st.st_mode & 0666, Calls());
    TFileStream& out = copy->Stream();
    const int64_t rest = st.st_size - p.HeadEnd;
    if (rest > 0 && p.Rest.Size() == 0) {
        try {
            out.WriteWithBody(p.NewHead.Memory(), p.NewHead.Size(), *p.Source, p.HeadEnd, rest);
        } catch (EReadError& e) {
            ExplainShortRead(e, p.Source->Handle(), st.st_size);
            throw;
        }
    } else {
        // A small picture's image data is in its new head already: one write.
        out.WriteBuffer(p.NewHead.Memory(), p.NewHead.Size());
    }
    // A source still being written (a camera, a sync tool) would be copied
    // at its size when opened, or torn: the copy is never named. One read
    // whole is looked at once its copy is written, too.
    if (p.Source)
        CheckSourceUnchanged(p.Source->Handle(), st);
    else
        CheckSourceUnchanged(p.SourcePath, st);
    // No date to give, or one its file system cannot hold: the copy keeps the
    // source's own.
    DateCopy(out.Handle(), p.HasDate ? &p.FileTime : nullptr, st, p.Target);
    return copy;
}

} // namespace lumbrel

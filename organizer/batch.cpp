#include "organizer/batch.h"

#include "organizer/batchprepared.h"
#include "organizer/catalogue.h"
#include "organizer/copyplan.h"
#include "organizer/settings.h"
#include "organizer/usertexts.h"
#include "platform/exceptions.h"
#include "platform/files.h"
#include "platform/format.h"
#include "platform/newfile.h"
#include "platform/readahead.h"

#include <sys/stat.h>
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

} // namespace

std::string ProgressText(int position, int count) {
    return Text(count == 1 ? TText::ProcessingOfOne : TText::ProcessingOfMany,
                {std::to_string(position), std::to_string(count)});
}

std::string CardSidecarKeptText(const std::string& cardName, const std::string& copyName) {
    return Text(TText::CardSidecarKept, {cardName, copyName});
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

TBatchResult TBatch::Run(const std::vector<std::string>& items) {
    StartRun();
    std::vector<std::string> sources;
    for (const std::string& item : items)
        if (!item.empty()) sources.push_back(SourcePath(item));
    TBatchBytes bytes;
    bytes.HasBackup = result_.HasBackup;
    const std::vector<int64_t> sizes = MeasureSources(items, bytes);
    observer_.Transferred(bytes);
    // Two batches that skip imported pictures would each find a picture not
    // imported yet and both copy it: one at a time per destination.
    std::optional<TFolderLock> locks[2];
    if (import_.SkipImported && !settings_.DryRun && !sources.empty() && !LockDestinations(locks)) {
        // Nothing was written: the flush threads the folders started go.
        main_->StopEarlyFlush();
        if (backup_) backup_->StopEarlyFlush();
        result_.Cancelled = true;
        NoteLeftBehind();
        return result_;
    }
    // However the batch ends (a failure it stops at, the observer's stop, a
    // cancel), the copies made are flushed, read back and told, with what
    // the source still holds; then its error goes on.
    const std::exception_ptr stop = CopyAll(items, sources, sizes, bytes);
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

void TBatch::StartRun() {
    result_ = {};
    plan_ = PlanSettingsOf(settings_, import_.CorrectDates);
    if (!plan_.Data) plan_.Data = ReadCopyData(settings_.IniPath);
    result_.HasTrack = settings_.Track && !settings_.Track->Empty();
    // Folders and numbers found taken hold for one batch only.
    backup_.reset();
    main_.reset();
    main_.emplace(settings_.TargetFolder, settings_.DryRun, settings_.Flush);
    // A dry run plans the names of the destination only.
    if (!settings_.BackupFolder.empty() && !settings_.DryRun) {
        backup_.emplace(settings_.BackupFolder, settings_.DryRun, settings_.Flush);
        result_.HasBackup = true;
    }
    skipAllFailures_ = false;
    done_.clear();
    ownCopies_.clear();
}

std::vector<int64_t> TBatch::MeasureSources(const std::vector<std::string>& items,
                                            TBatchBytes& bytes) const {
    // One stat per picture before the first copy: the total a meter shows.
    std::vector<int64_t> sizes(items.size(), 0);
    for (size_t i = 0; i < items.size(); ++i) {
        if (items[i].empty()) continue;
        struct stat st {};
        if (::stat(SourcePath(items[i]).c_str(), &st) == 0 && S_ISREG(st.st_mode))
            sizes[i] = st.st_size;
        bytes.TotalBytes += sizes[i];
        ++bytes.TotalFiles;
    }
    return sizes;
}

namespace {
// A folder to lock, and what is told while another batch holds it.
using THeldFolder = std::pair<const TFolder*, TText>;

// Taken in one order, by the folders' identity, whichever is whose backup:
// two batches with swapped folders never hold one each while waiting for the
// other. A folder met twice is locked once.
void OrderByIdentity(std::vector<THeldFolder>& held) {
    const auto identity = [](const TFolder& f) {
        struct stat st {};
        ::fstat(f.Handle(), &st);
        return std::pair(st.st_dev, st.st_ino);
    };
    if (held.size() != 2) return;
    if (identity(*held[0].first) == identity(*held[1].first))
        held.pop_back();
    else if (identity(*held[1].first) < identity(*held[0].first))
        std::swap(held[0], held[1]);
}
} // namespace

bool TBatch::LockDestinations(std::optional<TFolderLock> (&locks)[2]) {
    main_->Folder("");
    std::vector<THeldFolder> held{{main_->Held(), TText::WaitingForDestination}};
    if (backup_) {
        // A backup folder that cannot be opened fails its copies, one by one.
        try {
            backup_->Folder("");
            held.emplace_back(backup_->Held(), TText::WaitingForBackup);
        } catch (const Exception&) {
        }
    }
    OrderByIdentity(held);
    for (size_t i = 0; i < held.size(); ++i) {
        bool told = false;
        const std::string text(Text(held[i].second));
        locks[i].emplace(*held[i].first, [&] {
            if (!told) observer_.Status(text);
            told = true;
            return !observer_.CancelRequested();
        });
        if (!locks[i]->Acquired()) return false;
    }
    return true;
}

std::exception_ptr TBatch::CopyAll(const std::vector<std::string>& items,
                                   const std::vector<std::string>& sources,
                                   const std::vector<int64_t>& sizes, TBatchBytes& bytes) {
    std::exception_ptr stop;
    TFlushAtEnd flush([this] { main_->Flush(); }, result_.FlushFailure);
    TFlushAtEnd backupFlush(
        [this] {
            if (backup_) backup_->Flush();
        },
        result_.Backup.FlushFailure);
    try {
        // The next pictures are read and prepared on a second thread while
        // one is copied; it stops before the flush.
        TReadAhead<std::unique_ptr<TPrepared>> ahead(
            sources.size(), kReadAheadPictures, kReadAheadBytes,
            [this, &sources](size_t i) { return Prepare(sources[i]); },
            [](const std::unique_ptr<TPrepared>& p) { return p->Weight(); });
        const auto next = [&ahead] { return ahead.Take(); };
        const int count = static_cast<int>(items.size());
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
            // The pass writes both destinations: a picture is done in both
            // once handled.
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
    return stop;
}

void TBatch::NoteLeftBehind() {
    result_.LeftBehind = ListLeftBehind(settings_.SourceFolder, import_, done_, ownCopies_);
}

void TBatch::VerifyAll() {
    // A destination whose flush failed has nothing confirmed to read back:
    // the report says it was not verified.
    result_.Verifying = true;
    std::vector<const TBatchDestination*> destinations;
    if (result_.FlushFailure.empty()) destinations.push_back(&*main_);
    if (backup_ && result_.Backup.FlushFailure.empty()) destinations.push_back(&*backup_);
    const std::vector<std::vector<std::string>> why = ReadBackAll(destinations);
    for (size_t k = 0; k < destinations.size(); ++k) {
        const bool isMain = destinations[k] == &*main_;
        const std::vector<TBatchDestination::TWrittenSet>& sets = destinations[k]->WrittenSets();
        for (size_t i = 0; i < sets.size(); ++i)
            if (why[k][i].empty())
                ++(isMain ? result_.Verified : result_.Backup.Verified);
            else
                CountNotVerified(sets[i], why[k][i], isMain);
    }
}

void TBatch::CountNotVerified(const TBatchDestination::TWrittenSet& set, const std::string& why,
                              bool isMain) {
    if (!isMain) {
        --result_.Backup.Copied;
        ++result_.Backup.NotVerified;
        result_.Backup.NotVerifiedList.push_back({set.Item, why});
        return;
    }
    // Counted out of the copies; its sources are left behind on the card.
    --result_.Copied;
    result_.CompanionsCopied -= set.Companions;
    if (set.Numbered) --result_.Numbered;
    if (set.File) --result_.FilesCopied;
    if (set.Sidecar) --result_.SidecarsWritten;
    ++result_.NotVerified;
    result_.NotVerifiedList.push_back({set.Item, why});
    for (const std::string& source : set.Sources)
        done_.erase(source);
}

void TBatch::ProcessPicture(const std::string& item,
                            const std::function<std::unique_ptr<TPrepared>()>& prepared,
                            TBatchResult& result) {
    const std::string source = SourcePath(item);
    outcome_ = {};
    std::unique_ptr<TPrepared> picture;
    std::string copy;
    try {
        // Taken first, so that a preview that fails cannot leave this
        // picture's read-ahead to the next one.
        picture = prepared();
        // A picture the decoder cannot check is shown as the file it is
        // copied as: a preview of its pixels would refuse it.
        if (picture->File && !picture->Unreadable)
            observer_.PreviewFile(source, picture->Media);
        else
            observer_.Preview(
                source, picture->Unreadable || picture->File
                            ? std::span<const uint8_t>()
                            : std::span<const uint8_t>(picture->Head.Memory(),
                                                       static_cast<size_t>(picture->Head.Size())));
        copy = Finish(*picture);
    } catch (Exception& e) {
        picture.reset();
        const std::string why = UserText(e);
        // Which of a thousand pictures failed, then why.
        e.SetFileName(item);
        if (!PassOverPicture(item, source, why, UserText(e), result)) throw;
        return;
    } catch (const std::exception& e) {
        picture.reset();
        if (!PassOverPicture(item, source, UserText(e), item + ": " + UserText(e), result)) throw;
        return;
    }
    CountDone(item, source, *picture, copy, result);
}

bool TBatch::PassOverPicture(const std::string& item, const std::string& source,
                             const std::string& why, const std::string& message,
                             TBatchResult& result) {
    if (!PassOverFailure(source, message)) {
        // The picture the batch stops at failed too: counted and listed.
        CountStoppingFailure(item, why, result);
        RecordBackup(item, source, result, false);
        return false;
    }
    RecordFailure(item, why, source, result);
    RecordBackup(item, source, result, false);
    CopyCompanionsAlone(item, source, result);
    return true;
}

void TBatch::CountDone(const std::string& item, const std::string& source, const TPrepared& p,
                       const std::string& copy, TBatchResult& result) {
    ++result.Processed;
    if (!outcome_.ImportedCopy.empty() || !copy.empty()) done_.insert(source);
    done_.insert(outcome_.ImportedCompanions.begin(), outcome_.ImportedCompanions.end());
    if (!outcome_.ImportedCopy.empty()) {
        ++result.AlreadyImported;
        observer_.AlreadyImported(source, outcome_.ImportedCopy);
        RecordBackup(item, source, result, true);
        return;
    }
    CountCopy(item, p, copy, result);
    if (!outcome_.Sidecar.empty()) {
        ++result.SidecarsWritten;
        if (!settings_.DryRun) ownCopies_.push_back(outcome_.Sidecar);
        // The card's own sidecar went into it, or along as it was.
        if (!p.CardSidecar.empty()) done_.insert(p.CardSidecar);
    }
    if (!outcome_.KeptCardSidecar.empty()) {
        if (!settings_.DryRun) ownCopies_.push_back(outcome_.KeptCardSidecar);
        result.Warnings.push_back(
            {item, CardSidecarKeptText(ExtractFileName(p.CardSidecar),
                                       ExtractFileName(outcome_.KeptCardSidecar))});
    }
    // Copied as it is (it may be the only copy), but not in silence.
    if (!copy.empty() && p.Incomplete)
        result.Warnings.push_back({item, std::string(Text(TText::CardIncompletePicture))});
    if (!copy.empty() && p.Unchecked)
        result.Warnings.push_back({item, std::string(Text(TText::CardUncheckedPicture))});
    observer_.Copied(source, copy);
    if (!copy.empty() && !settings_.DryRun) ownCopies_.push_back(copy);
    if (!copy.empty())
        NoteCopies(item, copy, outcome_.Companions, main_->Base(), result.CopiedList);
    for (const auto& [companion, companionCopy] : outcome_.Companions) {
        done_.insert(companion);
        if (!settings_.DryRun) ownCopies_.push_back(companionCopy);
        ++result.CompanionsCopied;
        observer_.CompanionCopied(companion, companionCopy);
    }
    // The destination's copy is counted first: a failure here may end the batch.
    RecordBackup(item, source, result, true);
}

void TBatch::CountCopy(const std::string& item, const TPrepared& p, const std::string& copy,
                       TBatchResult& result) {
    if (copy.empty()) {
        ++result.Skipped;
        return;
    }
    ++result.Copied;
    if (outcome_.Numbered) ++result.Numbered;
    if (p.File) ++result.FilesCopied;
    if (p.DatedByFileTime) result.DatedByFileTime.push_back(item);
    if (p.Geotagged) ++result.Geotagged;
    if (p.NoTrackPoint) ++result.NoTrackPoint;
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
    if (outcome_.BackupCopied) {
        ++result.Backup.Copied;
        NoteCopies(item, outcome_.BackupCopy, outcome_.BackupCompanions, backup_->Base(),
                   result.Backup.CopiedList);
    }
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
    const std::string message = Text(TText::BackupFailure, {item, why, settings_.BackupFolder});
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

void TBatch::NoteCopies(const std::string& item, const std::string& copy,
                        const std::vector<std::pair<std::string, std::string>>& companions,
                        const std::string& base, std::vector<TBatchCopy>& list) {
    const auto relative = [&base](const std::string& path) {
        const std::string full = ExpandFileName(path);
        return full.starts_with(base) ? full.substr(base.size()) : full;
    };
    list.push_back({item, item, relative(copy)});
    const std::string folder = ExtractFilePath(item);
    for (const auto& [companion, companionCopy] : companions)
        list.push_back({folder + ExtractFileName(companion), item, relative(companionCopy)});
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

TPlanSettings PlanSettingsOf(const TBatchSettings& s, bool correctDates) {
    return {s.IniPath,    s.TargetFolder, s.Author,      s.TimeShift,    s.Template,
            correctDates, s.CopyData,     s.Track.get(), s.MaxGapSeconds};
}

} // namespace lumbrel

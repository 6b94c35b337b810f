#include "organizer/batchdestination.h"

#include "organizer/batch.h"
#include "organizer/catalogue.h"
#include "organizer/naming.h"
#include "organizer/usertexts.h"
#include "platform/exceptions.h"
#include "platform/streams.h"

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

TBatchDestination::TBatchDestination(std::string root, bool dryRun,
                                     std::function<void(const TFolder&)> flush)
    : root_(std::move(root)),
      base_(IncludeTrailingPathDelimiter(ExpandFileName(root_.empty() ? "/" : root_))),
      dryRun_(dryRun), flush_(std::move(flush)) {}

const TFolder* TBatchDestination::Folder(const std::string& relative) {
    if (!folder_) {
        folder_.emplace(root_);
        // Leftovers of a killed batch go, here and in every folder written to.
        if (!dryRun_) {
            folder_->RemoveStaleTemporaries();
            earlyFlush_.emplace(*folder_);
        }
    }
    auto it = folders_.find(relative);
    if (it == folders_.end()) {
        std::optional<TFolder> folder = folder_->Beneath(relative, !dryRun_, &createdFolders_);
        if (!folder) return nullptr;
        if (!dryRun_ && !relative.empty()) folder->RemoveStaleTemporaries();
        it = folders_.emplace(relative, std::move(*folder)).first;
    }
    return &it->second;
}

const TFolder* TBatchDestination::FolderOf(const std::string& target) {
    return Folder(ExtractFilePath(ExpandFileName(target)).substr(base_.size()));
}

void TBatchDestination::RemoveLeftFolders() noexcept {
    if (!folder_ || createdFolders_.empty()) return;
    bool removed = false;
    // Deepest first; a folder that holds anything stays.
    for (auto it = createdFolders_.rbegin(); it != createdFolders_.rend(); ++it)
        removed = folder_->RemoveEmptyFolder(*it) || removed;
    if (!removed) return;
    // Opened again when a later picture needs them.
    folders_.clear();
    createdFolders_.clear();
}

std::string TBatchDestination::NextFreeName(const std::string& target, const TTaken& taken) {
    int& next = nextNumber_[target];
    int number = 0;
    std::string name = MakeUniqueName(target, taken, next, &number);
    next = number;
    return name;
}

void TBatchDestination::Written(int64_t bytes) {
    if (earlyFlush_) earlyFlush_->Written(bytes);
}

void TBatchDestination::Flush() {
    earlyFlush_.reset();
    if (dryRun_ || !folder_) return;
    if (flush_)
        flush_(*folder_);
    else
        folder_->SyncFileSystem();
}

int TBatchDestination::RootHandle() const {
    return folder_ ? folder_->Handle() : AT_FDCWD;
}

std::string TBatchDestination::RelativeName(const std::string& path) const {
    return folder_ && path.compare(0, base_.size(), base_) == 0 ? path.substr(base_.size()) : path;
}

TBatchDestination::TWrittenFile TBatchDestination::Identify(const std::string& copy,
                                                            const std::string& source,
                                                            int64_t headSize, size_t headHash,
                                                            int64_t sourceFrom) const {
    struct stat st {};
    // Not found now: its verification says so.
    if (::fstatat(RootHandle(), RelativeName(copy).c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) st = {};
    return {copy, source, headSize, headHash, sourceFrom, st.st_dev, st.st_ino};
}

class TCopyReader {
public:
    // Whether the copy at path, still the file the batch published, holds a
    // head of that size and hash followed by the source's bytes from `from`
    // to its end. The destination was flushed (syncfs) before: the copy is
    // dropped from the page cache, so what is compared is what the disk
    // gives back.
    bool Matches(const TBatchDestination& d, const TBatchDestination::TWrittenFile& f) {
        // Opened through the folder the batch holds, not by its path: a disk
        // detached meanwhile (umount -l) still holds the copy.
        const int fd = ::openat(d.RootHandle(), d.RelativeName(f.Copy).c_str(),
                                O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) throw EFOpenError(f.Copy, errno);
        TFileStream copy(fd, f.Copy);
        struct stat st {};
        if (::fstat(copy.Handle(), &st) != 0 || st.st_dev != f.Device || st.st_ino != f.Inode)
            return false;
        ::posix_fadvise(copy.Handle(), 0, 0, POSIX_FADV_DONTNEED);
        ::posix_fadvise(copy.Handle(), 0, 0, POSIX_FADV_SEQUENTIAL);
        TFileStream source(f.Source, fmOpenRead);
        const int64_t sourceSize = source.Size();
        if (f.SourceFrom > sourceSize || st.st_size != f.HeadSize + (sourceSize - f.SourceFrom))
            return false;
        return HeadMatches(copy, f.HeadSize, f.HeadHash) &&
               RestMatches(copy, source, f.SourceFrom, sourceSize);
    }

private:
    // Every byte of the head counts in its hash.
    bool HeadMatches(TFileStream& copy, int64_t headSize, size_t headHash) {
        head_.resize(static_cast<size_t>(headSize));
        if (headSize > 0 && copy.Read(head_.data(), headSize) != headSize) return false;
        return std::hash<std::string_view>()(
                   {reinterpret_cast<const char*>(head_.data()), head_.size()}) == headHash;
    }
    // The rest is compared byte for byte.
    bool RestMatches(TFileStream& copy, TFileStream& source, int64_t from, int64_t sourceSize) {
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

std::string TBatchDestination::VerifySet(const TWrittenSet& set,
                                         TCopyReader& reader) const noexcept {
    std::string why;
    try {
        for (const TWrittenFile& f : set.Files) {
            try {
                if (!reader.Matches(*this, f)) why = Text(TText::CopyDiffersAt, {f.Copy});
            } catch (const std::exception& e) {
                why = UserText(e);
            }
            if (!why.empty()) break;
        }
        if (why.empty()) return why;
        // A bad copy must not pass for imported at the next run: the set goes.
        for (const TWrittenFile& f : set.Files)
            if (!RemoveOwnCopy(RootHandle(), RelativeName(f.Copy), f.Device, f.Inode) &&
                FileExists(f.Copy))
                why = Text(TText::CopyNotRemoved, {why, f.Copy});
    } catch (...) {
        // Out of memory for a text: the set still counts as not verified.
        if (why.empty()) why = Text(TText::CopyDiffers);
    }
    return why;
}

std::vector<std::vector<std::string>>
ReadBackAll(const std::vector<const TBatchDestination*>& destinations) {
    // Every set, in turn to whichever thread is free; each answer has its own slot.
    std::vector<std::vector<std::string>> why(destinations.size());
    struct TJob {
        const TBatchDestination* Destination;
        const TBatchDestination::TWrittenSet* Set;
        std::string* Why;
    };
    std::vector<TJob> jobs;
    size_t most = 0;
    for (size_t k = 0; k < destinations.size(); ++k) {
        why[k].resize(destinations[k]->WrittenSets().size());
        most = std::max(most, why[k].size());
    }
    for (size_t i = 0; i < most; ++i)
        for (size_t k = 0; k < destinations.size(); ++k)
            if (i < why[k].size())
                jobs.push_back({destinations[k], &destinations[k]->WrittenSets()[i], &why[k][i]});
    if (jobs.empty()) return why;
    std::atomic<size_t> next{0};
    const auto work = [&jobs, &next] {
        TCopyReader reader;
        for (size_t j = next++; j < jobs.size(); j = next++)
            *jobs[j].Why = jobs[j].Destination->VerifySet(*jobs[j].Set, reader);
    };
    {
        std::vector<std::jthread> threads;
        const size_t count = std::min<size_t>(kReadBackThreads, jobs.size());
        threads.reserve(count);
        for (size_t t = 1; t < count; ++t)
            threads.emplace_back(work);
        work();
    }
    return why;
}

} // namespace lumbrel

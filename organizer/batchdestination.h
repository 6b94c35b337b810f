// One folder a batch copies into, with everything the batch learns of it:
// the folders opened and made beneath it, the numbers found taken, the
// copies on their way to the disk, and what was published there for the
// verification that reads it all back after the final flush.
#pragma once

#include "organizer/cardimport.h"
#include "platform/backgroundflush.h"
#include "platform/files.h"

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <sys/types.h>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace lumbrel {

// Reads copies back, with buffers kept for all of them (one per thread).
class TCopyReader;

class TBatchDestination {
public:
    using TTaken = std::function<bool(const std::string&)>;
    // A file a batch published, and what it must hold: a head of that size
    // and hash, then the source's bytes from SourceFrom to its end. Its
    // identity tells it from a file put under its name later.
    struct TWrittenFile {
        std::string Copy;
        std::string Source;
        int64_t HeadSize = 0;
        size_t HeadHash = 0;
        int64_t SourceFrom = 0;
        dev_t Device = 0;
        ino_t Inode = 0;
    };
    // A picture's set in one destination: its copy first, then its
    // companions' and its sidecar, verified and removed together.
    struct TWrittenSet {
        std::string Item;
        std::vector<std::string> Sources; // the picture's and its companions'
        std::vector<TWrittenFile> Files;
        // What the set added to the counts, taken back when it is removed.
        int Companions = 0;
        bool Numbered = false;
        bool File = false;
        bool Sidecar = false;
    };

    // dryRun: nothing is made, swept or written there. flush: how its file
    // system is flushed at the end; none: TFolder::SyncFileSystem.
    TBatchDestination(std::string root, bool dryRun, std::function<void(const TFolder&)> flush);

    const std::string& Root() const { return root_; }
    // Root as a full path ending in a delimiter: what a target's relative
    // name follows.
    const std::string& Base() const { return base_; }

    // The folder at relative (to the destination), opened beneath it, made
    // if missing, never through a link; null in a dry run when it does not
    // exist yet. The first call opens the destination itself and sweeps the
    // leftovers of a killed batch, as every folder opened after it.
    const TFolder* Folder(const std::string& relative);
    // The folder of a target's full path.
    const TFolder* FolderOf(const std::string& target);
    // The destination itself once Folder opened it; null before.
    const TFolder* Held() const { return folder_ ? &*folder_ : nullptr; }
    // Folders this batch made and a failure left empty are removed again.
    void RemoveLeftFolders() noexcept;

    // Names a dry run has given out.
    bool Planned(const std::string& name) const { return planned_.count(name) != 0; }
    void Plan(const std::string& name) { planned_.insert(name); }
    // The first free numbered name of target, starting after the numbers
    // this batch already found taken.
    std::string NextFreeName(const std::string& target, const TTaken& taken);
    // The copies earlier runs made here.
    TImportedCopies& Imported() { return imported_; }

    // One more file of that many bytes on its way to the disk.
    void Written(int64_t bytes);
    // Nothing was written: the flush thread opening the folder started goes.
    void StopEarlyFlush() { earlyFlush_.reset(); }
    // The final flush (none in a dry run, or before anything was opened).
    void Flush();

    // What a published file must hold, with the identity it has now
    // (looked up through the held folder, as it is read back).
    TWrittenFile Identify(const std::string& copy, const std::string& source, int64_t headSize,
                          size_t headHash, int64_t sourceFrom) const;
    // A set kept for the verification.
    void KeepWritten(TWrittenSet set) { written_.push_back(std::move(set)); }
    const std::vector<TWrittenSet>& WrittenSets() const { return written_; }
    // Why a set did not read back equal (its files are then removed
    // again); empty when it did.
    std::string VerifySet(const TWrittenSet& set, TCopyReader& reader) const noexcept;
    // The held folder (the current one before it is opened), and a copy's
    // path relative to it.
    int RootHandle() const;
    std::string RelativeName(const std::string& path) const;

private:
    std::string root_;
    std::string base_;
    bool dryRun_;
    std::function<void(const TFolder&)> flush_;
    std::unordered_set<std::string> planned_;
    std::optional<TFolder> folder_;
    std::map<std::string, TFolder> folders_;
    std::optional<TBackgroundFlush> earlyFlush_;      // copies on their way to the disk meanwhile
    std::unordered_map<std::string, int> nextNumber_; // by target: lowest number maybe free
    std::vector<std::string> createdFolders_;         // relative to the destination
    TImportedCopies imported_;
    std::vector<TWrittenSet> written_;
};

// Every set of the destinations read back at once, after their final flush,
// shared among a few threads; the destinations' sets alternate, so that
// their disks are read at once. Per destination, per set: why it differs
// (its files removed again), empty when it read back equal.
std::vector<std::vector<std::string>>
ReadBackAll(const std::vector<const TBatchDestination*>& destinations);

} // namespace lumbrel

// The test that a picture was copied by an earlier run: its copy among the
// target name and its numbered names, and the items of a list already in
// the destination.
#pragma once

#include "organizer/importoptions.h"
#include "platform/streams.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace lumbrel {

struct TBatchSettings;
struct TPlanSettings;
class TCameraTable;

// An existing copy of a picture among its target and the numbered names
// target(1), target(2), ... (as far as they exist without a gap): a JPEG
// whose data after the scan header, to the end, is the same as the source's
// from headEnd; empty when there is none, and unreadable candidates do not
// match. What is learnt of each destination file is kept, so a thousand
// pictures of one second cost a thousand looks, not a million. Each file's
// head is read once and its image data hashed once, only when some
// picture's image data has its size; a matching hash is confirmed byte for
// byte. Names that appear later (a batch's own copies) are found by looking
// one name further each time.
class TImportedCopies {
public:
    // Asked between reads of 64 KB: once it says true, Find returns empty at
    // once and keeps nothing it half learnt (a copy several GB long is not
    // read to its end for a listing that is gone).
    using TStopped = std::function<bool()>;

    TImportedCopies() = default;
    explicit TImportedCopies(TStopped stopped) : stopped_(std::move(stopped)) {}

    // wholeFile: the copy is the source byte for byte (a file copied as it
    // is); headEnd is then 0.
    std::string Find(TStream& source, int64_t headEnd, const std::string& target,
                     bool wholeFile = false);

private:
    struct TCandidate {
        std::string Path;
        bool Read = false;
        int64_t TailStart = -1; // -1: not a JPEG we can read
        int64_t TailSize = 0;
        std::optional<size_t> Hash;
    };
    struct TTarget {
        std::vector<TCandidate> Known;
        int Next = 0; // the next name to look for: 0 the target, n its (n)
    };
    // The names of target that appeared since the last look.
    static void LookFurther(TTarget& known, const std::string& target);
    // Where a candidate's data to compare starts and how long it is, learnt once.
    static void Learn(TCandidate& candidate, bool wholeFile);
    // Whether a candidate of the right size holds the source's bytes from
    // headEnd: hashes first, then byte for byte. A candidate that cannot be
    // read is not compared again.
    bool HoldsTail(TCandidate& candidate, TStream& source, int64_t headEnd,
                   std::optional<size_t>& sourceHash) const;
    TStopped stopped_;
    std::unordered_map<std::string, TTarget> targets_;
};

// Whether the picture whose bytes source holds (a JPEG, from its start; or
// a file copied as it is, wholeFile) has a copy at target or a numbered name
// of it already, as the batch finds it. Raises what reading source raises.
bool HasImportedCopy(TStream& source, const std::string& target, bool wholeFile);

// What comparing an item with its copy needs: its target name, where its
// bytes to compare start (after a JPEG's head) and whether the copy is the
// whole file.
struct TImportedCheck {
    std::string Target;
    int64_t HeadEnd = 0;
    bool WholeFile = false;
};

// Whether an item of a list is copied as it is (with every camera file, one
// fileMask does not list) rather than as a picture.
bool CopiedWhole(const std::string& item, const TImportOptions& import,
                 const std::string& fileMask);

// Plans the copy of the file source is open on (a head read: cheap), as the
// batch names it, for the compare with TImportedCopies: whole when
// wholeFile, or, with allFiles (every camera file), for a JPEG the decoder
// cannot check. Raises when it cannot be read or named: the batch reports it.
TImportedCheck PlanImportedCheck(TStream& source, const std::string& sourcePath,
                                 const TBatchSettings& settings, const TPlanSettings& planSettings,
                                 const TCameraTable& table, bool wholeFile, bool allFiles);

// Whether folder holds nothing a copy could be compared with (a first
// import into an empty folder).
bool NoCopiesToCompareIn(const std::string& folder);

// The items whose copy is already in the destination, found as "Omitir
// imágenes ya importadas" finds it (TImportedCopies at the target name). With
// every camera file (import.AllFiles), an item fileMask does not list is
// named and compared as the batch copies it: as it is. A picture that cannot
// be read or named is not counted: the batch reports it.
std::vector<std::string> FindImportedItems(const TBatchSettings& settings,
                                           const TCameraTable& table,
                                           const std::vector<std::string>& items,
                                           const TImportOptions& import = {},
                                           const std::string& fileMask = {});

} // namespace lumbrel

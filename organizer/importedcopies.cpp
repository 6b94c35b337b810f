#include "organizer/importedcopies.h"

#include "metadata/mediafile.h"
#include "metadata/picture.h"
#include "organizer/batch.h"
#include "organizer/cardlisting.h"
#include "organizer/cardpaths.h"
#include "organizer/copyplan.h"
#include "platform/dirlist.h"
#include "platform/dirwalk.h"
#include "platform/files.h"
#include "platform/newfile.h"

#include <algorithm>
#include <sys/stat.h>

namespace lumbrel {

using cardpaths::IsRegularFile;

namespace {
// Far more numbered copies than any real folder holds.
constexpr int kMaxNumbered = 100000;

// The bytes from each position to the end are the same (false when stopped).
bool SameTail(TStream& a, int64_t fromA, TStream& b, int64_t fromB,
              const TImportedCopies::TStopped& stopped) {
    const int64_t length = a.Size() - fromA;
    if (length != b.Size() - fromB || length < 0) return false;
    a.SetPosition(fromA);
    b.SetPosition(fromB);
    std::vector<uint8_t> bufA(1 << 16), bufB(1 << 16);
    for (int64_t left = length; left > 0;) {
        if (stopped && stopped()) return false;
        const auto n = static_cast<int32_t>(std::min<int64_t>(left, int64_t(bufA.size())));
        a.ReadBuffer(bufA.data(), n);
        b.ReadBuffer(bufB.data(), n);
        if (!std::equal(bufA.begin(), bufA.begin() + n, bufB.begin())) return false;
        left -= n;
    }
    return true;
}

// The name of number n of target (0: target itself).
std::string NumberedName(const std::string& target, int n) {
    if (n == 0) return target;
    return ChangeFileExt(target, "") + "(" + std::to_string(n) + ")" + ExtractFileExt(target);
}

// A hash of the bytes from a position to the end; none when stopped.
std::optional<size_t> HashTail(TStream& stream, int64_t from,
                               const TImportedCopies::TStopped& stopped) {
    stream.SetPosition(from);
    std::vector<char> buffer(1 << 16);
    size_t hash = 14695981039346656037ull;
    for (int64_t left = stream.Size() - from; left > 0;) {
        if (stopped && stopped()) return std::nullopt;
        const auto n = static_cast<int32_t>(std::min<int64_t>(left, int64_t(buffer.size())));
        stream.ReadBuffer(buffer.data(), n);
        hash =
            (hash ^ std::hash<std::string_view>()({buffer.data(), size_t(n)})) * 1099511628211ull;
        left -= n;
    }
    return hash;
}
} // namespace

void TImportedCopies::LookFurther(TTarget& known, const std::string& target) {
    // Names that appeared since the last look, as far as they go without a gap.
    for (; known.Next <= kMaxNumbered; ++known.Next) {
        std::string name = NumberedName(target, known.Next);
        if (!NameTaken(name)) break;
        TCandidate candidate;
        candidate.Path = std::move(name);
        known.Known.push_back(std::move(candidate));
    }
}

void TImportedCopies::Learn(TCandidate& candidate, bool wholeFile) {
    candidate.Read = true;
    if (!IsRegularFile(candidate.Path)) return;
    if (wholeFile) {
        struct stat st {};
        if (stat(candidate.Path.c_str(), &st) == 0) candidate.TailSize = st.st_size;
        candidate.TailStart = 0;
        return;
    }
    try {
        TFileStream copy(candidate.Path, fmOpenRead);
        TMemoryStream head;
        candidate.TailStart = ReadJpegHead(copy, head);
        candidate.TailSize = copy.Size() - candidate.TailStart;
    } catch (const std::exception&) {
        // Not a JPEG we can read: not a copy of this picture.
        candidate.TailStart = -1;
    }
}

bool TImportedCopies::HoldsTail(TCandidate& candidate, TStream& source, int64_t headEnd,
                                std::optional<size_t>& sourceHash) const {
    try {
        // A hash cut short by a stop is not kept.
        if (!sourceHash) sourceHash = HashTail(source, headEnd, stopped_);
        if (!sourceHash) return false;
        if (!candidate.Hash) {
            TFileStream copy(candidate.Path, fmOpenRead);
            candidate.Hash = HashTail(copy, candidate.TailStart, stopped_);
            if (!candidate.Hash) return false;
        }
        if (*candidate.Hash != *sourceHash) return false;
        TFileStream copy(candidate.Path, fmOpenRead);
        return SameTail(source, headEnd, copy, candidate.TailStart, stopped_);
    } catch (const std::exception&) {
        candidate.TailStart = -1;
        return false;
    }
}

std::string TImportedCopies::Find(TStream& source, int64_t headEnd, const std::string& target,
                                  bool wholeFile) {
    TTarget& known = targets_[target];
    LookFurther(known, target);
    const int64_t tail = source.Size() - headEnd;
    // Hashed only when some candidate's tail has the source's size.
    std::optional<size_t> sourceHash;
    for (TCandidate& candidate : known.Known) {
        if (stopped_ && stopped_()) return {};
        if (!candidate.Read) Learn(candidate, wholeFile);
        if (candidate.TailStart < 0 || candidate.TailSize != tail) continue;
        if (HoldsTail(candidate, source, headEnd, sourceHash)) return candidate.Path;
    }
    return {};
}

bool HasImportedCopy(TStream& source, const std::string& target, bool wholeFile) {
    int64_t headEnd = 0;
    if (!wholeFile) {
        source.SetPosition(0);
        TMemoryStream head;
        headEnd = ReadJpegHead(source, head);
    }
    TImportedCopies copies;
    return !copies.Find(source, headEnd, target, wholeFile).empty();
}

bool CopiedWhole(const std::string& item, const TImportOptions& import,
                 const std::string& fileMask) {
    return import.AllFiles && !MatchesMask(ExtractFileName(item), fileMask);
}

TImportedCheck PlanImportedCheck(TStream& source, const std::string& sourcePath,
                                 const TBatchSettings& settings, const TPlanSettings& planSettings,
                                 const TCameraTable& table, bool wholeFile, bool allFiles) {
    TImportedCheck check;
    check.WholeFile = wholeFile;
    TCopyPlan plan;
    if (!wholeFile) {
        TMemoryStream head;
        check.HeadEnd = ReadJpegHead(source, head);
        TPictureMetadata metadata;
        metadata.ReadFromHead(head);
        // With every camera file, a picture the decoder cannot check is
        // copied as it is, so compared whole.
        check.WholeFile = allFiles && metadata.HeightAfterScan();
        if (!check.WholeFile) plan = PlanCopy(metadata, sourcePath, planSettings, table);
    }
    if (check.WholeFile) {
        check.HeadEnd = 0;
        source.SetPosition(0);
        plan = PlanMediaCopy(ReadMediaInfo(source), sourcePath, planSettings, table);
    }
    // A name no copy can take raises: the batch reports it.
    CheckPlannedName(plan, sourcePath, settings.TargetFolder);
    check.Target = std::move(plan.Target);
    return check;
}

bool NoCopiesToCompareIn(const std::string& folder) {
    return ListFilesBelow(folder, false).empty() && !HasPicturesBelow(folder, "*");
}

std::vector<std::string> FindImportedItems(const TBatchSettings& settings,
                                           const TCameraTable& table,
                                           const std::vector<std::string>& items,
                                           const TImportOptions& import,
                                           const std::string& fileMask) {
    std::vector<std::string> found;
    if (NoCopiesToCompareIn(settings.TargetFolder)) return found;
    // What is learnt of each destination file holds for the whole list: a
    // burst of one second costs its length, not its square.
    TImportedCopies copies;
    const TPlanSettings planSettings = PlanSettingsOf(settings, false);
    for (const std::string& item : items) {
        const std::string source = JoinPath(settings.SourceFolder, item);
        try {
            TFileStream in(source, fmOpenRead);
            const TImportedCheck check =
                PlanImportedCheck(in, source, settings, planSettings, table,
                                  CopiedWhole(item, import, fileMask), import.AllFiles);
            if (!copies.Find(in, check.HeadEnd, check.Target, check.WholeFile).empty())
                found.push_back(item);
        } catch (const std::exception&) {
            // The batch meets it again and reports it there.
        }
    }
    return found;
}

} // namespace lumbrel

#include "tiffreader.h"

#include "platform/bytes.h"
#include "platform/exceptions.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <set>
#include <vector>

namespace lumbrel {

namespace {

constexpr TByteOrder kHostByteOrder =
    std::endian::native == std::endian::little ? boLittleEndian : boBigEndian;

template <typename T> void SwapElements(uint8_t* data, int64_t count) {
    for (int64_t i = 0; i < count; ++i) {
        uint8_t* p = data + i * static_cast<int64_t>(sizeof(T));
        std::reverse(p, p + sizeof(T));
    }
}

// Turns a value read from a block of the given order into host order.
void ToHostOrder(uint8_t* data, TTagDataType type, int64_t byteCount, TByteOrder order) {
    if (order == kHostByteOrder) return;
    if (type == dtDouble) {
        SwapElements<uint64_t>(data, byteCount / 8);
        return;
    }
    switch (TagDataTypeSize(type)) {
    case 1:
        return;
    case 2:
        SwapElements<uint16_t>(data, byteCount / 2);
        return;
    default: // 4-byte units, and both halves of the fractions
        SwapElements<uint32_t>(data, byteCount / 4);
        return;
    }
}

// Enough for every tree seen (a main directory and a few sub-directories);
// a hostile block cannot make the walk longer.
constexpr int kMaxWalkedDirectories = 16;

// A LONG-like value of one element as a number, or -1.
int64_t SingleOffset(const TTiffDirectoryEntry& entry, const TTiffInfo& info) {
    if (entry.ElementCount != 1 ||
        (entry.DataType != dtLong && entry.DataType != dtIfd && entry.DataType != dtSLong))
        return -1;
    info.Stream->SetPosition(info.Base + entry.DataOffset);
    return ReadLongWord(*info.Stream, info.ByteOrder);
}

} // namespace

TTiffInfo ReadTiffHeader(TStream& stream, int64_t* valueBudget) {
    TTiffInfo info;
    info.Stream = &stream;
    info.Base = stream.Position();
    char mark[2];
    stream.ReadBuffer(mark, 2);
    if (mark[0] == 'I' && mark[1] == 'I')
        info.ByteOrder = boLittleEndian;
    else if (mark[0] == 'M' && mark[1] == 'M')
        info.ByteOrder = boBigEndian;
    else
        throw EInvalidTiffData();
    const uint16_t magic = ReadWord(stream, info.ByteOrder);
    if (magic != 42) {
        // The number is trusted more than the mark.
        if (SwapWord(magic) != 42) throw EInvalidTiffData();
        info.ByteOrder = info.ByteOrder == boLittleEndian ? boBigEndian : boLittleEndian;
    }
    const int64_t highestOffset = stream.Size() - info.Base - 4;
    int64_t offset = ReadLongWord(stream, info.ByteOrder);
    // At most kMaxChainedDirectories: a look through a few offsets costs
    // less than a set's node each.
    std::vector<int64_t> visited;
    info.Directories.reserve(2);
    while (offset != 0 && static_cast<int>(info.Directories.size()) < kMaxChainedDirectories) {
        // A chain that comes back to a directory already read ends there.
        if (std::find(visited.begin(), visited.end(), offset) != visited.end()) break;
        visited.push_back(offset);
        // Directories past IFD1 are only walked, their values never read.
        info.ValueBudget = info.Directories.size() < 2 ? valueBudget : nullptr;
        info.Directories.push_back(LoadDirectory(info, offset));
        if (info.Directories.back().LoadErrors.Contains(leBadOffset)) break;
        uint32_t next;
        if (!TryReadLongWord(stream, info.ByteOrder, next)) break;
        if (next > highestOffset) break;
        offset = next;
    }
    info.ValueBudget = valueBudget;
    return info;
}

TTiffDirectory LoadDirectory(const TTiffInfo& info, int64_t offset, int64_t valueCorrection) {
    TTiffDirectory dir;
    LoadDirectoryInto(info, offset, valueCorrection, dir);
    return dir;
}

void LoadDirectoryInto(const TTiffInfo& info, int64_t offset, int64_t valueCorrection,
                       TTiffDirectory& dir) {
    dir.Entries.clear();
    dir.LoadErrors = {};
    dir.Offset = offset;
    TStream& stream = *info.Stream;
    const int64_t size = stream.Size();
    const int64_t start = info.Base + offset;
    if (start < 0 || start > size || size - start < 2) {
        dir.LoadErrors = {leBadOffset};
        return;
    }
    stream.SetPosition(start);
    int64_t count = ReadWord(stream, info.ByteOrder);
    const int64_t room = (size - start - 2) / 12;
    if (count > room) {
        count = room;
        dir.LoadErrors.Include(leBadCount);
    }
    dir.Entries.reserve(static_cast<size_t>(count));
    // The entries in one read (count fits in the stream), decoded in memory;
    // a memory stream's own bytes are decoded where they are.
    std::vector<uint8_t> raw;
    const uint8_t* entries;
    if (TCustomMemoryStream* memory = stream.AsMemoryStream()) {
        entries = memory->Memory() + stream.Position();
    } else {
        raw.resize(static_cast<size_t>(count) * 12);
        stream.ReadBuffer(raw.data(), static_cast<int64_t>(raw.size()));
        entries = raw.data();
    }
    const bool big = info.ByteOrder == boBigEndian;
    const auto word = [big](const uint8_t* p) { return Load16(p, big); };
    const auto longWord = [big](const uint8_t* p) { return Load32(p, big); };
    bool previousInvalid = false;
    int64_t read = 0;
    for (int64_t i = 0; i < count; ++i) {
        const uint8_t* p = entries + i * 12;
        read = i + 1;
        TTiffDirectoryEntry entry;
        entry.ID = word(p);
        entry.DataType = word(p + 2);
        entry.ElementCount = static_cast<int32_t>(longWord(p + 4));
        const int64_t dataSize = entry.DataSize();
        if (dataSize <= 4) {
            entry.DataOffset = start + 2 + i * 12 + 8 - info.Base;
        } else {
            entry.DataOffset = int64_t{static_cast<int32_t>(longWord(p + 8))} + valueCorrection;
            const int64_t at = info.Base + entry.DataOffset;
            if (at < 0 || at > size || size - at < dataSize) {
                entry.ElementCount = -1;
            } else if (info.ValueBudget) {
                if (dataSize > *info.ValueBudget)
                    entry.ElementCount = -1;
                else
                    *info.ValueBudget -= dataSize;
            }
        }
        if (entry.IsValid()) {
            previousInvalid = false;
        } else if (!previousInvalid) {
            dir.LoadErrors.Include(leBadEntry);
            previousInvalid = true;
        } else {
            // Two bad entries in a row: the rest is not a directory.
            dir.LoadErrors.Include(leBadCount);
            break;
        }
        dir.Entries.push_back(entry);
    }
    // Where a walk entry by entry would stand: the next directory's offset
    // is read from there.
    stream.SetPosition(start + 2 + read * 12);
}

const TTiffDirectoryEntry* FindEntry(const TTiffDirectory& dir, uint16_t id) {
    for (const TTiffDirectoryEntry& entry : dir.Entries)
        if (entry.ID == id && entry.IsValid()) return &entry;
    return nullptr;
}

bool NumberValue(const TTiffInfo& info, const TTiffDirectory& dir, uint16_t id, uint32_t& value,
                 int32_t index) {
    const TTiffDirectoryEntry* entry = FindEntry(dir, id);
    if (!entry || index < 0 || index >= entry->ElementCount) return false;
    const bool isShort = entry->DataType == dtShort;
    if (!isShort && entry->DataType != dtLong && entry->DataType != dtIfd) return false;
    // A valid entry's value lies within the stream: LoadDirectory saw to it.
    info.Stream->SetPosition(info.Base + entry->DataOffset + (isShort ? 2 : 4) * int64_t{index});
    if (!isShort) return TryReadLongWord(*info.Stream, info.ByteOrder, value);
    uint16_t word = 0;
    if (!TryReadWord(*info.Stream, info.ByteOrder, word)) return false;
    value = word;
    return true;
}

void LoadFromDirectory(TExifSection& section, const TTiffInfo& info, const TTiffDirectory& dir) {
    section.Clear();
    section.SetLoadErrors(dir.LoadErrors);
    TStream& stream = *info.Stream;
    // Values are copied straight from a memory stream's bytes; LoadDirectory
    // checked that each lies within them.
    TCustomMemoryStream* memory = stream.AsMemoryStream();
    size_t valueBytes = 0;
    for (const TTiffDirectoryEntry& entry : dir.Entries) {
        const int64_t size = entry.DataSize();
        if (size > 8 && size <= 1024) valueBytes += static_cast<size_t>(size);
    }
    section.ReserveTags(dir.Entries.size(), valueBytes);
    int64_t end = -1; // where the last value read ends
    for (const TTiffDirectoryEntry& entry : dir.Entries) {
        if (!entry.IsValid()) {
            section.LoadUnreadableTag(entry.ID, entry.DataOffset);
            continue;
        }
        const auto type = static_cast<TTagDataType>(entry.DataType);
        TExifTag* tag = section.LoadTag(entry.ID, type, entry.ElementCount, entry.DataOffset);
        if (entry.ElementCount > 0) {
            const int64_t at = info.Base + entry.DataOffset;
            const int64_t size = tag->DataSize();
            if (memory && at >= 0 && at <= memory->Size() && size <= memory->Size() - at) {
                std::memcpy(tag->MutableData(), memory->Memory() + at, static_cast<size_t>(size));
                end = at + size;
            } else {
                stream.SetPosition(at);
                stream.ReadBuffer(tag->MutableData(), size);
            }
            ToHostOrder(tag->MutableData(), type, size, info.ByteOrder);
        }
    }
    if (memory && end >= 0) memory->SetPosition(end);
    section.SortTags();
}

void LoadSection(TExifSection& section, const TTiffInfo& info, int64_t offset,
                 int64_t valueCorrection) {
    // The entries' room is kept on the thread for the next section (a load
    // started meanwhile, from a change handler, uses its own), unless a
    // directory made it unusually large.
    thread_local TTiffDirectory kept;
    thread_local bool keptInUse = false;
    TTiffDirectory own;
    const bool useKept = !keptInUse;
    TTiffDirectory& dir = useKept ? kept : own;
    struct TRelease {
        bool active;
        ~TRelease() {
            if (!active) return;
            keptInUse = false;
            if (kept.Entries.capacity() > 1024) kept.Entries = {};
        }
    } release{useKept};
    keptInUse = true;
    LoadDirectoryInto(info, offset, valueCorrection, dir);
    LoadFromDirectory(section, info, dir);
}

namespace {
// What a directory's entries reach: their values and a preview's bytes (where
// they are free), and the sub-directories to walk next.
template <typename TIsFree>
void TakeEntries(const TTiffDirectory& dir, const TTiffInfo& info, int64_t valueCorrection,
                 std::span<const uint16_t> subDirectoryTags, const TIsFree& isFree,
                 std::vector<TByteRange>& ranges, std::vector<int64_t>& pending) {
    const int64_t size = info.Stream->Size();
    int64_t previewStart = -1, previewLength = -1;
    for (const TTiffDirectoryEntry& entry : dir.Entries) {
        if (!entry.IsValid()) continue;
        if (entry.DataSize() > 4 && isFree(entry.DataOffset, entry.DataSize()))
            ranges.push_back({entry.DataOffset, entry.DataOffset + entry.DataSize()});
        const int64_t value = SingleOffset(entry, info);
        if (value < 0) continue;
        if (entry.ID == kPreviewStartTagID) previewStart = value + valueCorrection;
        if (entry.ID == kPreviewLengthTagID) previewLength = value;
        if (entry.DataType == dtIfd || std::find(subDirectoryTags.begin(), subDirectoryTags.end(),
                                                 entry.ID) != subDirectoryTags.end())
            pending.push_back(value + valueCorrection);
    }
    if (previewStart >= 0 && previewLength > 0 && info.Base + previewStart >= 0 &&
        previewStart + previewLength <= size - info.Base && isFree(previewStart, previewLength))
        ranges.push_back({previewStart, previewStart + previewLength});
}
} // namespace

bool WalkDirectoryTree(const TTiffInfo& info, int64_t offset, int64_t valueCorrection,
                       std::span<const uint16_t> subDirectoryTags,
                       std::span<const TByteRange> blockOwn, std::vector<TByteRange>& ranges,
                       std::vector<int64_t>* pastEnd) {
    const int64_t size = info.Stream->Size();
    // Whether [from, from + length) (relative to info.Base) is free of the
    // block's own structures. A reference into them is a stale or foreign
    // offset, not part of the tree.
    const auto isFree = [&](int64_t from, int64_t length) {
        const TByteRange range{info.Base + from, info.Base + from + length};
        return std::none_of(blockOwn.begin(), blockOwn.end(),
                            [&](const TByteRange& own) { return own.Overlaps(range); });
    };
    const size_t firstRange = ranges.size();
    std::vector<int64_t> pending{offset};
    std::set<int64_t> visited;
    while (!pending.empty() && static_cast<int>(visited.size()) < kMaxWalkedDirectories) {
        const int64_t at = pending.back();
        pending.pop_back();
        if (!visited.insert(at).second) continue;
        const bool first = visited.size() == 1;
        if (!first && info.Base + at >= size) {
            if (pastEnd) pastEnd->push_back(at);
            continue;
        }
        const TTiffDirectory dir = LoadDirectory(info, at, valueCorrection);
        // The entries and the link to the next directory.
        const int64_t dirEnd =
            std::min(at + 2 + 12 * static_cast<int64_t>(dir.Entries.size()) + 4, size - info.Base);
        // The first directory must hold entries (bytes that are no
        // directory often read as an empty one); a sub-directory without
        // entries still occupies its count and its link, which a writer
        // must not take for free room.
        if (!dir.LoadErrors.Empty() || (first && dir.Entries.empty()) || !isFree(at, dirEnd - at)) {
            if (first) return false;
            continue;
        }
        ranges.push_back({at, dirEnd});
        TakeEntries(dir, info, valueCorrection, subDirectoryTags, isFree, ranges, pending);
    }
    if (ranges.size() > firstRange) return true;
    if (pastEnd) pastEnd->clear();
    return false;
}

} // namespace lumbrel

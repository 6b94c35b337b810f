// Reading TIFF tag directories: the header with its chain of directories,
// single directories with their entries, and filling a section from one.
// Every offset and count comes from the file and is checked against the bytes
// present before anything is read or allocated.
#pragma once

#include "byteorder.h"
#include "exiftags.h"
#include "tagids.h"
#include "tagtypes.h"

#include <cstdint>
#include <span>
#include <vector>

namespace lumbrel {

// Where a preview image starts and how long it is, in a maker's own
// directory: the numbers IFD1 gives its thumbnail, reused.
inline constexpr uint16_t kPreviewStartTagID = kThumbnailOffsetTagID;
inline constexpr uint16_t kPreviewLengthTagID = kThumbnailLengthTagID;

// Bytes [Start, End) of a stream.
struct TByteRange {
    int64_t Start = 0;
    int64_t End = 0;
    bool Overlaps(const TByteRange& other) const { return Start < other.End && other.Start < End; }
};

struct TTiffDirectoryEntry {
    // Position of the value relative to the block's Base; for a value of at
    // most 4 bytes, the position of the entry's own value field.
    int64_t DataOffset = 0;
    uint16_t ID = 0;
    uint16_t DataType = 0; // as stored
    // -1 marks an entry whose value lies outside the data.
    int32_t ElementCount = 0;

    bool IsValid() const { return ElementCount >= 0 && IsValidTagDataType(DataType); }
    int64_t DataSize() const {
        return IsValid() ? TagDataSize(static_cast<TTagDataType>(DataType), ElementCount) : 0;
    }
};

struct TTiffDirectory {
    std::vector<TTiffDirectoryEntry> Entries;
    TLoadErrors LoadErrors;
    // Where the directory was looked for, relative to Base.
    int64_t Offset = 0;
};

struct TTiffInfo {
    TStream* Stream = nullptr;
    // Stream position that every offset of the block counts from.
    int64_t Base = 0;
    TByteOrder ByteOrder = boLittleEndian;
    // The chain that starts at IFD0, in order.
    std::vector<TTiffDirectory> Directories;
    // Value bytes the directories read with this info may still take, or
    // nullptr for no limit. Entries may overlap, so a block can name far
    // more value bytes than it holds; an entry whose value would go past
    // the budget is a bad entry.
    int64_t* ValueBudget = nullptr;
};

// Value bytes one block may give its directories (the maker note's
// included), as a multiple of the block's size: real blocks name each byte
// once, twice for a maker note's values.
constexpr int64_t kValueBudgetPerBlockByte = 4;

// A chain longer than this is cut: only its first two directories are ever
// used, and a hostile block could otherwise chain thousands of overlapping
// directories.
constexpr int kMaxChainedDirectories = 64;

// Reads the 8-byte header at the stream's position and walks the IFD0 chain.
// A bad byte-order mark or magic number raises EInvalidTiffData; fewer than
// 8 bytes raise EReadError. With a budget, IFD0 and IFD1 (the directories
// that are loaded) are charged to it, and the info keeps it for the rest.
TTiffInfo ReadTiffHeader(TStream& stream, int64_t* valueBudget = nullptr);

// The directory at offset (relative to info.Base). Out-of-line value offsets
// get valueCorrection added. Leaves the stream after the last entry read.
TTiffDirectory LoadDirectory(const TTiffInfo& info, int64_t offset, int64_t valueCorrection = 0);
// The same into dir, whose room is reused.
void LoadDirectoryInto(const TTiffInfo& info, int64_t offset, int64_t valueCorrection,
                       TTiffDirectory& dir);

// The directory's first valid entry of that tag, or nullptr.
const TTiffDirectoryEntry* FindEntry(const TTiffDirectory& dir, uint16_t id);
// The index-th element of an entry's SHORT, LONG or IFD value, read from
// info's stream; false when the entry is absent, of another type or holds
// fewer elements.
bool NumberValue(const TTiffInfo& info, const TTiffDirectory& dir, uint16_t id, uint32_t& value,
                 int32_t index = 0);

// Replaces the section's tags by the directory's entries, values converted
// to host order, sorted by ID (duplicates kept).
void LoadFromDirectory(TExifSection& section, const TTiffInfo& info, const TTiffDirectory& dir);
// LoadDirectory followed by LoadFromDirectory.
void LoadSection(TExifSection& section, const TTiffInfo& info, int64_t offset,
                 int64_t valueCorrection = 0);

// Where the directory at offset (relative to info.Base) and the
// sub-directories it names (IFD-typed entries, and subDirectoryTags given as
// LONG offsets) lie, relative to info.Base, appended to ranges: each
// directory with its link, every out-of-line value, and a preview image
// range (0x0201/0x0202). Only directories that read cleanly count, and only
// bytes inside the stream; what overlaps blockOwn (stream ranges) is left
// out. A sub-directory named at or past the stream's end goes, relative to
// info.Base, to pastEnd when given: nothing is there to read. False, with
// nothing appended, when the first directory does not read cleanly or holds
// no entry. The walk is bounded.
bool WalkDirectoryTree(const TTiffInfo& info, int64_t offset, int64_t valueCorrection,
                       std::span<const uint16_t> subDirectoryTags,
                       std::span<const TByteRange> blockOwn, std::vector<TByteRange>& ranges,
                       std::vector<int64_t>* pastEnd = nullptr);

} // namespace lumbrel

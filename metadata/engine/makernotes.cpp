#include "makernotes.h"

#include "platform/exceptions.h"
#include "tagids.h"
#include "tiffreader.h"

#include <algorithm>
#include <cstring>
#include <set>
#include <string>
#include <vector>

namespace lumbrel {

namespace {

// An ASCII value of the container's IFD0, reached through the maker note
// tag's section.
std::string MainString(const TExifTag& tag, uint16_t id) {
    const TExifSection* section = tag.Section();
    TExifSectionOwner* owner = section ? section->Owner() : nullptr;
    const TExifSection* main = owner ? owner->Sections(scMain) : nullptr;
    return main ? main->GetStringValue(id) : std::string();
}

// More than minCount elements, beginning with the signature.
bool StartsWith(const TExifTag& tag, int minCount, std::string_view signature) {
    return tag.ElementCount() > minCount &&
           tag.DataSize() >= static_cast<int64_t>(signature.size()) &&
           std::memcmp(tag.Data(), signature.data(), signature.size()) == 0;
}

constexpr TByteOrder Flipped(TByteOrder order) {
    return order == boLittleEndian ? boBigEndian : boLittleEndian;
}

// Where a note's offsets count from, relative to the note's first byte, and
// what is added to its out-of-line value offsets.
struct TOffsetBasis {
    int64_t Base = 0;
    int64_t Correction = 0;
};

TOffsetBasis BasisOf(const TExifTag& tag, const TExifSection& exif, TMakerNoteOffsets offsets,
                     int headerSize) {
    switch (offsets) {
    case moTiffHeader:
        return {-tag.FileDataOffset(), exif.GetLongValue(kOffsetSchemaTagID, 0).AsInt64()};
    case moMakerNote:
        return {0, exif.GetLongValue(kOffsetSchemaTagID, 0).AsInt64()};
    case moEmbeddedHeader:
        return {headerSize, -8};
    }
    return {};
}

// Enough for every note seen (a main directory and a few sub-directories);
// a hostile note cannot make the walk longer.
constexpr int kMaxWalkedDirectories = 16;
// Maker-note tags (the maker's own numbers, so not in kTagTable): where a
// note's preview image starts and how long it is.
constexpr uint16_t kPreviewStartTagID = 0x0201;
constexpr uint16_t kPreviewLengthTagID = 0x0202;

// A LONG-like value of one element as a number, or -1.
int64_t SingleOffset(const TTiffDirectoryEntry& entry, const TTiffInfo& info) {
    if (entry.ElementCount != 1 ||
        (entry.DataType != dtLong && entry.DataType != dtIfd && entry.DataType != dtSLong))
        return -1;
    info.Stream->SetPosition(info.Base + entry.DataOffset);
    return ReadLongWord(*info.Stream, info.ByteOrder);
}

// The end, relative to info.Base, of everything the directory at offset and
// its sub-directories reach; -1 when the first directory does not read
// cleanly. Only bytes inside the stream count (the reader checked them).
int64_t WalkedReach(const TTiffInfo& info, int64_t offset, int64_t correction,
                    std::span<const uint16_t> subDirectoryTags,
                    std::span<const TByteRange> blockOwn) {
    const int64_t size = info.Stream->Size();
    // Whether [from, from + length) (relative to info.Base) is free of the
    // block's own structures. A reference into them is a stale or foreign
    // offset, not part of the note; ignoring it also keeps a rewritten
    // copy, whose own structures follow the note, reaching as far again.
    const auto isFree = [&](int64_t from, int64_t length) {
        const TByteRange range{info.Base + from, info.Base + from + length};
        return std::none_of(blockOwn.begin(), blockOwn.end(),
                            [&](const TByteRange& own) { return own.Overlaps(range); });
    };
    int64_t reach = -1;
    std::vector<int64_t> pending{offset};
    std::set<int64_t> visited;
    while (!pending.empty() && static_cast<int>(visited.size()) < kMaxWalkedDirectories) {
        const int64_t at = pending.back();
        pending.pop_back();
        if (!visited.insert(at).second) continue;
        const TTiffDirectory dir = LoadDirectory(info, at, correction);
        const bool first = visited.size() == 1;
        // The entries and the link to the next directory.
        const int64_t dirEnd =
            std::min(at + 2 + 12 * static_cast<int64_t>(dir.Entries.size()) + 4, size - info.Base);
        // Only directories that read cleanly count. The note's own directory
        // must hold entries (bytes that are no note often read as an empty
        // one); a sub-directory without entries still occupies its count
        // and its link, which the writer must not take for free room.
        if (!dir.LoadErrors.Empty() || (first && dir.Entries.empty()) || !isFree(at, dirEnd - at)) {
            if (first) return -1;
            continue;
        }
        reach = std::max(reach, dirEnd);
        int64_t previewStart = -1, previewLength = -1;
        for (const TTiffDirectoryEntry& entry : dir.Entries) {
            const int64_t valueSize = std::max<int64_t>(entry.DataSize(), 4);
            if (!entry.IsValid() || !isFree(entry.DataOffset, valueSize)) continue;
            reach = std::max(reach, entry.DataOffset + valueSize);
            const int64_t value = SingleOffset(entry, info);
            if (value < 0) continue;
            if (entry.ID == kPreviewStartTagID) previewStart = value + correction;
            if (entry.ID == kPreviewLengthTagID) previewLength = value;
            if (entry.DataType == dtIfd ||
                std::find(subDirectoryTags.begin(), subDirectoryTags.end(), entry.ID) !=
                    subDirectoryTags.end())
                pending.push_back(value + correction);
        }
        if (previewStart >= 0 && previewLength > 0 && info.Base + previewStart >= 0 &&
            previewStart + previewLength <= size - info.Base && isFree(previewStart, previewLength))
            reach = std::max(reach, previewStart + previewLength);
    }
    return reach;
}

} // namespace

void TExifMakerNote::GetDirectoryInfo(const TExifTag&, TByteOrder&, TMakerNoteOffsets&) {}

void TExifMakerNote::Load(TExifSection& tags, const TExifSection& exif, TByteOrder containerOrder,
                          int64_t valueBudget, bool (*recognizes)(const TExifTag&, int&)) {
    tags_ = &tags;
    if (!recognizes) return;
    const TExifTag* tag = exif.Find(kMakerNoteTagID);
    int headerSize = 0;
    if (!tag || !recognizes(*tag, headerSize)) throw EInvalidMakerNoteFormat();

    TMakerNoteOffsets offsets = moTiffHeader;
    TByteOrder order = containerOrder;
    GetDirectoryInfo(*tag, order, offsets);

    const TOffsetBasis basis = BasisOf(*tag, exif, offsets, headerSize);
    const int64_t base = basis.Base;
    const int64_t correction = basis.Correction;

    // The tag's own bytes, read in place.
    TUserMemoryStream stream(tag->Data(), tag->DataSize());
    TTiffInfo info;
    info.Stream = &stream;
    info.Base = base;
    info.ByteOrder = order;
    const int64_t directoryOffset = headerSize - base;
    // Each try replaces the last one's tags, so each gets the whole budget.
    if (valueBudget < 0) valueBudget = kValueBudgetPerBlockByte * tag->DataSize();
    int64_t budget = valueBudget;
    info.ValueBudget = &budget;
    LoadSection(tags, info, directoryOffset, correction);

    const TLoadErrors errors = tags.LoadErrors();
    if (tags.Count() == 0 ||
        (!errors.Empty() && !errors.Contains(leBadOffset) && tags.Count() < 3)) {
        info.ByteOrder = order = Flipped(order);
        budget = valueBudget;
        LoadSection(tags, info, directoryOffset, correction);
        if (!tags.LoadErrors().Empty()) tags.Clear();
        if (tags.Count() == 0) tags.SetLoadErrors({leBadOffset});
    }
    endianness_ = order;
    dataOffsets_ = offsets;
    headerSize_ = headerSize;
}

int64_t TExifMakerNote::Extent(const TExifTag& tag, const TExifSection& exif, TStream& block,
                               int64_t tiffBase, std::span<const TByteRange> blockOwn) const {
    const int64_t own = tag.DataSize();
    if (headerSize_ < 0 || tag.FileDataOffset() <= 0) return own;
    const TOffsetBasis basis = BasisOf(tag, exif, dataOffsets_, headerSize_);
    // The parse in place may have settled on the other order when values
    // lay past the count: take the order in which the block reads cleanly.
    for (TByteOrder order : {endianness_, Flipped(endianness_)}) {
        TTiffInfo info;
        info.Stream = &block;
        // Positions relative to the note's first byte.
        info.Base = tiffBase + tag.FileDataOffset() + basis.Base;
        info.ByteOrder = order;
        const int64_t reach = WalkedReach(info, headerSize_ - basis.Base, basis.Correction,
                                          subDirectoryTags_, blockOwn);
        if (reach >= 0) return std::max(own, reach + basis.Base);
    }
    return own;
}

bool THeaderlessMakerNote::Recognizes(const TExifTag&, int& headerSize) {
    headerSize = 0;
    return true;
}

bool TCanonMakerNote::Recognizes(const TExifTag& tag, int& headerSize) {
    headerSize = 0;
    return MainString(tag, kMakeTagID) == "Canon";
}

bool TNikonType2MakerNote::Recognizes(const TExifTag& tag, int& headerSize) {
    headerSize = 0;
    return MainString(tag, kMakeTagID).starts_with("NIKON");
}

bool TPanasonicMakerNote::Recognizes(const TExifTag& tag, int& headerSize) {
    headerSize = 12;
    return StartsWith(tag, 12, std::string_view("Panasonic\0\0\0", 12));
}

bool TNikonType1MakerNote::Recognizes(const TExifTag& tag, int& headerSize) {
    headerSize = 8;
    return StartsWith(tag, 8, std::string_view("Nikon\0\x01\0", 8));
}

bool TNikonType3MakerNote::Recognizes(const TExifTag& tag, int& headerSize) {
    headerSize = 18;
    return StartsWith(tag, 18, std::string_view("Nikon\0\x02", 7));
}

void TNikonType3MakerNote::GetDirectoryInfo(const TExifTag& tag, TByteOrder& order,
                                            TMakerNoteOffsets& offsets) {
    // Recognizes made sure of more than 18 bytes.
    order = tag.Data()[10] == 'M' && tag.Data()[11] == 'M' ? boBigEndian : boLittleEndian;
    offsets = moEmbeddedHeader;
}

bool TSonyMakerNote::Recognizes(const TExifTag& tag, int& headerSize) {
    headerSize = 12;
    return StartsWith(tag, 12, "SONY DSC");
}

void TSonyMakerNote::GetDirectoryInfo(const TExifTag& tag, TByteOrder&,
                                      TMakerNoteOffsets& offsets) {
    // One model counts its value offsets from the maker note itself.
    offsets = MainString(tag, kModelTagID) == "DSLR-A100" ? moMakerNote : moTiffHeader;
}

TMakerNoteType ClassifyMakerNote(const TExifTag& makerNoteTag) {
    if (makerNoteTag.DataType() == dtUndefined && makerNoteTag.ElementCount() > 1) {
        for (auto it = std::rbegin(kMakerNoteTypes); it != std::rend(kMakerNoteTypes); ++it) {
            int headerSize = 0;
            if ((*it)->Recognizes(makerNoteTag, headerSize)) return *it;
        }
    }
    return &MakerNoteClassOf<THeaderlessMakerNote>;
}

} // namespace lumbrel

/*
 * Works out which camera maker's format a maker note has, parses its directory into a section and
 * measures how far the note reaches into the surrounding Exif block. ClassifyMakerNote picks a
 * kind by asking the Recognizes functions. Load asks the chosen kind again, lets GetDirectoryInfo
 * adjust byte order and offset basis, and reads the directory from the tag's own bytes. It then
 * keeps the order, basis and header size, from which Extent later repeats the walk over the whole
 * block.
 */
#include "makernotes.h"

#include "platform/exceptions.h"
#include "tagids.h"
#include "tiffreader.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

namespace lumbrel {

namespace {

// An ASCII value of the container's IFD0, reached through the maker note
// tag's section.
std::string MainString(const TExifTag& tag, uint16_t id) {
    // A missing section, owner or main section gives an empty string, so the make and model
    // comparisons simply fail.
    const TExifSection* section = tag.Section();
    TExifSectionOwner* owner = section ? section->Owner() : nullptr;
    const TExifSection* main = owner ? owner->Sections(scMain) : nullptr;
    return main ? main->GetStringValue(id) : std::string();
}

// More than minCount elements, beginning with the signature.
bool StartsWith(const TExifTag& tag, int minCount, std::string_view signature) {
    // The count must exceed minCount, so a note that is all header and no directory is refused.
    // The size check keeps memcmp inside the value.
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

// Positions count from the note's first byte. With a note 1000 bytes after the TIFF header,
// moTiffHeader gives base -1000, so a value offset of 1100 lands on byte 100 of the note. With an
// 18-byte embedded header, base 18 and correction -8 make value offsets count from byte 10.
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

} // namespace

void TExifMakerNote::GetDirectoryInfo(const TExifTag&, TByteOrder&, TMakerNoteOffsets&) {}

void TExifMakerNote::Load(TExifSection& tags, const TExifSection& exif, TByteOrder containerOrder,
                          int64_t valueBudget, bool (*recognizes)(const TExifTag&, int&)) {
    // Set before the early return, so Tags() also works for the kind that has no Recognizes.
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
    // Cancels the base again, so the directory is read at byte headerSize whatever the offsets
    // count from.
    const int64_t directoryOffset = headerSize - base;
    // Each try replaces the last one's tags, so each gets the whole budget.
    if (valueBudget < 0) valueBudget = kValueBudgetPerBlockByte * tag->DataSize();
    int64_t budget = valueBudget;
    info.ValueBudget = &budget;
    LoadSection(tags, info, directoryOffset, correction);

    const TLoadErrors errors = tags.LoadErrors();
    // An empty result, or one or two tags with errors, suggests the wrong byte order. Three tags
    // are enough to keep the first reading, and so is a single tag when leBadOffset is among the
    // errors.
    if (tags.Count() == 0 ||
        (!errors.Empty() && !errors.Contains(leBadOffset) && tags.Count() < 3)) {
        info.ByteOrder = order = Flipped(order);
        budget = valueBudget;
        LoadSection(tags, info, directoryOffset, correction);
        // The second try is held to a stricter rule: any error discards its tags. The first try's
        // tags are already gone, so the section then ends up empty with leBadOffset as its error.
        if (!tags.LoadErrors().Empty()) tags.Clear();
        if (tags.Count() == 0) tags.SetLoadErrors({leBadOffset});
    }
    endianness_ = order;
    dataOffsets_ = offsets;
    headerSize_ = headerSize;
}

int64_t TExifMakerNote::Extent(const TExifTag& tag, const TExifSection& exif, TStream& block,
                               int64_t tiffBase, std::span<const TByteRange> blockOwn,
                               std::vector<int64_t>& absent) const {
    const int64_t own = tag.DataSize();
    // Without a parsed directory or a known place in the block there is nothing to walk, so the
    // tag's own size stands.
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
        // Fresh for each order, so a failed walk leaves nothing behind in the result or in absent.
        std::vector<TByteRange> ranges;
        std::vector<int64_t> pastEnd;
        if (!WalkDirectoryTree(info, headerSize_ - basis.Base, basis.Correction, subDirectoryTags_,
                               blockOwn, ranges, &pastEnd))
            continue;
        int64_t reach = 0;
        for (const TByteRange& range : ranges)
            reach = std::max(reach, range.End);
        // Turns positions relative to the walk's base into offsets from the TIFF header.
        for (const int64_t at : pastEnd)
            absent.push_back(tag.FileDataOffset() + basis.Base + at);
        // Range ends count from the walk's base. For a note at offset 1000 with moTiffHeader, a
        // furthest end of 5000 means 4000 bytes from the note's start. The result never drops
        // below the tag's size.
        return std::max(own, reach + basis.Base);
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
    // The explicit length keeps the zero bytes, at the first of which a plain literal would end.
    return StartsWith(tag, 12, std::string_view("Panasonic\0\0\0", 12));
}

bool TNikonType1MakerNote::Recognizes(const TExifTag& tag, int& headerSize) {
    headerSize = 8;
    return StartsWith(tag, 8, std::string_view("Nikon\0\x01\0", 8));
}

bool TNikonType3MakerNote::Recognizes(const TExifTag& tag, int& headerSize) {
    headerSize = 18;
    return StartsWith(tag, 18, kNikonType3Signature);
}

void TNikonType3MakerNote::GetDirectoryInfo(const TExifTag& tag, TByteOrder& order,
                                            TMakerNoteOffsets& offsets) {
    // Recognizes made sure of more than 18 bytes.
    order = tag.Data()[10] == 'M' && tag.Data()[11] == 'M' ? boBigEndian : boLittleEndian;
    offsets = moEmbeddedHeader;
}

bool TOlympusMakerNote::Recognizes(const TExifTag& tag, int& headerSize) {
    // The names seen in front of this format, each 6 bytes with its zero.
    static constexpr std::string_view kSignatures[] = {std::string_view("OLYMP\0", 6),
                                                       std::string_view("EPSON\0", 6),
                                                       std::string_view("SANYO\0", 6)};
    headerSize = 8;
    return std::any_of(std::begin(kSignatures), std::end(kSignatures),
                       [&](std::string_view signature) { return StartsWith(tag, 8, signature); });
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
        // Going backwards tries the signature kinds before the two that look only at the camera
        // make. Otherwise a note with Nikon's own header from a NIKON camera would match
        // TNikonType2MakerNote and be read from byte 0.
        for (auto it = std::rbegin(kMakerNoteTypes); it != std::rend(kMakerNoteTypes); ++it) {
            int headerSize = 0;
            if ((*it)->Recognizes(makerNoteTag, headerSize)) return *it;
        }
    }
    return &MakerNoteClassOf<THeaderlessMakerNote>;
}

} // namespace lumbrel

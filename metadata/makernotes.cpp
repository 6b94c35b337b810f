/*
 * Recognizes a camera's maker note and reads its directory into a tag section. ClassifyMakerNote
 * asks the classes in turn through Recognizes, which judges by leading bytes or by the camera make
 * and reports the header length. Load asks again, lets GetDirectoryInfo adjust byte order and
 * offset origin, then hands LoadSection a stream over the tag's own bytes. A poor first result
 * brings one more try in the opposite byte order.
 */
#include "metadata/makernotes.h"

#include "metadata/tiffreader.h"
#include "platform/exceptions.h"

#include <cstring>
#include <string>

namespace lumbrel {

namespace {

constexpr uint16_t kMakeTagID = 271;
constexpr uint16_t kModelTagID = 272;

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
    // The count must exceed the header, so something follows it; the size test keeps memcmp inside
    // the value.
    return tag.ElementCount() > minCount &&
           tag.DataSize() >= static_cast<int64_t>(signature.size()) &&
           std::memcmp(tag.Data(), signature.data(), signature.size()) == 0;
}

constexpr TByteOrder Flipped(TByteOrder order) {
    return order == boLittleEndian ? boBigEndian : boLittleEndian;
}

} // namespace

// Leaving both arguments alone keeps what Load put in them: the container's byte order and offsets
// from the TIFF header.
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

    int64_t base = 0;
    int64_t correction = 0;
    switch (offsets) {
    case moTiffHeader:
        // Base is where offset zero falls in the note's stream. A note at 900 with a 12-byte
        // header gets base -900 and directoryOffset 912, so the directory is read at byte 12.
        base = -tag->FileDataOffset();
        break;
    case moMakerNote:
        base = 0;
        break;
    case moEmbeddedHeader:
        base = headerSize;
        // For the 18-byte Nikon header, 18 - 8 = 10 is where the embedded byte-order mark stands,
        // from which its offsets count.
        correction = -8;
        break;
    }
    // SaveToStream subtracts this same shift when it moves the note back, then zeroes the tag; an
    // absent tag counts as 0.
    if (offsets != moEmbeddedHeader)
        correction = exif.GetLongValue(kOffsetSchemaTagID, 0).AsInt64();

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
    // No tags at all, or fewer than 3 along with errors that do not include leBadOffset, is taken
    // as a sign of the wrong byte order. Three tags with such errors are kept.
    if (tags.Count() == 0 ||
        (!errors.Empty() && !errors.Contains(leBadOffset) && tags.Count() < 3)) {
        info.ByteOrder = order = Flipped(order);
        budget = valueBudget;
        LoadSection(tags, info, directoryOffset, correction);
        // The second try is held to a stricter rule: a single error discards all its tags, and an
        // empty section is marked leBadOffset.
        if (!tags.LoadErrors().Empty()) tags.Clear();
        if (tags.Count() == 0) tags.SetLoadErrors({leBadOffset});
    }
    endianness_ = order;
    dataOffsets_ = offsets;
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
    // The explicit length keeps the zeros in the comparison, where a plain literal would end at
    // the first: 9 letters and 3 zeros make 12.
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
        // Walks from the end of the table, so a later entry wins when two recognize the same note.
        for (auto it = std::rbegin(kMakerNoteTypes); it != std::rend(kMakerNoteTypes); ++it) {
            int headerSize = 0;
            if ((*it)->Recognizes(makerNoteTag, headerSize)) return *it;
        }
    }
    return &MakerNoteClassOf<THeaderlessMakerNote>;
}

} // namespace lumbrel

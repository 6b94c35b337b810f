// Maker notes: the camera maker's own directory inside tag 37500 of the Exif
// directory. A load only classifies the tag; the directory is parsed into the
// container's maker note section on first use, reading the tag's bytes in
// place (they are never copied or changed, so the writer can put them back
// exactly as they were).
#pragma once

#include "byteorder.h"
#include "exiftags.h"
#include "tiffreader.h"

#include <cstdint>
#include <memory>
#include <span>
#include <string_view>
#include <vector>

namespace lumbrel {

// Nikon's sub-directories: its preview image's and its scan data's.
inline constexpr uint16_t kNikonPreviewIfdTagID = 0x0011;
inline constexpr uint16_t kNikonScanIfdTagID = 0x0e10;
// Pentax's (and Casio's second format's) preview image: length and start.
inline constexpr uint16_t kPentaxPreviewLengthTagID = 0x0003;
inline constexpr uint16_t kPentaxPreviewStartTagID = 0x0004;
// Nikon's third format: the note starts so, a TIFF header of its own at 10.
inline constexpr std::string_view kNikonType3Signature{"Nikon\0\x02", 7};

// Where the value offsets of a maker note's directory count from.
enum TMakerNoteOffsets : uint8_t {
    moTiffHeader = 0,     // the main block's TIFF header, as for ordinary tags
    moMakerNote = 1,      // the first byte of the maker note's value
    moEmbeddedHeader = 2, // a TIFF header inside the maker note, 8 bytes before its directory
};

class TExifMakerNote;

// A maker note class: what the registry and the container hold for a kind.
struct TMakerNoteClass {
    std::string_view Name;
    // Whether the tag's value has this format, and how many bytes precede
    // the directory; nullptr for the kind that recognises nothing.
    bool (*Recognizes)(const TExifTag& makerNoteTag, int& headerSize);
    // A new object of this class over the maker note section, its directory
    // parsed from the maker note tag of exif, taking at most valueBudget
    // value bytes (negative: what the block's own budget would give a note
    // of that size). Raises EInvalidMakerNoteFormat when the tag is gone or
    // no longer has this format.
    std::unique_ptr<TExifMakerNote> (*Create)(TExifSection& tags, const TExifSection& exif,
                                              TByteOrder containerOrder, int64_t valueBudget);
};
using TMakerNoteType = const TMakerNoteClass*;

class TExifMakerNote {
public:
    virtual ~TExifMakerNote() = default;
    TExifMakerNote(const TExifMakerNote&) = delete;
    TExifMakerNote& operator=(const TExifMakerNote&) = delete;

    TMakerNoteOffsets DataOffsets() const { return dataOffsets_; }
    // The byte order the directory was finally read in.
    TByteOrder Endianness() const { return endianness_; }
    // The container's maker note section, filled here, not owned.
    TExifSection* Tags() const { return tags_; }

    // How many bytes, from the first byte of the maker note tag's value, the
    // note's own structure reaches in the Exif block it was loaded from
    // (block: the block's stream, tiffBase: its TIFF header's position): its
    // directories with their links, every value, the sub-directories they
    // name and a preview image range (0x0201/0x0202). Some cameras put
    // values and sub-directories past the tag's count; those bytes belong to
    // the note. The walk is bounded; a note that does not read cleanly from
    // the block reaches no further than its count, and what overlaps the
    // block's own structures (blockOwn: stream ranges of its directories and
    // thumbnail) is not the note's. The sub-directories it names past the
    // block's end (a block cut short by an editor) go to absent, as offsets
    // from the TIFF header.
    int64_t Extent(const TExifTag& makerNoteTag, const TExifSection& exif, TStream& block,
                   int64_t tiffBase, std::span<const TByteRange> blockOwn,
                   std::vector<int64_t>& absent) const;

protected:
    TExifMakerNote() = default;
    // Lets a kind change the byte order and the offset basis before the
    // directory is read.
    virtual void GetDirectoryInfo(const TExifTag& makerNoteTag, TByteOrder& order,
                                  TMakerNoteOffsets& offsets);

private:
    template <class T>
    friend std::unique_ptr<TExifMakerNote> CreateMakerNote(TExifSection&, const TExifSection&,
                                                           TByteOrder, int64_t);
    void Load(TExifSection& tags, const TExifSection& exif, TByteOrder containerOrder,
              int64_t valueBudget, bool (*recognizes)(const TExifTag&, int&));

    TMakerNoteOffsets dataOffsets_ = moTiffHeader;
    TByteOrder endianness_ = boLittleEndian;
    TExifSection* tags_ = nullptr;
    // Bytes before the directory; -1 for a kind that parses nothing.
    int headerSize_ = -1;
    // Tags naming a sub-directory in this kind's notes, besides IFD-typed ones.
    std::span<const uint16_t> subDirectoryTags_;
};

template <class T>
std::unique_ptr<TExifMakerNote> CreateMakerNote(TExifSection& tags, const TExifSection& exif,
                                                TByteOrder containerOrder, int64_t valueBudget) {
    std::unique_ptr<TExifMakerNote> note(new T);
    if constexpr (requires { T::SubDirectoryTags; }) note->subDirectoryTags_ = T::SubDirectoryTags;
    note->Load(tags, exif, containerOrder, valueBudget, T::Recognizes);
    return note;
}

// No maker note to parse: nothing is read.
class TUnrecognizedMakerNote : public TExifMakerNote {
public:
    static constexpr std::string_view ClassName = "TUnrecognizedMakerNote";
    static constexpr auto Recognizes = nullptr;
};

// A directory right at the start of the value, in the container's order,
// value offsets counted from the main TIFF header.
class THeaderlessMakerNote : public TExifMakerNote {
public:
    static constexpr std::string_view ClassName = "THeaderlessMakerNote";
    static bool Recognizes(const TExifTag& tag, int& headerSize);
};

// CameraMake "Canon".
class TCanonMakerNote : public THeaderlessMakerNote {
public:
    static constexpr std::string_view ClassName = "TCanonMakerNote";
    static bool Recognizes(const TExifTag& tag, int& headerSize);
};

// CameraMake beginning with "NIKON".
class TNikonType2MakerNote : public THeaderlessMakerNote {
public:
    static constexpr std::string_view ClassName = "TNikonType2MakerNote";
    // PreviewIFD and NikonScanIFD, as in the later format.
    static constexpr uint16_t SubDirectoryTags[] = {kNikonPreviewIfdTagID, kNikonScanIfdTagID};
    static bool Recognizes(const TExifTag& tag, int& headerSize);
};

// "Panasonic" and three zero bytes, then the directory.
class TPanasonicMakerNote : public TExifMakerNote {
public:
    static constexpr std::string_view ClassName = "TPanasonicMakerNote";
    static bool Recognizes(const TExifTag& tag, int& headerSize);
};

// "Nikon" 00 01 00, then the directory.
class TNikonType1MakerNote : public TExifMakerNote {
public:
    static constexpr std::string_view ClassName = "TNikonType1MakerNote";
    static bool Recognizes(const TExifTag& tag, int& headerSize);
};

// "Nikon" 00 02, then at byte 10 a TIFF header of its own whose directory
// starts at byte 18.
class TNikonType3MakerNote : public TExifMakerNote {
public:
    static constexpr std::string_view ClassName = "TNikonType3MakerNote";
    // PreviewIFD and NikonScanIFD, often stored as plain LONG offsets.
    static constexpr uint16_t SubDirectoryTags[] = {kNikonPreviewIfdTagID, kNikonScanIfdTagID};
    static bool Recognizes(const TExifTag& tag, int& headerSize);

protected:
    void GetDirectoryInfo(const TExifTag& makerNoteTag, TByteOrder& order,
                          TMakerNoteOffsets& offsets) override;
};

// The older Olympus format, also written by cameras Olympus made for other
// brands: a maker's name padded to 5 letters, a zero byte and a 2-byte
// version, then the directory at byte 8 in the container's order, its value
// offsets counted from the main TIFF header (most of the values often lie
// past the tag's count).
class TOlympusMakerNote : public TExifMakerNote {
public:
    static constexpr std::string_view ClassName = "TOlympusMakerNote";
    static bool Recognizes(const TExifTag& tag, int& headerSize);
};

// "SONY DSC", then the directory at byte 12.
class TSonyMakerNote : public TExifMakerNote {
public:
    static constexpr std::string_view ClassName = "TSonyMakerNote";
    static bool Recognizes(const TExifTag& tag, int& headerSize);

protected:
    void GetDirectoryInfo(const TExifTag& makerNoteTag, TByteOrder& order,
                          TMakerNoteOffsets& offsets) override;
};

template <class T>
inline constexpr TMakerNoteClass MakerNoteClassOf{T::ClassName, T::Recognizes, &CreateMakerNote<T>};

// The registered kinds, in registration order; classification tries them
// from the last to the first. The unrecognised and headerless kinds are not
// registered.
inline constexpr TMakerNoteType kMakerNoteTypes[] = {
    &MakerNoteClassOf<TNikonType2MakerNote>, &MakerNoteClassOf<TCanonMakerNote>,
    &MakerNoteClassOf<TSonyMakerNote>,       &MakerNoteClassOf<TNikonType1MakerNote>,
    &MakerNoteClassOf<TNikonType3MakerNote>, &MakerNoteClassOf<TPanasonicMakerNote>,
    &MakerNoteClassOf<TOlympusMakerNote>,
};

// The kind of a maker note tag: the last registered kind that recognises an
// UNDEFINED tag of more than one element, else THeaderlessMakerNote.
TMakerNoteType ClassifyMakerNote(const TExifTag& makerNoteTag);

} // namespace lumbrel

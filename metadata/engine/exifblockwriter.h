// The Exif block writer: lays out a container's directories, keeps a maker
// note where the camera put it, fits the thumbnail, and writes the Exif
// segment payload in the container's byte order.
#pragma once

#include "exifdata.h"
#include "platform/streams.h"

#include <array>
#include <cstdint>
#include <initializer_list>
#include <vector>

namespace lumbrel {

// One use per block: Write runs the steps in order. The container is edited
// on the way (pointer tags, the thumbnail tags and an oversized thumbnail).
class TExifBlockWriter {
public:
    explicit TExifBlockWriter(TExifData& data) : data_(data) {}
    TExifBlockWriter(const TExifBlockWriter&) = delete;
    TExifBlockWriter& operator=(const TExifBlockWriter&) = delete;

    // Writes the payload ("Exif" NUL NUL and the TIFF block) at the stream's
    // position. EAssertionFailed when the thumbnail cannot be brought under
    // kMaxThumbnailBytes and EExifException when the block would not fit
    // one JPEG segment, both before anything is allocated for the block or
    // written.
    void Write(TStream& stream);

private:
    // Where one directory goes; sizes in bytes, offsets from the TIFF header.
    struct TSectionLayout {
        int64_t DirOffset = 0;
        int64_t DirSize = 0; // 0: not written
        int64_t ValuesSize = 0;
        int64_t End() const { return DirOffset + DirSize + ValuesSize; }
    };

    // A maker note written back where it was read, with what its own
    // directories reach past its count.
    struct TKeptMakerNote {
        const TExifTag* Tag = nullptr; // nullptr: written like any value
        // Where the note goes (also set for a note dropped for its schema:
        // the block reaches at least that far).
        int64_t Position = 0;
        int64_t Size = 0;
        // Bytes reserved from Position: the count read plus the tail.
        int64_t Room = 0;
        // Bytes written from Position.
        int64_t End = 0;
    };

    // Gives the section exactly the pointer tags of the linked sections that
    // will be written, then measures it.
    void SizeSection(TSectionKind kind, std::initializer_list<TSectionKind> links);
    // Decides whether the maker note stays at its place (a schema tag may
    // move that place).
    void KeepMakerNote();
    // Keeps each private directory read with the block where it was, while
    // its tag still names it and it leaves the maker note's room free.
    void KeepPrivateDirectories();
    // Encodes the thumbnail, shrinking one that is too long, and sets IFD1's
    // compression and length tags.
    void FitThumbnail();
    // Gives each directory its offset and returns the TIFF block's size,
    // refusing a block that does not fit one segment.
    int64_t PlaceDirectories();
    // One placement around the reserved ranges; the block's size.
    int64_t Place();
    void SetPointers();
    void ZeroAllButCopiedParts(uint8_t* bytes, int64_t blockSize) const;
    void WriteBlock(TStream& stream, int64_t tiffSize);

    TExifSection& Section(TSectionKind kind) const { return *data_.Sections(kind); }

    TExifData& data_;
    std::array<TSectionLayout, 7> layout_{};
    TKeptMakerNote makerNote_;
    // Source bytes copied to fixed places of the block: the kept maker note
    // with its tail, and the kept private directories.
    struct TPinnedBytes {
        int64_t At = 0;
        int64_t Size = 0;
        const uint8_t* Bytes = nullptr;
    };
    std::vector<TPinnedBytes> pinned_;
    // Ranges no directory may be placed over, sorted by start.
    std::vector<TByteRange> reserved_;
    // Where the kept note names a sub-directory past the source block's end.
    std::vector<int64_t> absentDirectories_;
    // The thumbnail written: the image's bytes, or a shrunk one's in
    // thumbnail_.
    TMemoryStream thumbnail_;
    const uint8_t* thumbnailBytes_ = nullptr;
    int64_t thumbnailSize_ = 0;
};

} // namespace lumbrel

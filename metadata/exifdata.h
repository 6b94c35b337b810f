// The metadata container of one picture: six tag sections, the maker note
// kind, the XMP packet (left unparsed until first used) and, in TExifData,
// the thumbnail. Filled from a JPEG file or stream, or from an Exif segment
// payload. Every change is reported upwards and fires OnChange once per
// BeginUpdate/EndUpdate bracket; loading fires nothing and leaves Modified
// false.
#pragma once

#include "metadata/byteorder.h"
#include "metadata/exiftags.h"
#include "metadata/jpegsegments.h"
#include "metadata/makernotes.h"
#include "metadata/tiffreader.h"
#include "metadata/xmppacket.h"
#include "platform/jpegimage.h"
#include "platform/streams.h"

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace lumbrel {

// Makes the sections of a container (the class a container's sections have).
using TExifSectionClass = std::unique_ptr<TExifSection> (*)(TExifSectionOwner* owner,
                                                            TSectionKind kind);

class TCustomExifData : public TExifSectionOwner {
public:
    using TNotifyEvent = std::function<void(TCustomExifData& sender)>;

    TCustomExifData() : TCustomExifData(GetSectionClass()) {}
    ~TCustomExifData() override;
    TCustomExifData(const TCustomExifData&) = delete;
    TCustomExifData& operator=(const TCustomExifData&) = delete;

    // Sections of the fixed-size kind, which refuse edits that would move
    // data in the file.
    static TExifSectionClass GetSectionClass();

    // The section of a kind (nullptr for scNone). The maker note section is
    // parsed on its first access, which raises EInvalidMakerNoteFormat when
    // the maker note tag no longer has the format chosen at load.
    TExifSection* Sections(TSectionKind kind) override;
    TExifSection& operator[](TSectionKind kind) { return *Sections(kind); }

    // ---- change reporting
    void BeginUpdate() override;
    void EndUpdate() override;
    // A change of a section (nullptr: of the container itself).
    void Changed(TExifSection* section) override;
    bool Modified() const { return modified_; }
    // true reports a change; false clears the flag silently.
    void SetModified(bool value);
    TNotifyEvent OnChange;

    // ---- options (none of them affects reading)
    bool AlwaysWritePreciseTimes() const override { return alwaysWritePreciseTimes_; }
    void SetAlwaysWritePreciseTimes(bool value) { alwaysWritePreciseTimes_ = value; }
    bool EnforceASCII() const override { return enforceASCII_; }
    void SetEnforceASCII(bool value) { enforceASCII_ = value; }
    bool EnsureEnumsInRange() const { return ensureEnumsInRange_; }
    void SetEnsureEnumsInRange(bool value) { ensureEnumsInRange_ = value; }

    // ---- what the last load found
    // Byte order of the block last loaded; the writer keeps it.
    TByteOrder Endianness() const { return endianness_; }
    // Stream position of the TIFF header of the block being loaded.
    int64_t OffsetBase() const { return offsetBase_; }

    // ---- maker note
    TMakerNoteType MakerNoteType() const { return makerNoteType_; }
    // The parsed maker note, parsing it first when it is not yet.
    TExifMakerNote* GetMakerNote();
    // Forgets the kind and the parsed object; the section keeps its tags.
    void ResetMakerNote() override;

    // ---- XMP
    // The packet, parsing the pending XMP segment first when there is one.
    // A packet that does not parse goes to the packet's OnLoadError, or is
    // dropped silently without a handler.
    TXMPPacket& XMPPacket();
    // The XMP segment read from the JPEG and not yet parsed (or none).
    const IFoundJPEGSegmentPtr& PendingXMPSegment() const { return pendingXMPSegment_; }

    // ---- loading
    // Empties the sections (and, with xmpToo, the XMP packet and the
    // pending segment), reporting at most one change.
    virtual void Clear(bool xmpToo = true);
    // True when no section holds a tag.
    virtual bool IsEmpty();
    // Reads the metadata of the JPEG at the stream's position: the first
    // Exif APP1 is loaded, the first XMP APP1 kept unparsed. EInvalidJPEGHeader
    // when the stream does not start with FF D8.
    void ReadFromJpegStream(TStream& stream);
    // The thumbnail's offset (tag 513 of IFD1). With a stream, true only when
    // the 20 bytes there can be read and start with FF D8; the stream's
    // position is kept.
    bool FindThumbnail(TStream* stream, uint32_t& offset);

protected:
    explicit TCustomExifData(TExifSectionClass sectionClass);
    // Loads an Exif segment payload at the stream's position (EInvalidExifData
    // without the Exif header) into a cleared container.
    virtual void DoLoadFromStream(TStream& stream);
    // Stops all reports while the parts are freed.
    void BeginDestroy() { updateCount_ = 1000; }
    TExifSection& Section(TSectionKind kind) { return *sections_[kind - scMain]; }
    // Closes the bracket of a load: nothing pending, no report, Modified false.
    void EndLoad();

private:
    void LoadSubDirectory(TSectionKind kind, uint16_t pointerTagID, TSectionKind from,
                          const TTiffInfo& info, std::vector<int64_t>& visited);

    std::array<std::unique_ptr<TExifSection>, 6> sections_;
    TByteOrder endianness_ = boLittleEndian;
    int64_t offsetBase_ = 0;
    TMakerNoteType makerNoteType_;
    std::unique_ptr<TExifMakerNote> makerNote_;
    std::unique_ptr<TContainedXMPPacket> xmpPacket_;
    IFoundJPEGSegmentPtr pendingXMPSegment_;
    int updateCount_ = 0;
    bool changePending_ = false;
    bool modified_ = false;
    bool alwaysWritePreciseTimes_ = false;
    bool enforceASCII_ = true;
    bool ensureEnumsInRange_ = true;
};

// The container the organizer uses: extendable sections and the thumbnail.
class TExifData : public TCustomExifData, public IStreamPersist {
public:
    TExifData() : TCustomExifData(GetSectionClass()) {}
    ~TExifData() override;

    // Sections that may grow, be added to and renumbered.
    static TExifSectionClass GetSectionClass();

    bool RemovePaddingTagsOnSave() const { return removePaddingTagsOnSave_; }
    void SetRemovePaddingTagsOnSave(bool value) { removePaddingTagsOnSave_ = value; }

    // The thumbnail image, created empty on first use.
    TJPEGImage& Thumbnail();
    // The thumbnail image when one exists (possibly empty), else nullptr.
    TJPEGImage* ThumbnailIfAny() const { return thumbnail_.get(); }

    void Clear(bool xmpToo = true) override;
    // Also false while a thumbnail holds a picture.
    bool IsEmpty() override;
    // Loads an Exif segment payload, keeping the XMP packet.
    void LoadFromStream(TStream& stream) override;
    // Opens the file read-only and reads it as a JPEG stream; the file is
    // closed on every path.
    void ReadFromJpegFile(const std::string& fileName);

protected:
    void DoLoadFromStream(TStream& stream) override;

    // ======== Writing and saving (exifwriter.cpp, jpegmerge.cpp) ========
public:
    // Writes the Exif segment payload ("Exif" NUL NUL and the TIFF block) at
    // the stream's position. Not read-only: padding tags go (when enabled),
    // pointer tags are made to match the layout, the thumbnail tags are set
    // and an oversized thumbnail is shrunk. EAssertionFailed, before anything
    // is written, when the thumbnail cannot be brought under
    // kMaxThumbnailBytes.
    void SaveToStream(TStream& stream) override;
    // Frees the first padding tag of each of the six sections.
    void RemovePaddingTags();
    // Scales a thumbnail larger than 160 x 120 to fit within it.
    void ShrinkThumbnail();

    // Copies the JPEG at the source's position to the target's position with
    // the first Exif and the first XMP APP1 replaced by this container's
    // content, APP0 segments first and every other byte unchanged; the target
    // is cut where the new JPEG ends. The segment walks stop at the first
    // scan, so a source holding only the head of a file (through its SOS
    // segment) merges into the head of the merged file. Nothing is written
    // when the source is no JPEG or a payload does not fit one segment.
    void MergeIntoJpegStream(TStream& source, TStream& target);
    // Rewrites the file: the new JPEG is built (in memory, or straight into a
    // temporary file beside it) and then renamed over the original, keeping
    // its permissions; the file is the old one or the complete new one.
    void MergeIntoJpegFile(const std::string& fileName, bool buildInMemory = true);

    // nullptr frees the thumbnail; an image is copied, never adopted.
    void SetThumbnail(const TJPEGImage* image);
    // nullptr: Clear with XMP. Otherwise copies the six sections (and, from
    // a TExifData, the thumbnail); the XMP packet is not copied.
    void Assign(TCustomExifData* source);

protected:
    // Reports the change and keeps the thumbnail size tags (256, 257) of
    // IFD1, when there are any, in step with the thumbnail image.
    virtual void ThumbnailChanged(TJPEGImage* sender);

private:
    // Stores the frame size in PixelXDimension/PixelYDimension, each tag
    // keeping a one-element SHORT when the value fits, LONG otherwise.
    void SetPixelDimensionsFromSOF(uint32_t width, uint32_t height);
    // ======== end of writing and saving ========

private:
    std::unique_ptr<TJPEGImage> thumbnail_;
    bool removePaddingTagsOnSave_ = true;
};

// ---- writing and saving: constants and helpers
// The largest thumbnail written; a larger one is shrunk and re-encoded.
constexpr int64_t kMaxThumbnailBytes = 61440;
constexpr int kThumbnailMaxWidth = 160;
constexpr int kThumbnailMaxHeight = 120;
// Quality cap for a thumbnail re-encoded to fit.
constexpr int kThumbnailMaxQuality = 90;

struct TFitSize {
    int Width = 0;
    int Height = 0;
    constexpr bool operator==(const TFitSize&) const = default;
};
// The largest size of the same aspect ratio within maxWidth x maxHeight,
// rounded half to even; 0 x 0 when either input is 0.
TFitSize FitWithin(int width, int height, int maxWidth, int maxHeight);

} // namespace lumbrel

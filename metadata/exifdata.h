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
class TExifData : public TCustomExifData {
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
    void LoadFromStream(TStream& stream);
    // Opens the file read-only and reads it as a JPEG stream; the file is
    // closed on every path.
    void ReadFromJpegFile(const std::string& fileName);

protected:
    void DoLoadFromStream(TStream& stream) override;

private:
    std::unique_ptr<TJPEGImage> thumbnail_;
    bool removePaddingTagsOnSave_ = true;
};

} // namespace lumbrel

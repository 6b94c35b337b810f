// The metadata container of one picture: six tag sections, the maker note
// kind, the XMP packet (left unparsed until first used) and, in TExifData,
// the thumbnail. Filled from a JPEG file or stream, or from an Exif segment
// payload. Every change is reported upwards and fires OnChange once per
// BeginUpdate/EndUpdate bracket; loading fires nothing and leaves Modified
// false.
#pragma once

#include "byteorder.h"
#include "compositevalues.h"
#include "exiftags.h"
#include "jpegsegments.h"
#include "makernotes.h"
#include "platform/jpegimage.h"
#include "platform/streams.h"
#include "propertytypes.h"
#include "tiffreader.h"
#include "xmppacket.h"

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace lumbrel {

// Makes the sections of a container (the class a container's sections have).
using TExifSectionClass = std::unique_ptr<TExifSection> (*)(TExifSectionOwner* owner,
                                                            TSectionKind kind);

// What a merge needs of a JPEG's head, gathered by one walk over the
// segments of Wanted() that stops at the first scan (entropy-coded bytes are
// never taken for a segment, and a head-only source merges like the file).
struct TJpegHeadLayout {
    std::vector<IFoundJPEGSegmentPtr> App0;    // moved to the front
    std::vector<IFoundJPEGSegmentPtr> Dropped; // the APP0s, the first Exif and the first XMP
    IFoundJPEGSegmentPtr Frame;                // the first frame header of 6 bytes or more
    const TMemoryStream* Jfif = nullptr;       // the first JFIF APP0 of 12 bytes or more
    bool HasExif = false;
    bool HasXmp = false;
    bool Done = false; // the first scan was met

    static TJPEGMarkers Wanted();
    // The walk's next segment, in file order.
    void Take(const IFoundJPEGSegmentPtr& segment);
    // The walk over the head at the source's position.
    static TJpegHeadLayout Walk(TStream& source);
};

class TCustomExifData : public TExifSectionOwner, public IExifValueOwner {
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
    // Bytes of the last loaded block from its TIFF header on (0: none read).
    int64_t SourceTiffSize() const { return sourceTiffSize_; }
    // The bytes the maker note's own structure reaches past the tag's count
    // (TExifMakerNote::Extent), copied at load so that the writer can keep
    // them behind the note. They belong to the tag loaded at Offset with
    // Count bytes; empty when the note reaches no further.
    struct TMakerNoteTail {
        int64_t Offset = 0;
        int64_t Count = 0;
        std::vector<uint8_t> Bytes;
        // Where, from the TIFF header, the note names a sub-directory past
        // the block's end: a reader finds nothing there, so a copy whose
        // block reaches that far holds an empty directory there.
        std::vector<int64_t> AbsentDirectories;
    };
    const TMakerNoteTail& MakerNoteTail() const { return makerNoteTail_; }
    // A directory the block names by a tag that is no pointer of the writer
    // (a maker's own, such as Kodak's in IFD0): its directory and values are
    // copied at load, so that the writer can keep them where they were. They
    // belong to the tag of that section and ID while it holds Pointer.
    struct TKeptDirectory {
        TSectionKind Kind = scMain;
        uint16_t TagID = 0;
        uint32_t Pointer = 0;
        // Ranges from the TIFF header, and their bytes one after another.
        std::vector<TByteRange> Ranges;
        std::vector<uint8_t> Bytes;
    };
    const std::vector<TKeptDirectory>& KeptDirectories() const { return keptDirectories_; }

    // ---- maker note
    TMakerNoteType MakerNoteType() const { return makerNoteType_; }
    // The parsed maker note, parsing it first when it is not yet.
    TExifMakerNote* GetMakerNote();
    // Forgets the kind and the parsed object; the section keeps its tags.
    void ResetMakerNote() override;

    // ---- XMP
    // The packet, parsing the pending XMP segment first when there is one.
    // A packet that does not parse goes to the packet's OnLoadError, if
    // any, and its segment is kept as UnreadableXMPSegment.
    TXMPPacket& XMPPacket() override;
    // The XMP segment read from the JPEG and not yet parsed (or none).
    const IFoundJPEGSegmentPtr& PendingXMPSegment() const { return pendingXMPSegment_; }
    // The XMP segment that did not parse (or none). A merge copies it byte
    // for byte in place of the packet, so writes into the packet do not
    // reach the file; Clear with XMP forgets it.
    const IFoundJPEGSegmentPtr& UnreadableXMPSegment() const { return unreadableXMPSegment_; }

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
    // The height the first frame header of that read gives (0: a DNL marker
    // after the first scan gives it); -1 when the read met no frame header.
    int32_t FrameHeight() const { return frameHeight_; }
    // The thumbnail's offset (tag 513 of IFD1). With a stream, true only when
    // the 20 bytes there can be read and start with FF D8; the stream's
    // position is kept.
    bool FindThumbnail(TStream* stream, uint32_t& offset);

protected:
    explicit TCustomExifData(TExifSectionClass sectionClass);
    // The head walk of the last ReadFromJpegStream when source is the memory
    // stream it was made on, at the same position, of the same size and with
    // every segment it took byte for byte where it was; else nullptr.
    const TJpegHeadLayout* ReadLayoutFor(TStream& source);
    // Loads an Exif segment payload at the stream's position (EInvalidExifData
    // without the Exif header) into a cleared container.
    virtual void DoLoadFromStream(TStream& stream);
    // Stops all reports while the parts are freed.
    void BeginDestroy() { updateCount_ = 1000; }
    TExifSection& Section(TSectionKind kind) { return *sections_[kind - scMain]; }
    // Closes the bracket of a load: nothing pending, no report, Modified false.
    void EndLoad();
    // A load's bracket for the lifetime of the object: BeginUpdate, then
    // EndLoad also when the load fails.
    class TLoadUpdate {
    public:
        explicit TLoadUpdate(TCustomExifData& data) : data_(data) { data_.BeginUpdate(); }
        ~TLoadUpdate() { data_.EndLoad(); }
        TLoadUpdate(const TLoadUpdate&) = delete;
        TLoadUpdate& operator=(const TLoadUpdate&) = delete;

    private:
        TCustomExifData& data_;
    };

private:
    void LoadSubDirectory(TSectionKind kind, uint16_t pointerTagID, TSectionKind from,
                          const TTiffInfo& info, std::vector<int64_t>& visited);
    // Stream ranges of the block's directories and thumbnail.
    std::vector<TByteRange> BlockStructures(const TTiffInfo& info);
    void KeepMakerNoteTail(const TExifTag& makerNote, TStream& block, const TTiffInfo& info,
                           std::span<const TByteRange> own);
    void KeepPrivateDirectories(TStream& block, const TTiffInfo& info,
                                std::span<const TByteRange> own);

    std::array<std::unique_ptr<TExifSection>, 6> sections_;
    TByteOrder endianness_ = boLittleEndian;
    int64_t offsetBase_ = 0;
    int64_t sourceTiffSize_ = 0;
    // What the block's value budget left for the maker note (-1: no block).
    int64_t makerNoteValueBudget_ = -1;
    TMakerNoteTail makerNoteTail_;
    std::vector<TKeptDirectory> keptDirectories_;
    TMakerNoteType makerNoteType_;
    std::unique_ptr<TExifMakerNote> makerNote_;
    std::unique_ptr<TContainedXMPPacket> xmpPacket_;
    IFoundJPEGSegmentPtr pendingXMPSegment_;
    IFoundJPEGSegmentPtr unreadableXMPSegment_;
    int32_t frameHeight_ = -1;
    // The merge of a copy reuses the read's walk rather than walk again.
    TJpegHeadLayout readLayout_;
    const TStream* readStream_ = nullptr;
    int64_t readStart_ = 0;
    int64_t readSize_ = 0;
    int updateCount_ = 0;
    bool changePending_ = false;
    bool modified_ = false;
    bool alwaysWritePreciseTimes_ = false;
    bool enforceASCII_ = true;
    bool ensureEnumsInRange_ = true;

    // ================================================================
    // Typed properties (exifproperties.cpp). Getters read the tags on
    // demand and change nothing; setters write the tags, then mirror the
    // value into the XMP packet under its UpdatePolicy (Author and
    // Comments mirror first). Object-valued properties return the object
    // the container owns; their setters copy the given object's value.
    // ================================================================
public:
    std::string CameraMake() const;
    void SetCameraMake(const std::string& value);
    std::string CameraModel() const;
    void SetCameraModel(const std::string& value);
    std::string Copyright() const;
    void SetCopyright(const std::string& value);
    TDateTime DateTime() const;
    void SetDateTime(TDateTime value);
    std::string ImageDescription() const;
    void SetImageDescription(const std::string& value);
    TTiffOrientation Orientation() const;
    void SetOrientation(TTiffOrientation value);
    TImageResolution& Resolution() { return resolution_; }
    void SetResolution(const TCustomExifResolution* value) { resolution_.Assign(value); }
    std::string Software() const;
    void SetSoftware(const std::string& value);
    std::u16string Author() const;
    void SetAuthor(const std::u16string& value);
    std::u16string Comments() const;
    void SetComments(const std::u16string& value);
    // Makes sure the author and the comments also stand where most photo
    // tools look: the author in Artist (when it is ASCII) and XMP
    // dc:creator, the comments in UserComment and XMP exif:UserComment.
    // Each is created only when missing (a packet too, unless the picture's
    // packet could not be read); what is there stays.
    void EnsureAuthorAndCommentsInCommonTags();
    std::u16string Keywords() const;
    void SetKeywords(const std::u16string& value);
    std::u16string Subject() const;
    void SetSubject(const std::u16string& value);
    std::u16string Title() const;
    void SetTitle(const std::u16string& value);
    TWindowsStarRating UserRating() const;
    void SetUserRating(TWindowsStarRating value);
    TDateTime DateTimeOriginal() const;
    void SetDateTimeOriginal(TDateTime value);
    TDateTime DateTimeDigitized() const;
    void SetDateTimeDigitized(TDateTime value);
    TExifVersion& ExifVersion() { return exifVersion_; }
    void SetExifVersion(const TCustomExifVersion* value) { exifVersion_.Assign(value); }
    TExifFileSource FileSource() const;
    void SetFileSource(TExifFileSource value);
    TExifFlashInfo& Flash() { return flash_; }
    void SetFlash(const TExifFlashInfo* value) { flash_.Assign(value); }
    TFlashPixVersion& FlashPixVersion() { return flashPixVersion_; }
    void SetFlashPixVersion(const TCustomExifVersion* value) { flashPixVersion_.Assign(value); }
    TFocalPlaneResolution& FocalPlaneResolution() { return focalPlaneResolution_; }
    void SetFocalPlaneResolution(const TCustomExifResolution* value) {
        focalPlaneResolution_.Assign(value);
    }
    std::string ImageUniqueID() const;
    void SetImageUniqueID(const std::string& value);
    TISOSpeedRatings& ISOSpeedRatings() { return isoSpeedRatings_; }
    void SetISOSpeedRatings(const TISOSpeedRatings* value) { isoSpeedRatings_.Assign(value); }
    std::string RelatedSoundFile() const;
    void SetRelatedSoundFile(const std::string& value);
    TExifSceneType SceneType() const;
    void SetSceneType(TExifSceneType value);
    std::string SpectralSensitivity() const;
    void SetSpectralSensitivity(const std::string& value);
    std::string SubsecTime() const;
    void SetSubsecTime(const std::string& value);
    std::string SubsecTimeOriginal() const;
    void SetSubsecTimeOriginal(const std::string& value);
    std::string SubsecTimeDigitized() const;
    void SetSubsecTimeDigitized(const std::string& value);
    std::string InteropTypeName() const;
    void SetInteropTypeName(const std::string& value);
    TInteropVersion& InteropVersion() { return interopVersion_; }
    void SetInteropVersion(const TCustomExifVersion* value) { interopVersion_.Assign(value); }
    TGPSVersion& GPSVersion() { return gpsVersion_; }
    void SetGPSVersion(const TCustomExifVersion* value) { gpsVersion_.Assign(value); }
    TGPSLatitude& GPSLatitude() { return gpsLatitude_; }
    void SetGPSLatitude(const TGPSLatitude* value) { gpsLatitude_.Assign(value); }
    TGPSLongitude& GPSLongitude() { return gpsLongitude_; }
    void SetGPSLongitude(const TGPSLongitude* value) { gpsLongitude_.Assign(value); }
    TGPSAltitudeRef GPSAltitudeRef() const;
    void SetGPSAltitudeRef(TGPSAltitudeRef value);
    // Metres, negative below sea level; its magnitude to the centimetre,
    // with GPSAltitudeRef.
    TExifFraction GPSAltitude() const;
    void SetGPSAltitude(double metres);
    std::string GPSSatellites() const;
    void SetGPSSatellites(const std::string& value);
    TGPSStatus GPSStatus() const;
    void SetGPSStatus(TGPSStatus value);
    TGPSMeasureMode GPSMeasureMode() const;
    void SetGPSMeasureMode(TGPSMeasureMode value);
    TGPSSpeedRef GPSSpeedRef() const;
    void SetGPSSpeedRef(TGPSSpeedRef value);
    TGPSDirectionRef GPSTrackRef() const;
    void SetGPSTrackRef(TGPSDirectionRef value);
    TGPSDirectionRef GPSImgDirectionRef() const;
    void SetGPSImgDirectionRef(TGPSDirectionRef value);
    TGPSDirectionRef GPSDestBearingRef() const;
    void SetGPSDestBearingRef(TGPSDirectionRef value);
    std::string GPSMapDatum() const;
    void SetGPSMapDatum(const std::string& value);
    TGPSLatitude& GPSDestLatitude() { return gpsDestLatitude_; }
    void SetGPSDestLatitude(const TGPSLatitude* value) { gpsDestLatitude_.Assign(value); }
    TGPSLongitude& GPSDestLongitude() { return gpsDestLongitude_; }
    void SetGPSDestLongitude(const TGPSLongitude* value) { gpsDestLongitude_.Assign(value); }
    TGPSDistanceRef GPSDestDistanceRef() const;
    void SetGPSDestDistanceRef(TGPSDistanceRef value);
    TDateTime GPSDateTimeUTC() const;
    void SetGPSDateTimeUTC(TDateTime value);
    std::string GPSDateStamp() const;
    void SetGPSDateStamp(const std::string& value);
    TTiffOrientation ThumbnailOrientation() const;
    void SetThumbnailOrientation(TTiffOrientation value);
    TThumbnailResolution& ThumbnailResolution() { return thumbnailResolution_; }
    void SetThumbnailResolution(const TCustomExifResolution* value) {
        thumbnailResolution_.Assign(value);
    }

    // Written by the JPEG merge only: the picture's size in pixels.
    TOptionalLong PixelXDimension() const;
    void SetPixelXDimension(const TOptionalLong& value);
    TOptionalLong PixelYDimension() const;
    void SetPixelYDimension(const TOptionalLong& value);

private:
    // A section for the getters: a const read never parses the maker note.
    const TExifSection& ConstSection(TSectionKind kind) const { return *sections_[kind - scMain]; }
    uint8_t ReadEnum(TSectionKind kind, uint16_t id, uint8_t limit) const;
    // Mirrored to the tag's XMP property of kTagTable.
    void SetPixelDimension(uint16_t id, const TOptionalLong& value);

    TImageResolution resolution_{*this};
    TExifVersion exifVersion_{*this};
    TExifFlashInfo flash_{*this};
    TFlashPixVersion flashPixVersion_{*this};
    TFocalPlaneResolution focalPlaneResolution_{*this};
    TISOSpeedRatings isoSpeedRatings_{*this};
    TInteropVersion interopVersion_{*this};
    TGPSVersion gpsVersion_{*this};
    TGPSLatitude gpsLatitude_{*this, kGPSLatitudeTagID};
    TGPSLongitude gpsLongitude_{*this, kGPSLongitudeTagID};
    TGPSLatitude gpsDestLatitude_{*this, kGPSDestLatitudeTagID};
    TGPSLongitude gpsDestLongitude_{*this, kGPSDestLongitudeTagID};
    TThumbnailResolution thumbnailResolution_{*this};
    // ======================================== end of the typed properties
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
    // The thumbnail's length up to its end marker, known while it holds the
    // bytes read with the block; -1 when it must be looked for.
    int64_t ThumbnailDataSize() const { return thumbnailDataSize_; }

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
    // kMaxThumbnailBytes; EExifException, before the block is built, when it
    // would not fit one JPEG segment (kMaxJPEGSegmentPayload).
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
    // Rewrites the file (ReplaceFileContents): it is the old one or the
    // complete new one, with its permissions.
    void MergeIntoJpegFile(const std::string& fileName);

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
    // The merge's steps before the new payloads are built.
    void AddRequiredTags(bool hadExif, const TMemoryStream* jfif);
    void SetPixelDimensionsIfRecorded(uint32_t width, uint32_t height);
    // ======== end of writing and saving ========

private:
    std::unique_ptr<TJPEGImage> thumbnail_;
    int64_t thumbnailDataSize_ = -1;
    bool removePaddingTagsOnSave_ = true;
};

// ---- writing and saving: constants and helpers
// The largest thumbnail written; a larger one is shrunk and re-encoded.
constexpr int64_t kMaxThumbnailBytes = 61440;
constexpr int kThumbnailMaxWidth = 160;
constexpr int kThumbnailMaxHeight = 120;
// Quality cap for a thumbnail re-encoded to fit.
constexpr int kThumbnailMaxQuality = 90;

} // namespace lumbrel

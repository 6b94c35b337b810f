// Values that span several tags or several bits of one tag: the flash
// description, the version tags, the resolution triplets, the ISO speed list
// and the GPS coordinates. Each object belongs to one container, keeps only a
// reference to it and a few constants, reads its tags on demand, and mirrors
// what it writes into the container's XMP packet. Assign copies tag values
// from another object's container into this one's, never references; a null
// source clears the value.
#pragma once

#include "propertytypes.h"
#include "tagids.h"
#include "tagtypes.h"
#include "xmppacket.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

namespace lumbrel {

class TExifSection;

// What a value object reaches of its container: the sections and the XMP
// packet its value lives in (the container's other work stays out of sight).
class IExifValueOwner {
public:
    virtual TExifSection* Sections(TSectionKind kind) = 0;
    virtual TXMPPacket& XMPPacket() = 0;
    // Bracket a group of changes so that they are reported once.
    virtual void BeginUpdate() = 0;
    virtual void EndUpdate() = 0;

protected:
    ~IExifValueOwner() = default;
};

// ------------------------------------------------------------------- flash

class TExifFlashInfo {
public:
    static constexpr uint16_t kFlagsTagID = kFlashTagID;
    static constexpr uint16_t kEnergyTagID = kFlashEnergyTagID;

    explicit TExifFlashInfo(IExifValueOwner& owner) : owner_(owner) {}
    TExifFlashInfo(const TExifFlashInfo&) = delete;
    TExifFlashInfo& operator=(const TExifFlashInfo&) = delete;

    bool Fired() const;
    void SetFired(bool value);
    TExifFlashMode Mode() const;
    void SetMode(TExifFlashMode value);
    bool Present() const;
    void SetPresent(bool value);
    bool RedEyeReduction() const;
    void SetRedEyeReduction(bool value);
    TExifStrobeLight StrobeLight() const;
    void SetStrobeLight(TExifStrobeLight value);
    TExifFraction Energy() const;
    void SetEnergy(TExifFraction value);

    // The flags word (0 when the tag is absent).
    uint16_t Flags() const;
    void Assign(const TExifFlashInfo* source);

private:
    void SetBits(uint16_t mask, uint16_t bits);
    // Writes the whole word to the tag and to the XMP structure; 0 removes
    // both.
    void WriteFlags(uint16_t flags);

    IExifValueOwner& owner_;
};

// ---------------------------------------------------------------- versions

// The tag and layout of one kind of version.
struct TExifVersionKind {
    TSectionKind Section;
    uint16_t TagID;
    TTagDataType DataType;
    int FirstElement;
    bool AsciiDigits; // "0220" rather than the numbers 2, 2, 0
};

class TCustomExifVersion {
public:
    explicit TCustomExifVersion(IExifValueOwner& owner) : owner_(owner) {}
    virtual ~TCustomExifVersion() = default;
    TCustomExifVersion(const TCustomExifVersion&) = delete;
    TCustomExifVersion& operator=(const TCustomExifVersion&) = delete;

    // "%d.%d%d" of Major, Minor, Release; empty when Major is 0.
    std::string AsString() const;
    void SetAsString(std::string_view value);
    uint8_t Major() const { return GetValue(0); }
    void SetMajor(uint8_t value) { SetValue(0, value); }
    uint8_t Minor() const { return GetValue(1); }
    void SetMinor(uint8_t value) { SetValue(1, value); }
    uint8_t Release() const { return GetValue(2); }
    void SetRelease(uint8_t value) { SetValue(2, value); }

    // A source whose Major is 0 (or none) removes the tag.
    void Assign(const TCustomExifVersion* source);

    // The constants of the concrete kind.
    virtual TExifVersionKind DescribeKind() const = 0;

private:
    uint8_t GetValue(int part) const;
    void SetValue(int part, uint8_t value);
    TExifSection& Section() const;

    IExifValueOwner& owner_;
};

class TExifVersion : public TCustomExifVersion {
public:
    using TCustomExifVersion::TCustomExifVersion;
    TExifVersionKind DescribeKind() const override {
        return {scExif, kExifVersionTagID, dtUndefined, 1, true};
    }
};

class TFlashPixVersion : public TCustomExifVersion {
public:
    using TCustomExifVersion::TCustomExifVersion;
    TExifVersionKind DescribeKind() const override {
        return {scExif, kFlashpixVersionTagID, dtUndefined, 1, true};
    }
};

class TInteropVersion : public TCustomExifVersion {
public:
    using TCustomExifVersion::TCustomExifVersion;
    TExifVersionKind DescribeKind() const override {
        return {scInterop, kInteropVersionTagID, dtUndefined, 1, true};
    }
};

class TGPSVersion : public TCustomExifVersion {
public:
    using TCustomExifVersion::TCustomExifVersion;
    TExifVersionKind DescribeKind() const override {
        return {scGps, kGPSVersionIDTagID, dtByte, 0, false};
    }
};

// ------------------------------------------------------------- resolutions

// The tags of one kind of resolution; their XMP mirrors (if any) are those of
// kTagTable.
struct TExifResolutionKind {
    TSectionKind Section;
    uint16_t XTagID, YTagID, UnitTagID;
};

class TCustomExifResolution {
public:
    explicit TCustomExifResolution(IExifValueOwner& owner) : owner_(owner) {}
    virtual ~TCustomExifResolution() = default;
    TCustomExifResolution(const TCustomExifResolution&) = delete;
    TCustomExifResolution& operator=(const TCustomExifResolution&) = delete;

    TExifFraction X() const;
    void SetX(TExifFraction value);
    TExifFraction Y() const;
    void SetY(TExifFraction value);
    // 1 when the tag is absent.
    uint16_t Unit() const;
    void SetUnit(uint16_t value);

    // A source lacking the X or Y tag (or none) removes all three tags.
    void Assign(const TCustomExifResolution* source);

    virtual TExifResolutionKind DescribeKind() const = 0;

private:
    TExifSection& Section() const;
    void SetFraction(uint16_t tagID, TExifFraction value);

    IExifValueOwner& owner_;
};

class TImageResolution : public TCustomExifResolution {
public:
    using TCustomExifResolution::TCustomExifResolution;
    TExifResolutionKind DescribeKind() const override {
        return {scMain, kXResolutionTagID, kYResolutionTagID, kResolutionUnitTagID};
    }
};

class TFocalPlaneResolution : public TCustomExifResolution {
public:
    using TCustomExifResolution::TCustomExifResolution;
    TExifResolutionKind DescribeKind() const override {
        return {scExif, kFocalPlaneXResolutionTagID, kFocalPlaneYResolutionTagID,
                kFocalPlaneResolutionUnitTagID};
    }
};

class TThumbnailResolution : public TCustomExifResolution {
public:
    using TCustomExifResolution::TCustomExifResolution;
    TExifResolutionKind DescribeKind() const override {
        return {scThumbnail, kXResolutionTagID, kYResolutionTagID, kResolutionUnitTagID};
    }
};

// ------------------------------------------------------------- ISO ratings

class TISOSpeedRatings {
public:
    static constexpr uint16_t kTagID = kISOSpeedRatingsTagID;

    explicit TISOSpeedRatings(IExifValueOwner& owner) : owner_(owner) {}
    TISOSpeedRatings(const TISOSpeedRatings&) = delete;
    TISOSpeedRatings& operator=(const TISOSpeedRatings&) = delete;

    // The values as comma-separated text (empty without the tag).
    std::string AsString() const;
    int Count() const;
    // 0 outside the list or for a tag that is not 8- or 16-bit.
    uint16_t Items(int index) const;

    // Copies a SHORT or SSHORT source as SHORT; any other source removes
    // the tag.
    void Assign(const TISOSpeedRatings* source);

private:
    IExifValueOwner& owner_;
};

// ---------------------------------------------------------- GPS coordinates

// XMP's form of a GPS coordinate, "DDD,MM.mmmmmmK" (minutes to the
// millionth), of decimal degrees with the letters of positive and negative
// values.
std::u16string GPSCoordinateXMPText(double degrees, std::pair<char, char> hemispheres);
// XMP's rational form of an altitude's magnitude in metres, to the centimetre.
std::u16string GPSAltitudeXMPText(double metres);

class TGPSCoordinate {
public:
    // The reference tag is always the value tag minus 1.
    // The XMP mirror is the value tag's in kTagTable.
    TGPSCoordinate(IExifValueOwner& owner, uint16_t valueTagID)
        : owner_(owner), valueTagID_(valueTagID), xmp_(XMPMirrorOf(scGps, valueTagID)) {}
    virtual ~TGPSCoordinate() = default;
    TGPSCoordinate(const TGPSCoordinate&) = delete;
    TGPSCoordinate& operator=(const TGPSCoordinate&) = delete;

    TExifFraction Degrees() const { return Element(0); }
    TExifFraction Minutes() const { return Element(1); }
    TExifFraction Seconds() const { return Element(2); }
    // The reference letter, upper case; NUL when there is none.
    char Direction() const;
    void SetDirection(char value);
    // "12,30,0N", or "12,30.5N" without seconds; empty without degrees or
    // minutes.
    std::string AsString() const;

    // The value of decimal degrees (negative: south or west) as whole
    // degrees, whole minutes and seconds to the thousandth (about 3 cm),
    // with its reference letter and XMP mirror.
    void SetDegrees(double degrees);
    // The reference letters of positive and negative values.
    virtual std::pair<char, char> Hemispheres() const { return {'N', 'S'}; }

    uint16_t ValueTagID() const { return valueTagID_; }
    uint16_t RefTagID() const { return static_cast<uint16_t>(valueTagID_ - 1); }

    // Only between instances of the same class (EConvertError otherwise); a
    // source without the value tag removes both tags.
    void Assign(const TGPSCoordinate* source);

protected:
    // For the message of a refused assignment.
    virtual const char* ClassName() const;

private:
    TExifFraction Element(int index) const;
    TExifSection& Section() const;

    IExifValueOwner& owner_;
    uint16_t valueTagID_;
    TXMPMirror xmp_;
};

class TGPSLatitude : public TGPSCoordinate {
public:
    using TGPSCoordinate::TGPSCoordinate;

protected:
    const char* ClassName() const override { return "TGPSLatitude"; }
};

class TGPSLongitude : public TGPSCoordinate {
public:
    using TGPSCoordinate::TGPSCoordinate;
    std::pair<char, char> Hemispheres() const override { return {'E', 'W'}; }

protected:
    const char* ClassName() const override { return "TGPSLongitude"; }
};

} // namespace lumbrel

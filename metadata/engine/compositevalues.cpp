/*
 * Presents EXIF tags that belong together, or that pack several values into one, as single
 * objects: flash flags, version numbers, resolutions, ISO ratings and GPS coordinates. Getters
 * decode the owner's tags afresh on each call, so no decoded value is cached here and two objects
 * over the same tags see each other's changes. Setters write the tag first and then, except for
 * versions, bring the matching property of the owner's XMP packet into line. The Assign methods
 * copy from another object of the kind, and a null source clears the target.
 */
#include "compositevalues.h"

#include "exiftags.h"
#include "platform/exceptions.h"
#include "platform/format.h"
#include "platform/unicode.h"
#include "tagaccess.h"

#include <cmath>
#include <typeinfo>
#include <vector>

namespace lumbrel {

// ------------------------------------------------------------------- flash

namespace {

// Flags of 0x19, for example, mean fired (bit 0) and mode 3 (0x18 >> 3), with the return bits, bit
// 5 and bit 6 clear.
constexpr uint16_t kFiredBit = 1 << 0;
constexpr uint16_t kReturnDetectedBit = 1 << 1;
constexpr uint16_t kReturnFunctionBit = 1 << 2;
constexpr uint16_t kModeShift = 3;
constexpr uint16_t kModeBits = 3 << kModeShift;
constexpr uint16_t kNoFlashFunctionBit = 1 << 5;
constexpr uint16_t kRedEyeBit = 1 << 6;
constexpr TXMPMirror kFlashXMP = TagInfo("Flash").Mirror;

// The detected bit counts only together with the function bit: 0x06 gives esDetected, 0x04
// esUndetected, and 0x02 alone still esNoDetectionFunction.
TExifStrobeLight StrobeLightOf(uint16_t flags) {
    if (!(flags & kReturnFunctionBit)) return esNoDetectionFunction;
    return flags & kReturnDetectedBit ? esDetected : esUndetected;
}

} // namespace

uint16_t TExifFlashInfo::Flags() const {
    uint16_t flags;
    // A tag that is missing or can't be read as a word gives 0. WriteFlags removes the tag for 0,
    // so the getters see no difference between no tag and no flags.
    return owner_.Sections(scExif)->TryGetWordValue(kFlagsTagID, 0, flags) ? flags : 0;
}

bool TExifFlashInfo::Fired() const {
    return Flags() & kFiredBit;
}
void TExifFlashInfo::SetFired(bool value) {
    SetBits(kFiredBit, value ? kFiredBit : 0);
}

TExifFlashMode TExifFlashInfo::Mode() const {
    return static_cast<TExifFlashMode>((Flags() & kModeBits) >> kModeShift);
}
void TExifFlashInfo::SetMode(TExifFlashMode value) {
    // The mask cuts the shifted value to two bits, so a larger one can't spill into the
    // neighbouring flags.
    SetBits(kModeBits, static_cast<uint16_t>((value << kModeShift) & kModeBits));
}

// The stored bit has the opposite sense: set means no flash function. Without a tag the flags are
// 0, so the answer is true.
bool TExifFlashInfo::Present() const {
    return !(Flags() & kNoFlashFunctionBit);
}
void TExifFlashInfo::SetPresent(bool value) {
    SetBits(kNoFlashFunctionBit, value ? 0 : kNoFlashFunctionBit);
}

bool TExifFlashInfo::RedEyeReduction() const {
    return Flags() & kRedEyeBit;
}
void TExifFlashInfo::SetRedEyeReduction(bool value) {
    SetBits(kRedEyeBit, value ? kRedEyeBit : 0);
}

TExifStrobeLight TExifFlashInfo::StrobeLight() const {
    return StrobeLightOf(Flags());
}
void TExifFlashInfo::SetStrobeLight(TExifStrobeLight value) {
    uint16_t bits = 0;
    if (value == esUndetected) bits = kReturnFunctionBit;
    if (value == esDetected) bits = kReturnFunctionBit | kReturnDetectedBit;
    // Both return bits are replaced together, so going from esDetected to esUndetected also clears
    // the detected bit; any other value clears both.
    SetBits(kReturnFunctionBit | kReturnDetectedBit, bits);
}

TExifFraction TExifFlashInfo::Energy() const {
    return owner_.Sections(scExif)->GetFractionValue(kEnergyTagID, 0);
}
void TExifFlashInfo::SetEnergy(TExifFraction value) {
    owner_.Sections(scExif)->SetFractionValue(kEnergyTagID, 0, value);
    constexpr TXMPMirror mirror = TagInfo("FlashEnergy").Mirror;
    owner_.XMPPacket().WriteProperty(mirror.Schema, mirror.Name, pkSimple,
                                     Utf8ToUtf16(FractionToText(value)));
}

void TExifFlashInfo::Assign(const TExifFlashInfo* source) {
    // Both values are read before the first write, so a source backed by the same tags is not read
    // half changed. A null source gives flags 0, which removes the flags tag and its property.
    const uint16_t flags = source ? source->Flags() : 0;
    const TExifFraction energy = source ? source->Energy() : TExifFraction{};
    WriteFlags(flags);
    SetEnergy(energy);
}

void TExifFlashInfo::SetBits(uint16_t mask, uint16_t bits) {
    // Bits outside mask keep their stored value. With flags 0x19, mask 0x01 and bits 0, the result
    // is 0x18.
    WriteFlags(static_cast<uint16_t>((Flags() & ~mask) | (bits & mask)));
}

void TExifFlashInfo::WriteFlags(uint16_t flags) {
    TXMPPacket& packet = owner_.XMPPacket();
    // Clearing the last set bit deletes the tag and its property instead of storing a 0.
    if (flags == 0) {
        owner_.Sections(scExif)->Remove(kFlagsTagID);
        packet.RemoveProperty(kFlashXMP.Schema, kFlashXMP.Name);
        return;
    }
    owner_.Sections(scExif)->SetArrayElement(kFlagsTagID, dtShort, 0, &flags);
    // The update policy governs only the XMP side; the tag has been written by now whichever
    // branch follows.
    if (packet.UpdatePolicy() == upRemove) {
        packet.RemoveProperty(kFlashXMP.Schema, kFlashXMP.Name);
        return;
    }
    TXMPSchema* schema = nullptr;
    TXMPProperty* property = nullptr;
    if (!packet.FindSchema(kFlashXMP.Schema, schema) ||
        !schema->FindProperty(kFlashXMP.Name, property)) {
        // Under this policy an existing property is refreshed, but a missing one is not created.
        if (packet.UpdatePolicy() == upUpdateOnly) return;
        schema = &packet.FindOrAddSchema(kFlashXMP.Schema);
        if (!schema->FindProperty(kFlashXMP.Name, property))
            property = &schema->AddProperty(kFlashXMP.Name);
    }
    property->SetKind(pkStructure);
    const TExifStrobeLight strobe = StrobeLightOf(flags);
    property->WriteSubProperty(u"Fired", static_cast<bool>(flags & kFiredBit));
    property->WriteSubProperty(u"Function", static_cast<bool>(flags & kNoFlashFunctionBit));
    property->WriteSubProperty(u"Mode", (flags & kModeBits) >> kModeShift);
    property->WriteSubProperty(u"RedEyeMode", static_cast<bool>(flags & kRedEyeBit));
    // These numbers are bits 1 and 2 read as one value: 0x04 >> 1 is 2 and 0x06 >> 1 is 3. The
    // detected bit without the function bit goes out as 0.
    property->WriteSubProperty(u"Return", strobe == esNoDetectionFunction ? 0
                                          : strobe == esUndetected        ? 2
                                                                          : 3);
}

// ---------------------------------------------------------------- versions

TExifSection& TCustomExifVersion::Section() const {
    return *owner_.Sections(DescribeKind().Section);
}

uint8_t TCustomExifVersion::GetValue(int part) const {
    const TExifVersionKind kind = DescribeKind();
    uint8_t stored;
    // part counts from the kind's FirstElement. An element that can't be read counts as 0, which
    // for the major number means no version at all.
    if (!Section().TryGetByteValue(kind.TagID, kind.FirstElement + part, stored)) return 0;
    // Both the digit "2" and the number 2 mean 2.
    return stored < '0' ? stored : static_cast<uint8_t>(stored - '0');
}

void TCustomExifVersion::SetValue(int part, uint8_t value) {
    const TExifVersionKind kind = DescribeKind();
    // With AsciiDigits the number 2 is stored as the character '2' (50), otherwise as 2 itself;
    // GetValue turns both back into 2.
    const auto stored = static_cast<uint8_t>(kind.AsciiDigits ? value + '0' : value);
    Section().SetArrayElement(kind.TagID, kind.DataType, kind.FirstElement + part, &stored);
}

std::string TCustomExifVersion::AsString() const {
    const uint8_t major = Major();
    if (major == 0) return {};
    // Major 2, minor 3 and release 1 give "2.31". Nothing separates the last two, so SetAsString
    // finds them at positions 2 and 3.
    return Format("%d%s%d%d", major, ".", Minor(), Release());
}

void TCustomExifVersion::SetAsString(std::string_view value) {
    if (value.empty()) {
        Assign(nullptr);
        return;
    }
    auto digit = [&](size_t at) {
        // Positions past the end count as 0, so "2.3" sets 2, 3 and 0.
        return at < value.size() ? static_cast<uint8_t>(value[at] - '0') : uint8_t{0};
    };
    SetMajor(digit(0));
    // One character after the major number is the separator.
    SetMinor(value.size() > 1 ? digit(2) : 0);
    SetRelease(value.size() > 1 ? digit(3) : 0);
}

void TCustomExifVersion::Assign(const TCustomExifVersion* source) {
    // A source whose major number is 0 counts as having no version, and the whole tag goes rather
    // than its single parts.
    if (!source || source->Major() == 0) {
        Section().Remove(DescribeKind().TagID);
        return;
    }
    // All three parts are read before the first write, as the source may be backed by the same
    // tag.
    const uint8_t major = source->Major(), minor = source->Minor(), release = source->Release();
    SetMajor(major);
    SetMinor(minor);
    SetRelease(release);
}

// ------------------------------------------------------------- resolutions

TExifSection& TCustomExifResolution::Section() const {
    return *owner_.Sections(DescribeKind().Section);
}

TExifFraction TCustomExifResolution::X() const {
    return Section().GetFractionValue(DescribeKind().XTagID, 0);
}
void TCustomExifResolution::SetX(TExifFraction value) {
    const TExifResolutionKind kind = DescribeKind();
    SetFraction(kind.XTagID, value);
}

TExifFraction TCustomExifResolution::Y() const {
    return Section().GetFractionValue(DescribeKind().YTagID, 0);
}
void TCustomExifResolution::SetY(TExifFraction value) {
    const TExifResolutionKind kind = DescribeKind();
    SetFraction(kind.YTagID, value);
}

void TCustomExifResolution::SetFraction(uint16_t tagID, TExifFraction value) {
    Section().SetFractionValue(tagID, 0, value);
    const TXMPMirror mirror = XMPMirrorOf(DescribeKind().Section, tagID);
    // Not every tag has an XMP counterpart; without one only the tag is written.
    if (!mirror.Empty())
        owner_.XMPPacket().WriteProperty(mirror.Schema, mirror.Name, pkSimple,
                                         Utf8ToUtf16(FractionToText(value)));
}

uint16_t TCustomExifResolution::Unit() const {
    uint16_t unit;
    // A missing or unreadable unit reads as 1, the same value for which SetUnit drops the XMP
    // property while still storing the tag.
    return Section().TryGetWordValue(DescribeKind().UnitTagID, 0, unit) ? unit : 1;
}
void TCustomExifResolution::SetUnit(uint16_t value) {
    const TExifResolutionKind kind = DescribeKind();
    Section().SetWordValue(kind.UnitTagID, 0, value);
    const TXMPMirror mirror = XMPMirrorOf(kind.Section, kind.UnitTagID);
    if (mirror.Empty()) return;
    // 1 (no unit) is what a reader assumes when the property is missing.
    if (value == 1)
        owner_.XMPPacket().RemoveProperty(mirror.Schema, mirror.Name);
    else
        owner_.XMPPacket().WriteProperty(mirror.Schema, mirror.Name, static_cast<int>(value));
}

// Copies X, Y and unit, or clears all three when the source is null or lacks a rational X or Y.
// The two objects may describe different tags, so the source is checked with its own tag numbers
// and the target is written with its own.
void TCustomExifResolution::Assign(const TCustomExifResolution* source) {
    TOwnerUpdate update(&owner_);
    const TExifResolutionKind kind = DescribeKind();
    bool complete = false;
    if (source) {
        const TExifResolutionKind from = source->DescribeKind();
        const TExifSection& s = source->Section();
        complete = s.TagExists(from.XTagID, {dtRational}) && s.TagExists(from.YTagID, {dtRational});
    }
    if (!complete) {
        Section().Remove({kind.XTagID, kind.YTagID, kind.UnitTagID});
        const TXMPMirror x = XMPMirrorOf(kind.Section, kind.XTagID);
        // The Y and unit names are removed under X's schema, so the mirrors of one kind must share
        // a schema, and X having none stands for all three having none.
        if (!x.Empty())
            owner_.XMPPacket().RemoveProperties(
                x.Schema, {std::u16string(x.Name),
                           std::u16string(XMPMirrorOf(kind.Section, kind.YTagID).Name),
                           std::u16string(XMPMirrorOf(kind.Section, kind.UnitTagID).Name)});
        return;
    }
    // Read in full before SetX, which could otherwise change a source backed by the same tags.
    const TExifFraction x = source->X(), y = source->Y();
    const uint16_t unit = source->Unit();
    SetX(x);
    SetY(y);
    SetUnit(unit);
}

// ------------------------------------------------------------- ISO ratings

namespace {
constexpr TXMPMirror kISOSpeedRatingsXMP = TagInfo("ISOSpeedRatings").Mirror;
} // namespace

std::string TISOSpeedRatings::AsString() const {
    const TExifTag* tag = owner_.Sections(scExif)->Find(kTagID);
    return tag ? tag->AsString() : std::string();
}

int TISOSpeedRatings::Count() const {
    const TExifTag* tag = owner_.Sections(scExif)->Find(kTagID);
    return tag ? tag->ElementCount() : 0;
}

uint16_t TISOSpeedRatings::Items(int index) const {
    uint16_t value;
    return owner_.Sections(scExif)->TryGetWordValue(kTagID, index, value) ? value : 0;
}

void TISOSpeedRatings::Assign(const TISOSpeedRatings* source) {
    TExifSection& exif = *owner_.Sections(scExif);
    const TExifTag* from = source ? source->owner_.Sections(scExif)->Find(kTagID) : nullptr;
    // Both accepted types have two-byte elements, so the bytes can be stored as dtShort below
    // without conversion. Any other type is treated like a missing source and clears the target.
    if (!from || (from->DataType() != dtShort && from->DataType() != dtSShort)) {
        exif.Remove(kTagID);
        owner_.XMPPacket().RemoveProperty(kISOSpeedRatingsXMP.Schema, kISOSpeedRatingsXMP.Name);
        return;
    }
    // A copy first: the source may be this very tag.
    const std::vector<uint8_t> bytes(from->Data(), from->Data() + from->DataSize());
    const int32_t count = from->ElementCount();
    TExifTag* tag = exif.Find(kTagID);
    if (!tag) tag = exif.AddTag(kTagID, dtShort, count);
    // Sets type and count along with the bytes, so an existing tag of another type or length ends
    // up as dtShort too.
    tag->UpdateData(dtShort, count, bytes.data());
    owner_.XMPPacket().WriteProperty(kISOSpeedRatingsXMP.Schema, kISOSpeedRatingsXMP.Name, pkSeq,
                                     Utf8ToUtf16(tag->AsString()));
}

// ---------------------------------------------------------- GPS coordinates

TExifSection& TGPSCoordinate::Section() const {
    return *owner_.Sections(scGps);
}

TExifFraction TGPSCoordinate::Element(int index) const {
    return Section().GetFractionValue(valueTagID_, index);
}

namespace {
char UpperLetter(char c) {
    return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}
bool IsLetter(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}
} // namespace

char TGPSCoordinate::Direction() const {
    const TExifTag* ref = Section().Find(RefTagID());
    // A usable reference holds at least two elements, the letter and its terminator; anything
    // shorter or of another type reads as no direction.
    if (!ref || ref->DataType() != dtAscii || ref->ElementCount() < 2) return '\0';
    return UpperLetter(static_cast<char>(ref->Data()[0]));
}

std::string TGPSCoordinate::AsString() const {
    const TExifFraction degrees = Degrees(), minutes = Minutes(), seconds = Seconds();
    // Without usable degrees and minutes there is no text, which SetDirection takes as nothing to
    // write to XMP.
    if (degrees.Denominator == 0 || minutes.Denominator == 0) return {};
    const std::string ref = Section().GetStringValue(RefTagID());
    if (seconds.Denominator != 0)
        return FractionToText(degrees) + "," + FractionToText(minutes) + "," +
               FractionToText(seconds) + ref;
    // With no seconds, the minutes carry the fraction: 306/10 becomes 30.6. The casts read the
    // stored 32 bits as unsigned, so a value with the top bit set doesn't turn negative.
    const double decimalMinutes = static_cast<double>(static_cast<uint32_t>(minutes.Numerator)) /
                                  static_cast<uint32_t>(minutes.Denominator);
    return FractionToText(degrees) + "," + FloatToStr(decimalMinutes) + ref;
}

// Stores the letter in upper case and rebuilds the XMP text from the coordinate's current value,
// so the value tag must be in place before this call. '\0' removes both the reference and the XMP
// property.
void TGPSCoordinate::SetDirection(char value) {
    TXMPPacket& packet = owner_.XMPPacket();
    if (value == '\0') {
        Section().Remove(RefTagID());
        packet.RemoveProperty(xmp_.Schema, xmp_.Name);
        return;
    }
    std::string text = AsString();
    const char letter = UpperLetter(value);
    Section().SetStringValue(RefTagID(), std::string(1, letter));
    if (text.empty()) return;
    // AsString ends with the old reference, if there was one. It is stripped so that the new
    // letter replaces it: a text ending in "N" ends in "S" after a change to 's'.
    while (!text.empty() && IsLetter(text.back()))
        text.pop_back();
    text.push_back(letter);
    packet.WriteProperty(xmp_.Schema, xmp_.Name, pkSimple, Utf8ToUtf16(text));
}

std::u16string GPSCoordinateXMPText(double degrees, std::pair<char, char> hemispheres) {
    // Integers all the way: no locale turns the decimal point into a comma.
    const int64_t microMinutes = std::llround(std::fabs(degrees) * 60e6);
    // Zero takes the first letter, as SetDegrees does for the reference tag.
    const char letter = degrees < 0 ? hemispheres.second : hemispheres.first;
    return Utf8ToUtf16(Format("%d,%02d.%06d%c", static_cast<int>(microMinutes / 60000000),
                              static_cast<int>(microMinutes / 1000000 % 60),
                              static_cast<int>(microMinutes % 1000000), letter));
}

std::u16string GPSAltitudeXMPText(double metres) {
    // Whole hundredths, without the sign: both 12.3 and -12.3 give "1230/100".
    return Utf8ToUtf16(Format("%lld/100", std::llround(std::fabs(metres) * 100)));
}

void TGPSCoordinate::SetDegrees(double degrees) {
    TOwnerUpdate update(&owner_);
    // Thousandths of an arc second, rounded before the split so that the seconds stay below 60.
    // 12.51 degrees are 45036000 of them: 12 degrees, then 1836000 left for 30 minutes, then
    // 36000, stored as 36000/1000 seconds.
    int64_t milli = std::llround(std::fabs(degrees) * 3600000.0);
    const auto whole = static_cast<int32_t>(milli / 3600000);
    milli %= 3600000;
    const auto minutes = static_cast<int32_t>(milli / 60000);
    const auto seconds = static_cast<int32_t>(milli % 60000);
    TExifSection& gps = Section();
    // Starts from no tag, so neither the type nor extra elements of an older value survive the
    // three writes.
    gps.Remove(valueTagID_);
    gps.SetFractionValue(valueTagID_, 0, {whole, 1});
    gps.SetFractionValue(valueTagID_, 1, {minutes, 1});
    gps.SetFractionValue(valueTagID_, 2, {seconds, 1000});
    const auto [positive, negative] = Hemispheres();
    gps.SetStringValue(RefTagID(), std::string(1, degrees < 0 ? negative : positive));
    // Computed from degrees itself and not from the rounded tag values: a millionth of a minute is
    // finer than the tag's thousandth of a second.
    owner_.XMPPacket().WriteProperty(xmp_.Schema, xmp_.Name, pkSimple,
                                     GPSCoordinateXMPText(degrees, Hemispheres()));
}

const char* TGPSCoordinate::ClassName() const {
    return "TGPSCoordinate";
}

void TGPSCoordinate::Assign(const TGPSCoordinate* source) {
    if (source == this) return;
    // The dynamic types must match exactly; sharing this base class is not enough. The test comes
    // before any change, so a refused source leaves the target as it was.
    if (source && typeid(*source) != typeid(*this))
        throw EConvertError(TErrorKind::ValueNotAssignable, {source->ClassName(), ClassName()});
    TOwnerUpdate update(&owner_);
    const TExifTag* from = source ? source->Section().Find(source->valueTagID_) : nullptr;
    // A source without a value tag clears the target completely, even if it still has a direction.
    if (!from) {
        Section().Remove({valueTagID_, RefTagID()});
        owner_.XMPPacket().RemoveProperty(xmp_.Schema, xmp_.Name);
        return;
    }
    // The bytes alone: the tag keeps its own number, which differs between
    // a position and a destination.
    const std::vector<uint8_t> bytes(from->Data(), from->Data() + from->DataSize());
    TExifTag* tag = Section().Find(valueTagID_);
    if (!tag) tag = Section().AddTag(valueTagID_, from->DataType(), from->ElementCount());
    tag->UpdateData(from->DataType(), from->ElementCount(), bytes.data());
    // Comes last because it builds the XMP text from the value just copied. A source without a
    // readable direction passes '\0', which removes the target's reference and XMP property but
    // keeps the value.
    SetDirection(source->Direction());
}

} // namespace lumbrel

/*
 * Converts tag values between their stored bytes and the text or numbers callers use. Text
 * assigned to a tag is parsed into a byte buffer according to the tag's type and handed to
 * UpdateData, while the reverse direction builds the text on demand and caches it in the tag. The
 * section's typed reads look the tag up, check index and type, and report failure or a default
 * instead of raising. Its indexed writes meet in SetArrayElement, which creates, retypes or grows
 * the tag as needed. Date-times span two tags, the main text and a sub-second text kept in the
 * Exif section, and their last conversion is cached per thread.
 */
#include "tagaccess.h"

#include "exiftags.h"
#include "platform/bytes.h"
#include "platform/datetext.h"
#include "platform/exceptions.h"
#include "platform/format.h"
#include "platform/unicode.h"

#include <algorithm>
#include <cassert>
#include <cstring>
#include <limits>
#include <vector>

namespace lumbrel {

// --- text helpers ---

bool IsAsciiText(std::string_view s) {
    return IsAscii(s);
}
bool IsAsciiText(std::u16string_view s) {
    return IsAscii(s);
}

// The parts are held as int32_t whatever the tag's type, so the unsigned form casts them back
// first: a stored numerator of -1 prints as 4294967295, but as -1 when isSigned is set.
std::string FractionToText(TExifFraction value, bool isSigned) {
    if (value.Denominator == 0) return {};
    const auto num = static_cast<uint32_t>(value.Numerator);
    const auto den = static_cast<uint32_t>(value.Denominator);
    if (isSigned) {
        if (value.Denominator == 1) return std::to_string(value.Numerator);
        return std::to_string(value.Numerator) + "/" + std::to_string(value.Denominator);
    }
    if (den == 1) return std::to_string(num);
    return std::to_string(num) + "/" + std::to_string(den);
}

namespace {
// Parses one side of a fraction; out is written only on success. The int32_t carries the bit
// pattern of either range, so 4294967295 is stored as -1 and FractionToText restores it by its
// unsigned cast.
bool ParseFractionPart(std::string_view s, bool isSigned, int32_t& out) {
    // Digits only (a minus first when signed): no blanks, no plus sign.
    if (s.empty()) return false;
    const bool negative = s.front() == '-';
    if (negative && !isSigned) return false;
    const std::string_view digits = negative ? s.substr(1) : s;
    if (digits.empty()) return false;
    // Screening the characters first keeps the accepted syntax independent of whatever other forms
    // TryStrToInt64 may take.
    for (char c : digits)
        if (c < '0' || c > '9') return false;
    int64_t v;
    if (!TryStrToInt64(s, v)) return false;
    // The lower bound depends on the sign, the upper one is the unsigned limit in both modes. The
    // int64_t holds either range without overflow, so the comparison comes before the narrowing.
    if (v < (negative ? int64_t{std::numeric_limits<int32_t>::min()} : 0) ||
        v > int64_t{std::numeric_limits<uint32_t>::max()})
        return false;
    out = static_cast<int32_t>(static_cast<uint32_t>(v));
    return true;
}
} // namespace

// Splits at the first slash only: "1/2/3" leaves "2/3" as the denominator, which fails the digit
// check. A zero denominator in the text, as in "5/0", is accepted as it stands.
TExifFraction TextToFraction(std::string_view text, bool isSigned) {
    TExifFraction r;
    const size_t slash = text.find('/');
    if (slash == std::string_view::npos) {
        if (!ParseFractionPart(text, isSigned, r.Numerator)) return {};
        r.Denominator = 1;
        return r;
    }
    // A fresh value is returned rather than r, because the numerator may already have been filled
    // when the denominator fails.
    if (!ParseFractionPart(text.substr(0, slash), isSigned, r.Numerator) ||
        !ParseFractionPart(text.substr(slash + 1), isSigned, r.Denominator))
        return {};
    return r;
}

std::string BinToHexString(const void* data, int64_t size) {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    std::string out;
    if (size <= 0) return out;
    out.reserve(static_cast<size_t>(size) * 2);
    const auto* p = static_cast<const uint8_t*>(data);
    for (int64_t i = 0; i < size; ++i) {
        // High half first, so the byte 0xA5 gives "A5", the order SetAsString reads back.
        out.push_back(kDigits[p[i] >> 4]);
        out.push_back(kDigits[p[i] & 0xF]);
    }
    return out;
}

namespace {

// Text bytes up to the first NUL: cameras pad text values with zeros, and
// some store no terminator at all, so the last byte is kept when it is not one.
std::string TextUpToNul(const uint8_t* p, size_t length) {
    const auto* c = reinterpret_cast<const char*>(p);
    const void* nul = std::memchr(c, 0, length);
    return std::string(c, nul ? static_cast<size_t>(static_cast<const char*>(nul) - c) : length);
}

// Little-endian UTF-16 code units up to the first zero unit.
std::u16string WideTextUpToNul(const uint8_t* p, size_t units) {
    std::u16string out;
    out.reserve(units);
    for (size_t i = 0; i < units; ++i) {
        const auto unit = static_cast<char16_t>(LoadLittleEndian16(p + 2 * i));
        if (unit == 0) break;
        out.push_back(unit);
    }
    return out;
}

// The inverse of WideTextUpToNul: low byte first on any host, then a zero unit. "A" becomes the
// four bytes 41 00 00 00, and the readers leave that last unit out of their count.
std::vector<uint8_t> WideTextBytes(const std::u16string& s) {
    std::vector<uint8_t> bytes;
    bytes.reserve((s.size() + 1) * 2);
    for (char16_t c : s) {
        bytes.push_back(static_cast<uint8_t>(c & 0xFF));
        bytes.push_back(static_cast<uint8_t>(c >> 8));
    }
    bytes.push_back(0);
    bytes.push_back(0);
    return bytes;
}

// Element counts are int32_t; a longer buffer raises ERangeError here instead of wrapping to a
// negative count.
int32_t CountOf(size_t n) {
    if (n > static_cast<size_t>(std::numeric_limits<int32_t>::max())) throw ERangeError();
    return static_cast<int32_t>(n);
}

// Copies in the host's byte order, matching Element. memcpy is used because p points into a byte
// buffer and need not be aligned for T.
template <typename T> void WriteNumber(uint8_t* p, T value) {
    std::memcpy(p, &value, sizeof(T));
}

// Does no checking of its own: the caller must have verified that index is below ElementCount and
// that sizeof(T) is the element size of the tag's type, or the copy runs outside the data.
template <typename T> T Element(const TExifTag& tag, int index) {
    T v;
    std::memcpy(&v, tag.Data() + static_cast<size_t>(index) * sizeof(T), sizeof(T));
    return v;
}

// The text of one element, chosen by the tag's type. Types not listed give an empty text; ASCII
// and UNDEFINED tags are handled as a whole by ComputeAsString before it gets here.
std::string ElementText(const TExifTag& tag, int i) {
    switch (tag.DataType()) {
    case dtByte:
        return std::to_string(Element<uint8_t>(tag, i));
    case dtShort:
        return std::to_string(Element<uint16_t>(tag, i));
    case dtLong:
        return std::to_string(Element<uint32_t>(tag, i));
    case dtSByte:
        return std::to_string(Element<int8_t>(tag, i));
    case dtSShort:
        return std::to_string(Element<int16_t>(tag, i));
    case dtSLong:
    case dtIfd:
        return std::to_string(Element<int32_t>(tag, i));
    case dtRational:
    case dtSRational:
        return FractionToText(Element<TExifFraction>(tag, i), tag.DataType() == dtSRational);
    case dtFloat:
        return FloatToStr(Element<float>(tag, i));
    case dtDouble:
        return FloatToStr(Element<double>(tag, i));
    default:
        return {};
    }
}

// Refuses a value outside the type's range before the caller narrows it: 70000 for a SHORT raises
// ERangeError, where a bare cast would store 4464.
int64_t RangedInteger(const std::string& item, int64_t low, int64_t high) {
    const int64_t v = StrToInt64(item);
    if (v < low || v > high) throw ERangeError();
    return v;
}

int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

} // namespace

// --- the text form of a tag ---

std::string TExifTag::ComputeAsString() const {
    switch (dataType_) {
    case dtAscii:
        return TextUpToNul(data_.data(), static_cast<size_t>(elementCount_));
    case dtUndefined:
        return BinToHexString(data_.data(), DataSize());
    default:
        break;
    }
    // Must precede the numeric path: such text lies in BYTE elements and would otherwise come out
    // as a comma-separated list of numbers.
    if (HoldsWideString()) {
        // The count is in bytes and includes the terminator: 10 bytes make 10 / 2 - 1 = 4 units.
        // Below two bytes the subtraction would go negative and turn into a huge size_t, hence the
        // guard.
        const size_t units = elementCount_ >= 2 ? static_cast<size_t>(elementCount_ / 2 - 1) : 0;
        return Utf16ToUtf8(WideTextUpToNul(data_.data(), units));
    }
    if (elementCount_ == 1) return ElementText(*this, 0);
    std::vector<std::string> items;
    items.reserve(static_cast<size_t>(elementCount_));
    for (int i = 0; i < elementCount_; ++i)
        items.push_back(ElementText(*this, i));
    return JoinCommaText(items);
}

// Computes the text on first use. An empty cache stands for "not computed yet", so a tag whose
// text really is empty is computed again on each call.
const std::string& TExifTag::AsString() const {
    if (asString_.empty() && elementCount_ > 0) asString_ = ComputeAsString();
    return asString_;
}

// The tag's current type decides how the text is read, so a caller that wants another type must
// set it first. Each branch builds its bytes completely before calling UpdateData; an exception
// while parsing therefore leaves the data as it was.
void TExifTag::SetAsString(const std::string& text) {
    if (text.empty()) {
        SetElementCount(0);
    } else if (dataType_ == dtAscii) {
        // The section sets the ASCII rule, so a tag without a section accepts any characters.
        if (section_ && section_->EnforceASCII() && !IsAsciiText(text)) throw ENotOnlyASCIIError();
        std::string bytes = text;
        bytes.push_back('\0');
        UpdateData(dtAscii, CountOf(bytes.size()), bytes.data());
    } else if (dataType_ == dtUndefined) {
        // A pair with a character that is not a hexadecimal digit reads as 0.
        std::vector<uint8_t> bytes(text.size() / 2);
        for (size_t i = 0; i < bytes.size(); ++i) {
            const int hi = HexDigit(text[2 * i]), lo = HexDigit(text[2 * i + 1]);
            bytes[i] = hi < 0 || lo < 0 ? 0 : static_cast<uint8_t>(hi * 16 + lo);
        }
        UpdateData(dtUndefined, CountOf(bytes.size()), bytes.data());
    } else if (HoldsWideString()) {
        const std::vector<uint8_t> bytes = WideTextBytes(Utf8ToUtf16(text));
        UpdateData(dtByte, CountOf(bytes.size()), bytes.data());
    } else {
        // One list item per element: "1,2,3" on a SHORT tag gives three elements in six bytes.
        const std::vector<std::string> items = SplitCommaText(text);
        const int elem = TagDataTypeSize(dataType_);
        std::vector<uint8_t> bytes(items.size() * static_cast<size_t>(elem));
        for (size_t i = 0; i < items.size(); ++i) {
            uint8_t* p = bytes.data() + i * static_cast<size_t>(elem);
            const std::string& item = items[i];
            switch (dataType_) {
            case dtByte:
                *p = static_cast<uint8_t>(RangedInteger(item, 0, 255));
                break;
            case dtShort:
                WriteNumber(p, static_cast<uint16_t>(RangedInteger(item, 0, 65535)));
                break;
            case dtLong:
                WriteNumber(p, static_cast<uint32_t>(StrToInt64(item)));
                break;
            case dtSByte:
                *p = static_cast<uint8_t>(StrToInt(item));
                break;
            case dtSShort:
                WriteNumber(p, static_cast<uint16_t>(StrToInt(item)));
                break;
            case dtSLong:
            case dtIfd:
                WriteNumber(p, StrToInt(item));
                break;
            case dtRational:
            case dtSRational:
                // A fraction that does not parse is stored as 0/0 and raises nothing, unlike an
                // integer item outside its range.
                WriteNumber(p, TextToFraction(item, dataType_ == dtSRational));
                break;
            case dtFloat:
                WriteNumber(p, static_cast<float>(StrToFloat(item)));
                break;
            case dtDouble:
                WriteNumber(p, StrToFloat(item));
                break;
            default:
                break;
            }
        }
        UpdateData(dataType_, CountOf(items.size()), bytes.data());
    }
    // Caches the text as it was given, not as ComputeAsString would write it: after assigning
    // "6/1" to a RATIONAL tag, AsString gives "6/1", while the computed form would be "6".
    asString_ = text;
}

// --- typed reads ---

bool TExifSection::TryGetByteValue(uint16_t id, int index, uint8_t& value) const {
    const TExifTag* tag = Find(id);
    if (!tag || index < 0 || index >= tag->ElementCount()) return false;
    // UNDEFINED counts as bytes here, though the word and long reads below do not accept it.
    if (!TTagDataTypes{dtByte, dtSByte, dtUndefined}.Contains(tag->DataType())) return false;
    value = tag->Data()[index];
    return true;
}

// Widens bytes as well as reading shorts. Signed types are not sign-extended: an SBYTE of -1
// arrives as 255, and an SSHORT of -1 as 65535.
bool TExifSection::TryGetWordValue(uint16_t id, int index, uint16_t& value) const {
    const TExifTag* tag = Find(id);
    if (!tag || index < 0 || index >= tag->ElementCount()) return false;
    switch (tag->DataType()) {
    case dtByte:
    case dtSByte:
        value = tag->Data()[index];
        return true;
    case dtShort:
    case dtSShort:
        value = Element<uint16_t>(*tag, index);
        return true;
    default:
        return false;
    }
}

bool TExifSection::TryGetLongValue(uint16_t id, int index, TOptionalLong& value) const {
    const TExifTag* tag = Find(id);
    if (!tag || index < 0 || index >= tag->ElementCount()) return false;
    switch (tag->DataType()) {
    case dtByte:
    case dtSByte:
        value = TOptionalLong(tag->Data()[index]);
        return true;
    case dtShort:
    case dtSShort:
        value = TOptionalLong(Element<uint16_t>(*tag, index));
        return true;
    case dtLong:
    case dtSLong:
        // LONG and SLONG share one path, so the 32 bits are taken as signed: a LONG of 4294967295
        // arrives as -1.
        value = TOptionalLong(Element<int32_t>(*tag, index));
        return true;
    default:
        return false;
    }
}

TOptionalLong TExifSection::GetLongValue(uint16_t id, int index) const {
    TOptionalLong v;
    return TryGetLongValue(id, index, v) ? v : TOptionalLong::MissingValue();
}

TExifFraction TExifSection::GetFractionValue(uint16_t id, int index, TExifFraction def) const {
    const TExifTag* tag = Find(id);
    if (!tag || index < 0 || index >= tag->ElementCount()) return def;
    // Only the two rational types qualify; a whole number stored as SHORT or LONG yields def, not
    // n/1.
    if (tag->DataType() != dtRational && tag->DataType() != dtSRational) return def;
    return Element<TExifFraction>(*tag, index);
}

bool TExifSection::TryGetStringValue(uint16_t id, std::string& value) const {
    const TExifTag* tag = Find(id);
    if (!tag || tag->DataType() != dtAscii || tag->ElementCount() <= 0) return false;
    value = TextUpToNul(tag->Data(), static_cast<size_t>(tag->ElementCount()));
    return true;
}

std::string TExifSection::GetStringValue(uint16_t id, const std::string& def) const {
    std::string v;
    return TryGetStringValue(id, v) ? v : def;
}

bool TExifSection::TryGetWideStringValue(uint16_t id, std::u16string& value) const {
    const TExifTag* tag = Find(id);
    // A count of 1 has to be refused: 1 / 2 - 1 is -1, which would become a huge unit count. Two
    // or three bytes give zero units, and so success with an empty text.
    if (!tag || tag->DataType() != dtByte || tag->ElementCount() <= 1) return false;
    value = WideTextUpToNul(tag->Data(), static_cast<size_t>(tag->ElementCount() / 2 - 1));
    return true;
}

std::u16string TExifSection::GetWideStringValue(uint16_t id, const std::u16string& def) const {
    std::u16string v;
    return TryGetWideStringValue(id, v) ? v : def;
}

// Joins the main text in this section with the sub-second digits, which are looked up in the Exif
// section whichever section the main tag belongs to. Without an owner, or with subSecID 0, the
// time is read without them. A main text that does not parse gives def.
TDateTime TExifSection::GetDateTimeValue(uint16_t id, uint16_t subSecID, TDateTime def) const {
    std::string subSeconds;
    if (owner_ && subSecID != 0) {
        const TExifSection* exif = owner_->Sections(scExif);
        const TExifTag* sub = exif ? exif->Find(subSecID) : nullptr;
        // One element is taken off for the terminator and at most three digits are used, so
        // "123456" contributes "123", the milliseconds.
        if (sub && sub->DataType() == dtAscii && sub->ElementCount() > 1)
            subSeconds =
                TextUpToNul(sub->Data(), static_cast<size_t>(std::min(sub->ElementCount() - 1, 3)));
    }
    TDateTime result;
    return ParseExifDateTime(GetStringValue(id), subSeconds, result) ? result : def;
}

// --- typed writes ---

namespace {

struct TDateTimeTexts {
    TDateTime value = 0;
    std::string main;   // "YYYY:MM:DD HH:MM:SS"
    std::string subSec; // milliseconds, three digits
};

// A batch writes one capture time into several tags: the last conversion is
// kept and reused, one per thread (a batch prepares pictures on a second one).
const TDateTimeTexts& DateTimeTexts(TDateTime value) {
    thread_local TDateTimeTexts last;
    // The test for an empty main text catches a thread's first call: value starts at 0, so
    // comparing values alone would take the unfilled texts for the conversion of 0.
    if (last.main.empty() || last.value != value) {
        last.main = ExifDateTimeText(value);
        last.subSec = ExifSubSecondsText(value);
        last.value = value;
    }
    return last;
}

} // namespace

// The common path of the indexed writes. The tag is given the requested type and grown to hold
// index if needed, never shortened: index 1 in a three-element tag keeps the count at 3, index 4
// raises it to 5. element must point to one value of that type's size.
TExifTag* TExifSection::SetArrayElement(uint16_t id, TTagDataType type, int index,
                                        const void* element) {
    assert(index >= 0 && "SetArrayElement: negative index");
    // Repeats the assert for builds with NDEBUG. The largest int is refused too, because index + 1
    // would overflow.
    if (index < 0 || index == std::numeric_limits<int32_t>::max()) throw ERangeError();
    TExifTag* tag = Find(id);
    if (tag)
        tag->UpdateData(type, std::max(tag->ElementCount(), index + 1), nullptr);
    else
        tag = AddTag(id, type, index + 1);
    const size_t size = static_cast<size_t>(TagDataTypeSize(type));
    // Fetched only after the resize, which may move the buffer.
    uint8_t* p = tag->MutableData() + static_cast<size_t>(index) * size;
    // Writing the value that is already there raises no data change from here.
    if (std::memcmp(p, element, size) != 0) {
        std::memcpy(p, element, size);
        tag->Changed(tcData);
    }
    return tag;
}

void TExifSection::SetByteValue(uint16_t id, int index, uint8_t value) {
    SetArrayElement(id, dtByte, index, &value);
}

void TExifSection::SetWordValue(uint16_t id, int index, uint16_t value) {
    SetArrayElement(id, dtShort, index, &value);
}

void TExifSection::SetLongWordValue(uint16_t id, int index, uint32_t value) {
    SetArrayElement(id, dtLong, index, &value);
}

// An empty value removes the tag. The count covers the terminator: "Canon" is stored as six
// elements, the sixth being the NUL that c_str supplies. The ASCII check comes before AddTag, so a
// refused text leaves no new tag behind.
void TExifSection::SetStringValue(uint16_t id, const std::string& value) {
    if (value.empty()) {
        Remove(id);
        return;
    }
    if (EnforceASCII() && !IsAsciiText(value)) throw ENotOnlyASCIIError();
    const int32_t count = CountOf(value.size() + 1);
    TExifTag* tag = Find(id);
    if (!tag) tag = AddTag(id, dtAscii, count);
    tag->UpdateData(dtAscii, count, value.c_str());
}

void TExifSection::SetWideStringValue(uint16_t id, const std::u16string& value) {
    if (value.empty()) {
        Remove(id);
        return;
    }
    const std::vector<uint8_t> bytes = WideTextBytes(value);
    const int32_t count = CountOf(bytes.size());
    TExifTag* tag = Find(id);
    if (!tag) tag = AddTag(id, dtByte, count);
    // Also for a tag that already existed, perhaps with another type or length; both are replaced
    // together with the data.
    tag->UpdateData(dtByte, count, bytes.data());
}

// A missing value shortens or removes the tag where it can. With three elements, clearing index 2
// leaves two; clearing index 1 writes the missing value in place, so that the later element keeps
// its index. Clearing the sole element removes the tag, and an index outside it changes nothing.
void TExifSection::SetFractionValue(uint16_t id, int index, TExifFraction value,
                                    TTagDataType type) {
    if (!value.IsMissing()) {
        SetArrayElement(id, type, index, &value);
        return;
    }
    TExifTag* tag = Find(id);
    if (!tag || index < 0 || index >= tag->ElementCount()) return;
    if (index == tag->ElementCount() - 1) {
        if (index == 0)
            Remove(id);
        else
            tag->SetElementCount(index);
    } else {
        SetArrayElement(id, type, index, &value);
    }
}

// Keeps the two tags in step: an existing sub-second tag is rewritten or deleted with the main
// one, even when precise times are not asked for. A new one is added only for a nonzero time and
// with AlwaysWritePreciseTimes set.
void TExifSection::SetDateTimeValue(uint16_t id, uint16_t subSecID, TDateTime value) {
    TExifTag* sub = nullptr;
    if (owner_ && subSecID != 0) {
        if (TExifSection* exif = owner_->Sections(scExif)) {
            sub = exif->Find(subSecID);
            // Four elements: three digits and the terminator.
            if (!sub && value != 0 && owner_->AlwaysWritePreciseTimes())
                sub = exif->AddTag(subSecID, dtAscii, 4);
        }
    }
    if (value == 0) {
        Remove(id);
        if (sub) sub->Section()->Delete(sub);
        return;
    }
    // A copy: a change handler may write another date-time meanwhile.
    const TDateTimeTexts texts = DateTimeTexts(value);
    SetStringValue(id, texts.main);
    if (sub) {
        // The type goes first because SetAsString reads the text by the current type; on a SHORT
        // tag "045" would be stored as a number.
        sub->SetDataType(dtAscii);
        sub->SetAsString(texts.subSec);
    }
}

} // namespace lumbrel

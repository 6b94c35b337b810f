// The typed properties of TCustomExifData: single metadata values read from
// and written to their tags, with their XMP mirrors.
#include "exifdata.h"

#include "copytags.h"

#include "platform/bytes.h"
#include "platform/exceptions.h"
#include "platform/format.h"
#include "platform/unicode.h"
#include "tagaccess.h"
#include "tagids.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <string_view>
#include <vector>

namespace lumbrel {

namespace {

// The XMP mirrors of kTagTable; a tag without one does not compile.
consteval TXMPMirror XMP(std::string_view tagName) {
    const TXMPMirror mirror = TagInfo(tagName).Mirror;
    // A throw reached during consteval evaluation is a compile error, so a wrong tag name or an
    // empty mirror stops the build and not a running program.
    if (mirror.Empty()) throw "tag without an XMP mirror";
    return mirror;
}
// Some tags are mirrored to a second XMP property as well; the setters of Software, Keywords and
// UserRating write both, passing this one and the one from XMP().
consteval TXMPMirror AlsoXMP(std::string_view tagName) {
    const TXMPMirror mirror = TagInfo(tagName).AlsoMirror;
    if (mirror.Empty()) throw "tag without a second XMP mirror";
    return mirror;
}

// Forwards whatever the WriteProperty overloads take after the name: a kind and a text, a date and
// a flag, or an int. The packet's update policy decides what comes of the write.
template <typename... Value>
void WriteXMP(TXMPPacket& packet, TXMPMirror mirror, const Value&... value) {
    packet.WriteProperty(mirror.Schema, mirror.Name, value...);
}
void RemoveXMP(TXMPPacket& packet, TXMPMirror mirror) {
    packet.RemoveProperty(mirror.Schema, mirror.Name);
}

// The 8-byte character-code headers of UserComment.
constexpr std::string_view kUnicodeHeader{"UNICODE\0", 8};
// The explicit length keeps the padding NULs. A view built from the literal alone would end at the
// first NUL, hold 5 characters, and not equal the 8 bytes compared with it.
constexpr std::string_view kAsciiHeader{"ASCII\0\0\0", 8};

// MicrosoftPhoto ratings of one to five stars.
constexpr std::u16string_view kMicrosoftRatings[] = {u"", u"1", u"25", u"50", u"75", u"99"};

// Element counts are int32_t, so a size above 2147483647 raises ERangeError here rather than
// wrapping to a negative count.
int32_t CountOf(size_t n) {
    if (n > static_cast<size_t>(std::numeric_limits<int32_t>::max())) throw ERangeError();
    return static_cast<int32_t>(n);
}

// String tags are taken as UTF-8 and XMP text is UTF-16; plain ASCII passes through with the same
// characters.
std::u16string Wide(const std::string& text) {
    return Utf8ToUtf16(text);
}

// The ordinal of a reference letter (first letter 1, ...), 0 for anything
// else.
uint8_t LetterOrdinal(const std::string& text, std::string_view letters) {
    // An empty text, such as a reference with no letter, has no first character to look at and
    // counts as missing.
    if (text.empty()) return 0;
    char c = text[0];
    // Only the first character counts, and lower case is accepted: "k" against "KMN" becomes K and
    // gives 1, "N" is found at index 2 and gives 3.
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    const size_t at = letters.find(c);
    return at == std::string_view::npos ? 0 : static_cast<uint8_t>(at + 1);
}

// The inverse of LetterOrdinal: ordinal 2 of "AV" gives "V". Ordinal 0 and ordinals past the last
// letter give an empty text, which keeps the index below within range.
std::string OrdinalLetter(uint8_t ordinal, std::string_view letters) {
    if (ordinal == 0 || ordinal > letters.size()) return {};
    return std::string(1, letters[ordinal - 1u]);
}

// Tells by the section's dynamic type whether a value may outgrow its place. The container's
// section class decides this when the sections are made.
bool IsExtendable(const TExifSection& section) {
    return dynamic_cast<const TExtendableExifSection*>(&section) != nullptr;
}

// The text after a UserComment header, without trailing characters below
// "!"; empty for an unknown header. UNICODE text is in the byte order of the
// block it came from, as other EXIF readers and writers take it.
std::u16string UserCommentText(const TExifTag& tag, TByteOrder order) {
    const bool bigEndian = order == boBigEndian;
    const uint8_t* bytes = tag.Data();
    const auto* p = reinterpret_cast<const char*>(bytes);
    const size_t size = static_cast<size_t>(tag.DataSize());
    // Reads 8 bytes unchecked, so callers must make sure the value has them: Comments asks for
    // more than 9 elements, UserCommentContent tests the size first.
    const std::string_view header(p, 8);
    if (header == kUnicodeHeader) {
        std::u16string text;
        text.reserve((size - 8) / 2);
        // Takes whole 16-bit units only. In a value of 13 bytes the units at 8 and 10 are read and
        // the odd byte at 12 is dropped.
        for (size_t i = 8; i + 1 < size; i += 2)
            text.push_back(static_cast<char16_t>(Load16(bytes + i, bigEndian)));
        // Padding NULs at the end must go before the text reaches IsBinaryText, which takes a
        // single remaining NUL as a sign of binary data.
        while (!text.empty() && text.back() < u'!')
            text.pop_back();
        return text;
    }
    if (header == kAsciiHeader) {
        std::string_view text(p + 8, size - 8);
        // The cast to unsigned matters where char is signed: bytes from 0x80 up would compare as
        // negative and the end of a UTF-8 text would be cut off.
        while (!text.empty() && static_cast<uint8_t>(text.back()) < '!')
            text.remove_suffix(1);
        // Decoding as UTF-8 reads true ASCII unchanged and also copes with UTF-8 text stored under
        // the ASCII header.
        return Utf8ToUtf16(text);
    }
    return {};
}

// Text with nothing to read: only blanks, NULs or control characters (some
// cameras fill an unset owner with blanks). Such an author or comment is no
// author or comment.
bool IsBlankText(std::u16string_view text) {
    // Besides control characters and the space, this takes in the no-break space (0xA0), the
    // ideographic space (0x3000) and the byte order mark (0xFEFF). An empty text is blank too,
    // since all_of is true for an empty range.
    return std::all_of(text.begin(), text.end(), [](char16_t c) {
        return c <= u' ' || (c >= 0x7F && c <= 0xA0) || c == 0x3000 || c == 0xFEFF;
    });
}

// Binary data where a comment goes (some phones fill UserComment with it):
// NULs inside, or mostly characters that print nothing.
bool IsBinaryText(std::u16string_view text) {
    if (text.find(u'\0') != std::u16string_view::npos) return true;
    // Tab, line feed and carriage return are normal in a comment and do not count. From 0xFFFD up
    // are the replacement character, which stands for failed decoding, and two noncharacters.
    const auto unprintable = std::count_if(text.begin(), text.end(), [](char16_t c) {
        return (c < u' ' && c != u'\t' && c != u'\n' && c != u'\r') || (c >= 0x7F && c <= 0x9F) ||
               c >= 0xFFFD;
    });
    // More than half must be unprintable: 4 of 8 is still text, 5 of 8 is binary. An empty text is
    // not binary (0 > 0 is false); IsBlankText is what rejects it.
    return static_cast<size_t>(unprintable) * 2 > text.size();
}

// A comment the rules can take as one.
bool IsCommentText(std::u16string_view text) {
    return !IsBlankText(text) && !IsBinaryText(text);
}

// What a UserComment value holds: a comment (under the "ASCII" or "UNICODE"
// header), nothing (only blanks, NULs or control characters, under any
// header), or something else that must be kept as it is: binary data, or
// text in a code not read here.
enum class TUserCommentContent : uint8_t { Blank, Text, Other };

// Decides whether SetComments and EnsureAuthorAndCommentsInCommonTags may overwrite the value.
// Both leave Other alone; the first replaces Blank and Text, the second only Blank.
TUserCommentContent UserCommentContent(const TExifTag& tag, TByteOrder order) {
    const auto* p = reinterpret_cast<const char*>(tag.Data());
    const auto size = static_cast<size_t>(tag.DataSize());
    if (size >= 8) {
        const std::string_view header(p, 8);
        if (header == kUnicodeHeader || header == kAsciiHeader) {
            const std::u16string text = UserCommentText(tag, order);
            // Blank is tested first, so a bare header with no text after it ends here and can be
            // filled in later.
            if (IsBlankText(text)) return TUserCommentContent::Blank;
            return IsBinaryText(text) ? TUserCommentContent::Other : TUserCommentContent::Text;
        }
    }
    // Reached for an unknown header or a value under 8 bytes. A short value has no content after a
    // header, so it is Blank whatever its bytes are; longer ones are judged on the raw bytes after
    // the first 8.
    const std::string_view content = size >= 8 ? std::string_view(p + 8, size - 8) : "";
    return std::all_of(content.begin(), content.end(),
                       [](char c) { return static_cast<uint8_t>(c) <= ' '; })
               ? TUserCommentContent::Blank
               : TUserCommentContent::Other;
}

// A "UNICODE" UserComment value in the block's byte order.
std::vector<uint8_t> UnicodeUserComment(std::u16string_view text, TByteOrder order) {
    // The result is 8 header bytes plus 2 for each UTF-16 unit, with no terminator: "Hello" takes
    // 18 bytes. UserCommentText must be given the same byte order to read it back.
    std::vector<uint8_t> bytes(kUnicodeHeader.begin(), kUnicodeHeader.end());
    bytes.reserve(8 + 2 * text.size());
    for (char16_t c : text) {
        uint8_t unit[2];
        Store16(unit, c, order == boBigEndian);
        bytes.insert(bytes.end(), unit, unit + 2);
    }
    return bytes;
}

bool HasXMPProperty(const TXMPPacket& packet, TXMPMirror mirror) {
    return HasXMPProperty(packet, mirror.Schema, mirror.Name);
}

// The date of GPSDateStamp ("YYYY:MM:DD"), or 0.
TDateTime GPSDate(const std::string& text) {
    // Expects exactly 10 characters and takes the numbers from positions 0, 5 and 8. The
    // separators are not compared, so "2024-03-05" reads like "2024:03:05". A part that is no
    // number, or a date that cannot be encoded, gives 0, which callers take as no date.
    if (text.size() != 10) return 0;
    const std::string_view t(text);
    int32_t year, month, day;
    TDateTime date;
    if (!TryStrToInt(t.substr(0, 4), year) || !TryStrToInt(t.substr(5, 2), month) ||
        !TryStrToInt(t.substr(8, 2), day) || !TryEncodeDate(year, month, day, date))
        return 0;
    return date;
}

// The time of GPSTimeStamp (hours, minutes, seconds as RATIONAL), when all
// three are usable.
bool GPSTime(const TExifSection& gps, TDateTime& time) {
    const TExifTag* stamp = gps.Find(kGPSTimeStampTagID);
    // Another data type is not interpreted: the divisions below rely on unsigned numerator and
    // denominator pairs.
    if (!stamp || stamp->DataType() != dtRational) return false;
    uint32_t parts[3];
    for (int i = 0; i < 3; ++i) {
        const TExifFraction f = gps.GetFractionValue(kGPSTimeStampTagID, i);
        // A zero denominator makes the whole time unusable, and must be caught before the
        // division.
        if (f.Denominator == 0) return false;
        // RATIONAL is unsigned, hence the casts before dividing. Integer division drops the
        // fraction: seconds stored as 4575/100 become 45.
        parts[i] = static_cast<uint32_t>(f.Numerator) / static_cast<uint32_t>(f.Denominator);
    }
    // Checked while still unsigned, so a huge value cannot turn negative in the int casts below. A
    // leap second of 60 is refused as well.
    if (parts[0] > 23 || parts[1] > 59 || parts[2] > 59) return false;
    return TryEncodeTime(static_cast<int>(parts[0]), static_cast<int>(parts[1]),
                         static_cast<int>(parts[2]), 0, time);
}

} // namespace

// ------------------------------------------------------------- shared rules

uint8_t TCustomExifData::ReadEnum(TSectionKind kind, uint16_t id, uint8_t limit) const {
    // Common reader of the SHORT enumerations. 0 stands both for a missing tag and for an ordinal
    // above limit, the highest one the caller's enum knows.
    uint16_t word;
    if (!ConstSection(kind).TryGetWordValue(id, 0, word)) return 0;
    // Only the low byte is used: a stored 259 (0x0103) reads as 3, and the range check sees that
    // 3.
    const auto ordinal = static_cast<uint8_t>(word & 0xFF);
    // With EnsureEnumsInRange off, the stored ordinal is passed on as it is, so a caller may then
    // get an enum value that has no name.
    return EnsureEnumsInRange() && ordinal > limit ? 0 : ordinal;
}

namespace {

// Ordinal 0 removes the tag, which ReadEnum reads back as 0. XMP is left to the caller, since the
// texts differ from property to property.
void WriteEnum(TExifSection& section, uint16_t id, uint8_t ordinal) {
    if (ordinal == 0)
        section.Remove(id);
    else
        section.SetWordValue(id, 0, ordinal);
}

void WriteByteEnum(TExifSection& section, uint16_t id, uint8_t ordinal, TXMPPacket& packet,
                   TXMPMirror xmp) {
    // Zero means undefined, so tag and mirror go together; a mirror left behind would still state
    // the old value to XMP readers.
    if (ordinal == 0) {
        section.Remove(id);
        RemoveXMP(packet, xmp);
        return;
    }
    // These tags hold a single byte of type UNDEFINED, which is why the word setter used by
    // WriteEnum does not fit here.
    section.SetArrayElement(id, dtUndefined, 0, &ordinal);
    WriteXMP(packet, xmp, static_cast<int>(ordinal));
}

// The single-byte counterpart of ReadEnum. It is a free function without access to the container,
// so the caller passes its EnsureEnumsInRange setting as inRange.
uint8_t ReadByteEnum(const TExifSection& section, uint16_t id, uint8_t limit, bool inRange) {
    uint8_t value;
    if (!section.TryGetByteValue(id, 0, value)) return 0;
    return inRange && value > limit ? 0 : value;
}

} // namespace

// ----------------------------------------------------------------- IFD0

std::string TCustomExifData::CameraMake() const {
    return ConstSection(scMain).GetStringValue(kMakeTagID);
}
void TCustomExifData::SetCameraMake(const std::string& value) {
    // The pattern of most setters here: the tag first, then the mirror. If writing the tag throws,
    // XMP has not been touched. XMPPacket() parses a pending segment first, so the new value lands
    // among the properties already there.
    Section(scMain).SetStringValue(kMakeTagID, value);
    WriteXMP(XMPPacket(), XMP("Make"), pkSimple, Wide(value));
}

std::string TCustomExifData::CameraModel() const {
    return ConstSection(scMain).GetStringValue(kModelTagID);
}
void TCustomExifData::SetCameraModel(const std::string& value) {
    Section(scMain).SetStringValue(kModelTagID, value);
    WriteXMP(XMPPacket(), XMP("Model"), pkSimple, Wide(value));
}

std::string TCustomExifData::Copyright() const {
    return ConstSection(scMain).GetStringValue(kCopyrightTagID);
}
void TCustomExifData::SetCopyright(const std::string& value) {
    Section(scMain).SetStringValue(kCopyrightTagID, value);
    WriteXMP(XMPPacket(), XMP("Copyright"), pkAltLang, Wide(value));
}

TDateTime TCustomExifData::DateTime() const {
    return ConstSection(scMain).GetDateTimeValue(kDateTimeTagID, kSubsecTimeTagID);
}
void TCustomExifData::SetDateTime(TDateTime value) {
    Section(scMain).SetDateTimeValue(kDateTimeTagID, kSubsecTimeTagID, value);
    WriteXMP(XMPPacket(), XMP("DateTime"), value, false);
}

std::string TCustomExifData::ImageDescription() const {
    return ConstSection(scMain).GetStringValue(kImageDescriptionTagID);
}
void TCustomExifData::SetImageDescription(const std::string& value) {
    Section(scMain).SetStringValue(kImageDescriptionTagID, value);
    TXMPPacket& packet = XMPPacket();
    // XPSubject mirrors to the same property: emptying the description
    // must not wipe what the subject put there.
    const TExifTag* subject = Section(scMain).Find(kXPSubjectTagID);
    // The mirror is left alone only when all three conditions hold: the new text is empty, the
    // policy is not upRemove, and XPSubject has content. The ImageDescription tag itself has
    // already been written by then.
    if (value.empty() && packet.UpdatePolicy() != upRemove && subject &&
        subject->ElementCount() > 0)
        return;
    WriteXMP(packet, XMP("ImageDescription"), pkAltLang, Wide(value));
}

TTiffOrientation TCustomExifData::Orientation() const {
    return static_cast<TTiffOrientation>(ReadEnum(scMain, kOrientationTagID, toLeftBottom));
}
void TCustomExifData::SetOrientation(TTiffOrientation value) {
    // The two halves treat undefined differently: WriteEnum drops the tag for ordinal 0, while the
    // mirror is given an empty text. Other values go to XMP as decimal digits.
    WriteEnum(Section(scMain), kOrientationTagID, value);
    WriteXMP(XMPPacket(), XMP("Orientation"), pkSimple,
             value == toUndefined ? std::u16string() : Wide(IntToStr(value)));
}

std::string TCustomExifData::Software() const {
    return ConstSection(scMain).GetStringValue(kSoftwareTagID);
}
void TCustomExifData::SetSoftware(const std::string& value) {
    Section(scMain).SetStringValue(kSoftwareTagID, value);
    TXMPPacket& packet = XMPPacket();
    // Both mirrors get the same text, so readers of either property see the same program name.
    WriteXMP(packet, AlsoXMP("Software"), pkSimple, Wide(value));
    WriteXMP(packet, XMP("Software"), pkSimple, Wide(value));
}

std::u16string TCustomExifData::Author() const {
    const TExifSection& main = ConstSection(scMain);
    std::u16string result = main.GetWideStringValue(kXPAuthorTagID);
    // XPAuthor is preferred since it can hold non-ASCII names; Artist is asked only when that is
    // missing or blank. XMP is not consulted.
    if (IsBlankText(result)) result = Wide(main.GetStringValue(kArtistTagID));
    return IsBlankText(result) ? std::u16string() : result;
}

void TCustomExifData::SetAuthor(const std::u16string& value) {
    TXMPPacket& packet = XMPPacket();
    // The two mirrors take different kinds: an ordered list for the first, a plain text for the
    // second. Both get the value even when the Artist tag cannot hold it.
    WriteXMP(packet, XMP("XPAuthor"), pkSeq, value);
    WriteXMP(packet, XMP("Artist"), pkSimple, value);
    TExifSection& main = Section(scMain);
    if (value.empty()) {
        // Author falls back from one tag to the other, so leaving either behind would let the old
        // name show up again.
        main.Remove({kArtistTagID, kXPAuthorTagID});
        return;
    }
    // Artist is kept to ASCII here. For any other name it is removed, as it would otherwise go on
    // naming the previous author beside the new XPAuthor.
    if (!IsAsciiText(value)) {
        main.Remove(kArtistTagID);
    } else if (TExifTag* artist = main.Find(kArtistTagID)) {
        // A picture that kept its author in Artist keeps it there alone.
        const std::string text(value.begin(), value.end());
        // The count includes the terminating NUL: "Ann" is stored as 4 elements.
        artist->UpdateData(dtAscii, CountOf(text.size() + 1), text.c_str());
        // Author finds the name in Artist by itself, so XPAuthor is not added. Without an Artist
        // tag, the code goes on and writes XPAuthor only.
        if (!main.Find(kXPAuthorTagID)) return;
    }
    main.SetWideStringValue(kXPAuthorTagID, value);
}

std::u16string TCustomExifData::Comments() const {
    std::u16string result = ConstSection(scMain).GetWideStringValue(kXPCommentTagID);
    // A blank or binary XPComment does not hide a good UserComment: only a usable text ends the
    // search here.
    if (IsCommentText(result)) return result;
    const TExifTag* comment = ConstSection(scExif).Find(kUserCommentTagID);
    // Both accepted types have one-byte elements, so the count is also the size. At least 10 are
    // required: the 8-byte header and one UTF-16 unit, which also meets what UserCommentText
    // needs.
    if (!comment || (comment->DataType() != dtByte && comment->DataType() != dtUndefined) ||
        comment->ElementCount() <= 9)
        return {};
    result = UserCommentText(*comment, Endianness());
    return IsCommentText(result) ? result : std::u16string();
}

void TCustomExifData::SetComments(const std::u16string& value) {
    WriteXMP(XMPPacket(), XMP("UserComment"), pkAltLang, value);
    // Both tags are removed without looking at what UserComment holds; the check for foreign
    // content below concerns new texts only.
    if (value.empty()) {
        Section(scMain).Remove(kXPCommentTagID);
        Section(scExif).Remove(kUserCommentTagID);
        return;
    }
    Section(scMain).SetWideStringValue(kXPCommentTagID, value);
    TExifSection& exif = Section(scExif);
    // UserComment is only updated here, not created; adding a missing one is the work of
    // EnsureAuthorAndCommentsInCommonTags.
    TExifTag* comment = exif.Find(kUserCommentTagID);
    // What is no comment of ours to replace (a phone's binary data, text in
    // another code) stays byte for byte.
    if (!comment || UserCommentContent(*comment, Endianness()) == TUserCommentContent::Other)
        return;
    const std::vector<uint8_t> bytes = UnicodeUserComment(value, Endianness());
    const auto size = static_cast<int64_t>(bytes.size());
    // Extendable sections skip this limit. In a fixed one, a comment of 20 UTF-16 units needs 48
    // bytes and is refused if InitialDataSize is 40.
    if (size > comment->InitialDataSize() && !IsExtendable(exif)) {
        // The fixed layout has no room: an empty comment beats a stale one.
        comment->SetElementCount(0);
        return;
    }
    comment->UpdateData(dtUndefined, CountOf(bytes.size()), bytes.data());
}

void TCustomExifData::EnsureAuthorAndCommentsInCommonTags() {
    // Both values are read before anything is written, through the same getters that choose
    // between the tags, so blank and binary texts arrive here as empty and are not spread further.
    const std::u16string author = Author();
    const std::u16string comments = Comments();
    TExifSection& main = Section(scMain);
    TExifSection& exif = Section(scExif);
    // A tag holding only blanks is missing too, and is replaced.
    if (!author.empty() && IsAsciiText(author) && IsExtendable(main) &&
        IsBlankText(Wide(main.GetStringValue(kArtistTagID))))
        main.SetStringValue(kArtistTagID, std::string(author.begin(), author.end()));
    const TExifTag* userComment = exif.Find(kUserCommentTagID);
    // Only a missing or blank tag is filled. Existing text and foreign data stay, even when the
    // comment came from XPComment and differs. Fixed sections are left out because this may add a
    // tag.
    if (!comments.empty() && IsExtendable(exif) &&
        (!userComment ||
         UserCommentContent(*userComment, Endianness()) == TUserCommentContent::Blank)) {
        const std::vector<uint8_t> bytes = UnicodeUserComment(comments, Endianness());
        exif.AddOrUpdate(kUserCommentTagID, dtUndefined, CountOf(bytes.size()), bytes.data());
    }
    // A packet that could not be read is not replaced by a new one.
    TXMPPacket& packet = XMPPacket();
    // This test must follow the XMPPacket() call: parsing the pending segment is what shows
    // whether it is readable. The tags above are already completed by then.
    if (unreadableXMPSegment_) return;
    constexpr TXMPMirror creator = XMP("XPAuthor"), comment = XMP("UserComment");
    // HasXMPProperty protects what the packet already holds. upAlwaysWrite is passed explicitly so
    // that the missing property is created whatever the packet's own update policy says.
    if (!author.empty() && !HasXMPProperty(packet, creator))
        packet.WritePropertyWithPolicy(upAlwaysWrite, creator.Schema, creator.Name, pkSeq, author);
    if (!comments.empty() && !HasXMPProperty(packet, comment))
        packet.WritePropertyWithPolicy(upAlwaysWrite, comment.Schema, comment.Name, pkAltLang,
                                       comments);
}

std::u16string TCustomExifData::Keywords() const {
    return ConstSection(scMain).GetWideStringValue(kXPKeywordsTagID);
}
void TCustomExifData::SetKeywords(const std::u16string& value) {
    Section(scMain).SetWideStringValue(kXPKeywordsTagID, value);
    TXMPPacket& packet = XMPPacket();
    // Keywords are an unordered set, hence a bag in both mirrors, where authors use an ordered
    // list.
    WriteXMP(packet, XMP("XPKeywords"), pkBag, value);
    WriteXMP(packet, AlsoXMP("XPKeywords"), pkBag, value);
}

std::u16string TCustomExifData::Subject() const {
    return ConstSection(scMain).GetWideStringValue(kXPSubjectTagID);
}
void TCustomExifData::SetSubject(const std::u16string& value) {
    Section(scMain).SetWideStringValue(kXPSubjectTagID, value);
    // This lands on the same XMP property as ImageDescription, so the later of the two setters
    // decides its text.
    WriteXMP(XMPPacket(), XMP("XPSubject"), pkAltLang, value);
}

std::u16string TCustomExifData::Title() const {
    return ConstSection(scMain).GetWideStringValue(kXPTitleTagID);
}
void TCustomExifData::SetTitle(const std::u16string& value) {
    Section(scMain).SetWideStringValue(kXPTitleTagID, value);
    WriteXMP(XMPPacket(), XMP("XPTitle"), pkAltLang, value);
}

TWindowsStarRating TCustomExifData::UserRating() const {
    return static_cast<TWindowsStarRating>(ReadEnum(scMain, kRatingTagID, urFiveStars));
}
void TCustomExifData::SetUserRating(TWindowsStarRating value) {
    WriteEnum(Section(scMain), kRatingTagID, value);
    // Guards the index into kMicrosoftRatings, which has entries 0 to 5. A higher rating still
    // goes to the tag and the plain mirror, but the second mirror gets an empty text.
    const bool known = value <= urFiveStars;
    TXMPPacket& packet = XMPPacket();
    // The mirrors use different scales: a rating of 3 is written as "50" here and as "3" below.
    WriteXMP(packet, AlsoXMP("Rating"), pkSimple,
             known ? kMicrosoftRatings[value] : std::u16string_view());
    WriteXMP(packet, XMP("Rating"), pkSimple,
             value == urUndefined ? std::u16string() : Wide(IntToStr(value)));
}

// ------------------------------------------------------------ Exif IFD

TDateTime TCustomExifData::DateTimeOriginal() const {
    return ConstSection(scExif).GetDateTimeValue(kDateTimeOriginalTagID, kSubsecTimeOriginalTagID);
}
void TCustomExifData::SetDateTimeOriginal(TDateTime value) {
    // Date and fraction of a second live in two tags, so both IDs are passed; the getter names the
    // same pair.
    Section(scExif).SetDateTimeValue(kDateTimeOriginalTagID, kSubsecTimeOriginalTagID, value);
    WriteXMP(XMPPacket(), XMP("DateTimeOriginal"), value, false);
}

TDateTime TCustomExifData::DateTimeDigitized() const {
    return ConstSection(scExif).GetDateTimeValue(kDateTimeDigitizedTagID,
                                                 kSubsecTimeDigitizedTagID);
}
void TCustomExifData::SetDateTimeDigitized(TDateTime value) {
    Section(scExif).SetDateTimeValue(kDateTimeDigitizedTagID, kSubsecTimeDigitizedTagID, value);
    WriteXMP(XMPPacket(), XMP("DateTimeDigitized"), value, false);
}

TExifFileSource TCustomExifData::FileSource() const {
    return static_cast<TExifFileSource>(ReadByteEnum(ConstSection(scExif), kFileSourceTagID,
                                                     fsDigitalCamera, EnsureEnumsInRange()));
}
void TCustomExifData::SetFileSource(TExifFileSource value) {
    WriteByteEnum(Section(scExif), kFileSourceTagID, value, XMPPacket(), XMP("FileSource"));
}

std::string TCustomExifData::ImageUniqueID() const {
    return ConstSection(scExif).GetStringValue(kImageUniqueIDTagID);
}
void TCustomExifData::SetImageUniqueID(const std::string& value) {
    Section(scExif).SetStringValue(kImageUniqueIDTagID, value);
    WriteXMP(XMPPacket(), XMP("ImageUniqueID"), pkSimple, Wide(value));
}

std::string TCustomExifData::RelatedSoundFile() const {
    return ConstSection(scExif).GetStringValue(kRelatedSoundFileTagID);
}
void TCustomExifData::SetRelatedSoundFile(const std::string& value) {
    Section(scExif).SetStringValue(kRelatedSoundFileTagID, value);
    WriteXMP(XMPPacket(), XMP("RelatedSoundFile"), pkSimple, Wide(value));
}

TExifSceneType TCustomExifData::SceneType() const {
    return static_cast<TExifSceneType>(ReadByteEnum(ConstSection(scExif), kSceneTypeTagID,
                                                    esDirectlyPhotographed, EnsureEnumsInRange()));
}
void TCustomExifData::SetSceneType(TExifSceneType value) {
    WriteByteEnum(Section(scExif), kSceneTypeTagID, value, XMPPacket(), XMP("SceneType"));
}

std::string TCustomExifData::SpectralSensitivity() const {
    return ConstSection(scExif).GetStringValue(kSpectralSensitivityTagID);
}
void TCustomExifData::SetSpectralSensitivity(const std::string& value) {
    Section(scExif).SetStringValue(kSpectralSensitivityTagID, value);
    WriteXMP(XMPPacket(), XMP("SpectralSensitivity"), pkSimple, Wide(value));
}

std::string TCustomExifData::SubsecTime() const {
    return ConstSection(scExif).GetStringValue(kSubsecTimeTagID);
}
// Changes the tag alone. The XMP date written by SetDateTime keeps the value it was given then;
// the two other sub-second setters work the same way.
void TCustomExifData::SetSubsecTime(const std::string& value) {
    Section(scExif).SetStringValue(kSubsecTimeTagID, value);
}

std::string TCustomExifData::SubsecTimeOriginal() const {
    return ConstSection(scExif).GetStringValue(kSubsecTimeOriginalTagID);
}
void TCustomExifData::SetSubsecTimeOriginal(const std::string& value) {
    Section(scExif).SetStringValue(kSubsecTimeOriginalTagID, value);
}

std::string TCustomExifData::SubsecTimeDigitized() const {
    return ConstSection(scExif).GetStringValue(kSubsecTimeDigitizedTagID);
}
void TCustomExifData::SetSubsecTimeDigitized(const std::string& value) {
    Section(scExif).SetStringValue(kSubsecTimeDigitizedTagID, value);
}

// ------------------------------------------------------------ Interop IFD

std::string TCustomExifData::InteropTypeName() const {
    return ConstSection(scInterop).GetStringValue(kInteropIndexTagID);
}
// Interop values have no mirror written here, so the packet is not touched or parsed.
void TCustomExifData::SetInteropTypeName(const std::string& value) {
    Section(scInterop).SetStringValue(kInteropIndexTagID, value);
}

// ---------------------------------------------------------------- GPS IFD

TGPSAltitudeRef TCustomExifData::GPSAltitudeRef() const {
    uint8_t stored;
    if (!ConstSection(scGps).TryGetByteValue(kGPSAltitudeRefTagID, 0, stored)) return alTagMissing;
    // Exif defines only 0 (above sea level) and 1 (below). Other bytes count as missing unless
    // range checking is off.
    if (stored > 1 && EnsureEnumsInRange()) return alTagMissing;
    // A stored 0 is a real value here, so it cannot stand for a missing tag as in the other
    // enumerations. Ordinals are shifted by one: stored 0 gives 1, stored 1 gives 2.
    return static_cast<TGPSAltitudeRef>(stored + 1);
}
void TCustomExifData::SetGPSAltitudeRef(TGPSAltitudeRef value) {
    if (value == alTagMissing) {
        Section(scGps).Remove(kGPSAltitudeRefTagID);
        RemoveXMP(XMPPacket(), XMP("GPSAltitudeRef"));
        return;
    }
    // Undoes the shift of the getter. The missing case has to return before this, as it has no
    // stored byte.
    const auto stored = static_cast<uint8_t>(value - 1);
    Section(scGps).SetByteValue(kGPSAltitudeRefTagID, 0, stored);
    WriteXMP(XMPPacket(), XMP("GPSAltitudeRef"), static_cast<int>(stored));
}

TExifFraction TCustomExifData::GPSAltitude() const {
    return ConstSection(scGps).GetFractionValue(kGPSAltitudeTagID, 0);
}
void TCustomExifData::SetGPSAltitude(double metres) {
    // Two tags and two mirrors change below; the bracket joins them into one report, including
    // those of the nested SetGPSAltitudeRef.
    TOwnerUpdate update(this);
    // The fraction carries the magnitude only: -12.5 metres becomes 1250/100 with the reference
    // below sea level.
    const auto centimetres = std::llround(std::fabs(metres) * 100);
    // The numerator is an int32_t, so the limit is 21474836.47 metres. The check comes before the
    // first change, leaving the old altitude in place on failure.
    if (centimetres > std::numeric_limits<int32_t>::max()) throw ERangeError();
    // Removing the tag first means the new value starts from a fresh tag, with no type or extra
    // elements left from the old one.
    Section(scGps).Remove(kGPSAltitudeTagID);
    Section(scGps).SetFractionValue(kGPSAltitudeTagID, 0, {static_cast<int32_t>(centimetres), 100});
    SetGPSAltitudeRef(metres < 0 ? alBelowSeaLevel : alAboveSeaLevel);
    // The text is built from the signed, unrounded metres, not from the stored fraction.
    WriteXMP(XMPPacket(), XMP("GPSAltitude"), pkSimple, GPSAltitudeXMPText(metres));
}

std::string TCustomExifData::GPSSatellites() const {
    return ConstSection(scGps).GetStringValue(kGPSSatellitesTagID);
}
void TCustomExifData::SetGPSSatellites(const std::string& value) {
    Section(scGps).SetStringValue(kGPSSatellitesTagID, value);
    WriteXMP(XMPPacket(), XMP("GPSSatellites"), pkSimple, Wide(value));
}

namespace {

uint8_t ReadLetter(const TExifSection& gps, uint16_t id, std::string_view letters) {
    return LetterOrdinal(gps.GetStringValue(id), letters);
}

// The position of a character in letters is its enum ordinal, so getter and setter must pass the
// same string in the enum's order. Ordinal 0 writes an empty text to tag and mirror.
void WriteLetter(TExifSection& gps, uint16_t id, std::string_view letters, uint8_t ordinal,
                 TXMPPacket& packet, TXMPMirror xmp) {
    const std::string letter = OrdinalLetter(ordinal, letters);
    gps.SetStringValue(id, letter);
    WriteXMP(packet, xmp, pkSimple, Wide(letter));
}

} // namespace

TGPSStatus TCustomExifData::GPSStatus() const {
    return static_cast<TGPSStatus>(ReadLetter(ConstSection(scGps), kGPSStatusTagID, "AV"));
}
void TCustomExifData::SetGPSStatus(TGPSStatus value) {
    WriteLetter(Section(scGps), kGPSStatusTagID, "AV", value, XMPPacket(), XMP("GPSStatus"));
}

TGPSMeasureMode TCustomExifData::GPSMeasureMode() const {
    // The characters are digits but the result is their position: "2" gives ordinal 1 and "3"
    // gives 2.
    return static_cast<TGPSMeasureMode>(
        ReadLetter(ConstSection(scGps), kGPSMeasureModeTagID, "23"));
}
void TCustomExifData::SetGPSMeasureMode(TGPSMeasureMode value) {
    WriteLetter(Section(scGps), kGPSMeasureModeTagID, "23", value, XMPPacket(),
                XMP("GPSMeasureMode"));
}

TGPSSpeedRef TCustomExifData::GPSSpeedRef() const {
    return static_cast<TGPSSpeedRef>(ReadLetter(ConstSection(scGps), kGPSSpeedRefTagID, "KMN"));
}
void TCustomExifData::SetGPSSpeedRef(TGPSSpeedRef value) {
    WriteLetter(Section(scGps), kGPSSpeedRefTagID, "KMN", value, XMPPacket(), XMP("GPSSpeedRef"));
}

TGPSDirectionRef TCustomExifData::GPSTrackRef() const {
    return static_cast<TGPSDirectionRef>(ReadLetter(ConstSection(scGps), kGPSTrackRefTagID, "TM"));
}
void TCustomExifData::SetGPSTrackRef(TGPSDirectionRef value) {
    WriteLetter(Section(scGps), kGPSTrackRefTagID, "TM", value, XMPPacket(), XMP("GPSTrackRef"));
}

TGPSDirectionRef TCustomExifData::GPSImgDirectionRef() const {
    return static_cast<TGPSDirectionRef>(
        ReadLetter(ConstSection(scGps), kGPSImgDirectionRefTagID, "TM"));
}
void TCustomExifData::SetGPSImgDirectionRef(TGPSDirectionRef value) {
    WriteLetter(Section(scGps), kGPSImgDirectionRefTagID, "TM", value, XMPPacket(),
                XMP("GPSImgDirectionRef"));
}

TGPSDirectionRef TCustomExifData::GPSDestBearingRef() const {
    return static_cast<TGPSDirectionRef>(
        ReadLetter(ConstSection(scGps), kGPSDestBearingRefTagID, "TM"));
}
void TCustomExifData::SetGPSDestBearingRef(TGPSDirectionRef value) {
    WriteLetter(Section(scGps), kGPSDestBearingRefTagID, "TM", value, XMPPacket(),
                XMP("GPSDestBearingRef"));
}

TGPSDistanceRef TCustomExifData::GPSDestDistanceRef() const {
    return static_cast<TGPSDistanceRef>(
        ReadLetter(ConstSection(scGps), kGPSDestDistanceRefTagID, "KMN"));
}
void TCustomExifData::SetGPSDestDistanceRef(TGPSDistanceRef value) {
    WriteLetter(Section(scGps), kGPSDestDistanceRefTagID, "KMN", value, XMPPacket(),
                XMP("GPSDestDistanceRef"));
}

std::string TCustomExifData::GPSMapDatum() const {
    return ConstSection(scGps).GetStringValue(kGPSMapDatumTagID);
}
void TCustomExifData::SetGPSMapDatum(const std::string& value) {
    Section(scGps).SetStringValue(kGPSMapDatumTagID, value);
    WriteXMP(XMPPacket(), XMP("GPSMapDatum"), pkSimple, Wide(value));
}

TDateTime TCustomExifData::GPSDateTimeUTC() const {
    const TExifSection& gps = ConstSection(scGps);
    TDateTime date = GPSDate(gps.GetStringValue(kGPSDateStampTagID));
    TDateTime time;
    // Without a usable time the date stands alone, as midnight; it is 0 when the date stamp is
    // missing too.
    if (!GPSTime(gps, time)) return date;
    if (date == 0) {
        // A receiver that stamped only the time: the day is the capture's.
        date = DateTime();
        if (date == 0) date = DateTimeOriginal();
        // Drops the capture's time of day, which would otherwise be added to the GPS time.
        date = std::trunc(date);
    }
    // In a TDateTime before day 0 the fraction still counts forward from midnight, whatever the
    // sign. Day -2 at 06:00 is -2.25; adding 0.25 would give -1.75, which is 18:00 on the next
    // day.
    return date >= 0 ? date + time : date - time;
}

void TCustomExifData::SetGPSDateTimeUTC(TDateTime value) {
    TOwnerUpdate update(this);
    TExifSection& gps = Section(scGps);
    // 0 is the value the getter returns when nothing is recorded, so setting it clears both tags
    // and the mirror.
    if (value == 0) {
        gps.Remove({kGPSDateStampTagID, kGPSTimeStampTagID});
        RemoveXMP(XMPPacket(), XMP("GPSTimeStamp"));
        return;
    }
    TDateParts d;
    TTimeParts t;
    DecodeDateTime(value, d, t);
    // The padding to fixed widths gives the 10 characters GPSDate insists on, such as
    // "2024:03:05".
    gps.SetStringValue(kGPSDateStampTagID, Format("%.4d:%.2d:%.2d", d.year, d.month, d.day));
    // Milliseconds are left out: 14:05:09.700 is stored as 14/1, 5/1, 9/1. The mirror below is
    // given the full value.
    const int parts[3] = {t.hour, t.minute, t.second};
    for (int i = 0; i < 3; ++i)
        gps.SetFractionValue(kGPSTimeStampTagID, i, TExifFraction{parts[i], 1});
    WriteXMP(XMPPacket(), XMP("GPSTimeStamp"), value, false);
}

std::string TCustomExifData::GPSDateStamp() const {
    return ConstSection(scGps).GetStringValue(kGPSDateStampTagID);
}
// Writes the tag as given, without checking its form. A text GPSDate cannot read makes
// GPSDateTimeUTC fall back on the capture date.
void TCustomExifData::SetGPSDateStamp(const std::string& value) {
    Section(scGps).SetStringValue(kGPSDateStampTagID, value);
}

// ------------------------------------------------------------------ IFD1

TTiffOrientation TCustomExifData::ThumbnailOrientation() const {
    return static_cast<TTiffOrientation>(ReadEnum(scThumbnail, kOrientationTagID, toLeftBottom));
}
void TCustomExifData::SetThumbnailOrientation(TTiffOrientation value) {
    // The main picture's orientation has an XMP mirror, the thumbnail's is written to its tag
    // alone.
    WriteEnum(Section(scThumbnail), kOrientationTagID, value);
}

// ------------------------------------------------------ pixel dimensions

TOptionalLong TCustomExifData::PixelXDimension() const {
    return ConstSection(scExif).GetLongValue(kPixelXDimensionTagID, 0);
}
void TCustomExifData::SetPixelXDimension(const TOptionalLong& value) {
    SetPixelDimension(kPixelXDimensionTagID, value);
}

TOptionalLong TCustomExifData::PixelYDimension() const {
    return ConstSection(scExif).GetLongValue(kPixelYDimensionTagID, 0);
}
void TCustomExifData::SetPixelYDimension(const TOptionalLong& value) {
    SetPixelDimension(kPixelYDimensionTagID, value);
}

void TCustomExifData::SetPixelDimension(uint16_t id, const TOptionalLong& value) {
    TExifSection& exif = Section(scExif);
    // The tag is known only at run time here, so the compile-time XMP() cannot be used and the
    // mirror is looked up by section and ID.
    const TXMPMirror xmp = XMPMirrorOf(scExif, id);
    if (value.Missing) {
        exif.Remove(id);
        RemoveXMP(XMPPacket(), xmp);
        return;
    }
    TExifTag* existing = exif.Find(id);
    // A one-element SHORT keeps its type while the value fits: 4000 stays SHORT, 70000 goes on to
    // the next branch and makes the tag a LONG.
    if (existing && existing->DataType() == dtShort && existing->ElementCount() == 1 &&
        value.Value >= 0 && value.Value <= 65535) {
        exif.SetWordValue(id, 0, static_cast<uint16_t>(value.Value));
    } else if (existing) {
        // Also corrects a tag of another type or with several elements, which ends up as a single
        // LONG.
        existing->UpdateData(dtLong, 1, &value.Value);
    } else {
        // A new tag starts as LONG, even for a small value; only an existing SHORT is kept as one.
        exif.AddTag(id, dtLong, 1)->UpdateData(dtLong, 1, &value.Value);
    }
    WriteXMP(XMPPacket(), xmp, static_cast<int>(value.Value));
}

} // namespace lumbrel

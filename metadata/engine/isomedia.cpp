// Capture fields of ISO base media files (HEIF/AVIF, CR3, MP4/MOV/3GP) by a
// bounded walk over their boxes: every size is checked against its parent
// before anything is read, the depth and the number of boxes are bounded,
// and only the small boxes that hold the time are read (never a movie's
// data, however large).
#include "mediareaders.h"

#include "byteorder.h"
#include "tagids.h"

#include "platform/datetext.h"
#include "platform/exceptions.h"
#include "platform/format.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <functional>
#include <string_view>

namespace lumbrel {

namespace {

// Callers pass the depth as a fixed number, one more for each nested walk. The deepest here is 5:
// the data box of an item in udta/meta/ilst.
constexpr int kMaxBoxDepth = 8;
// Boxes looked at per file, in the file and in the payloads read.
constexpr int kMaxBoxes = 20000;
// Exif item extents joined.
constexpr uint64_t kMaxExifExtents = 16;
// A value of a QuickTime key or user-data text.
constexpr int64_t kMaxKeyValue = 1024;
// Seconds from 1904-01-01 (the movie header's epoch) to 1970-01-01.
constexpr int64_t kMovieEpochToUnix = 2082844800;

// Takes a literal of exactly four characters plus its NUL and packs it first character highest, so
// "moov" becomes 0x6D6F6F76, the same number BigEndian gives for those bytes in a file.
constexpr uint32_t FourCC(const char (&s)[5]) {
    return static_cast<uint32_t>(static_cast<uint8_t>(s[0])) << 24 |
           static_cast<uint32_t>(static_cast<uint8_t>(s[1])) << 16 |
           static_cast<uint32_t>(static_cast<uint8_t>(s[2])) << 8 |
           static_cast<uint32_t>(static_cast<uint8_t>(s[3]));
}
// The sign is the single byte 0xA9 in the file, so these types are built from numbers and not from
// a literal passed to FourCC.
constexpr uint32_t kCopyrightSign = 0xA9000000;            // the (c) of QuickTime's user-data types
constexpr uint32_t kUserMake = kCopyrightSign | 0x6D616B;  // (c)mak
constexpr uint32_t kUserModel = kCopyrightSign | 0x6D6F64; // (c)mod

// Canon's box of the CR3 metadata (CMT1..CMT4) inside moov.
constexpr std::array<uint8_t, 16> kCanonMetadataUuid = {
    0x85, 0xc0, 0xb6, 0x87, 0x82, 0x0f, 0x11, 0xe0, 0x81, 0x11, 0xf4, 0xce, 0x46, 0x2b, 0x6a, 0x48};
// Canon's top-level box of the CR3 preview (PRVW), after 8 bytes of its own.
constexpr std::array<uint8_t, 16> kCanonPreviewUuid = {
    0xea, 0xf4, 0x2b, 0x5e, 0x1c, 0x98, 0x4b, 0x88, 0xb9, 0xfb, 0xb7, 0xdc, 0x40, 0x6e, 0x4d, 0x16};
constexpr int64_t kCanonPreviewHeader = 8;
// A THMB or PRVW box's JPEG starts after a short header of sizes.
constexpr int64_t kMaxPreviewHeader = 32;

// QuickTime metadata keys read, and what they fill.
enum TKeyField { kfNone, kfCreationDate, kfMake, kfModel };
struct TKnownKey {
    std::string_view Name;
    TKeyField Field;
};
// Names must match exactly. Two names may fill one field; the readers fill only empty fields, so
// the first entry with text wins.
constexpr TKnownKey kKnownKeys[] = {
    {"com.apple.quicktime.creationdate", kfCreationDate},
    {"com.apple.quicktime.make", kfMake},
    {"com.apple.quicktime.model", kfModel},
    {"com.android.manufacturer", kfMake},
    {"com.android.model", kfModel},
};

// Takes 0 to 8 bytes; 00 00 01 02 gives 258. Zero bytes give 0, which the item location fields of
// width 0 rely on.
uint64_t BigEndian(const uint8_t* p, int bytes) {
    uint64_t v = 0;
    for (int i = 0; i < bytes; ++i)
        v = v << 8 | p[i];
    return v;
}

// Positions count from the start of the stream walked, which may be a payload in memory and not
// the file. UserType stays all zeros unless Type is uuid.
struct TBox {
    uint32_t Type = 0;
    int64_t Start = 0;
    int64_t Payload = 0; // after the header (and a uuid's user type)
    int64_t End = 0;
    std::array<uint8_t, 16> UserType{};
    int64_t PayloadSize() const { return End - Payload; }
};

// Walks boxes of one stream; every walker of a file shares one box count.
class TBoxWalker {
public:
    // The count is held by reference so that a walker made over a payload in memory goes on
    // counting where the file's walker stands.
    TBoxWalker(TStream& stream, int& boxes) : stream_(stream), boxes_(boxes) {}
    TStream& Stream() { return stream_; }

    // The boxes of [from, end) in order, until visit returns false. A box
    // that claims more than its parent holds is cut at the parent's end
    // and ends the walk.
    void Walk(int64_t from, int64_t end, int depth, const std::function<bool(const TBox&)>& visit) {
        if (depth > kMaxBoxDepth) throw EInvalidMediaData("Boxes nested too deep");
        // A range that reaches past a truncated stream is cut here, so the checks below compare
        // against bytes that exist.
        end = std::min(end, stream_.Size());
        int64_t pos = from;
        // Fewer than 8 bytes left cannot hold a header; such a tail ends the walk without an
        // error.
        while (pos >= 0 && end - pos >= 8) {
            if (++boxes_ > kMaxBoxes) throw EInvalidMediaData("Too many boxes");
            uint8_t header[16];
            // The position is set anew for each box because visit may have read or walked
            // elsewhere in the same stream.
            stream_.SetPosition(pos);
            stream_.ReadBuffer(header, 8);
            TBox box;
            box.Start = pos;
            box.Type = static_cast<uint32_t>(BigEndian(header + 4, 4));
            uint64_t size = BigEndian(header, 4);
            int64_t headerSize = 8;
            // Size 1 means that the real size is a 64-bit number after the type, so the header
            // takes 16 bytes and the payload starts 8 bytes later.
            if (size == 1) {
                if (end - pos < 16) throw EInvalidMediaData("Box header cut short");
                stream_.ReadBuffer(header + 8, 8);
                size = BigEndian(header + 8, 8);
                headerSize = 16;
            } else if (size == 0) {
                // To the end of the parent (of the file at the top).
                size = static_cast<uint64_t>(end - pos);
            }
            // This also guarantees progress: each step moves pos on by at least 8 bytes, so a size
            // of 2 to 7 cannot make the loop stall or read a box within a header.
            if (size < static_cast<uint64_t>(headerSize))
                throw EInvalidMediaData("Box smaller than its header");
            bool last = false;
            // The comparison is unsigned because a 64-bit size may exceed INT64_MAX; only after
            // the cut does it fit the signed positions.
            if (size > static_cast<uint64_t>(end - pos)) {
                size = static_cast<uint64_t>(end - pos);
                last = true;
            }
            box.End = pos + static_cast<int64_t>(size);
            if (box.Type == FourCC("uuid")) {
                // The 16 bytes of the user type must lie within this box, not just within its
                // parent.
                if (box.End - pos < headerSize + 16)
                    throw EInvalidMediaData("Box header cut short");
                stream_.SetPosition(pos + headerSize);
                stream_.ReadBuffer(box.UserType.data(), 16);
                headerSize += 16;
            }
            box.Payload = pos + headerSize;
            // A box that was cut is still visited, with End at the parent's end, before the walk
            // stops.
            if (!visit(box) || last) return;
            pos = box.End;
        }
    }

    // The payload of a box, when it is at most limit bytes.
    std::vector<uint8_t> Payload(const TBox& box, int64_t limit = kMaxMediaPayload) {
        // The size is checked before the read, so a huge box is refused without its bytes being
        // asked for.
        if (box.PayloadSize() > limit) throw EInvalidMediaData("Box too large to read");
        return ReadMediaBytes(stream_, box.Payload, box.PayloadSize());
    }

    // Where a meta box's children start: ISO's meta is a full box (4 bytes
    // of version and flags), QuickTime's is not (its first child, hdlr,
    // follows at once).
    int64_t MetaChildren(const TBox& meta) {
        // In QuickTime's form the payload opens with hdlr's own header, 4 bytes of size and then
        // the type, so the type is found at offset 4. In ISO's form offset 4 holds the first
        // child's size instead.
        if (meta.PayloadSize() >= 8) {
            const std::vector<uint8_t> head = ReadMediaBytes(stream_, meta.Payload, 8);
            if (BigEndian(head.data() + 4, 4) == FourCC("hdlr")) return meta.Payload;
        }
        // For a payload under 4 bytes this lies past meta.End; Walk then finds no room for a
        // header and visits nothing.
        return meta.Payload + 4;
    }

private:
    TStream& stream_;
    int& boxes_;
};

// Reads big-endian numbers from a payload held in memory.
class TCursor {
public:
    // Only a reference is kept: the vector must outlive the cursor and keep its size while it is
    // in use.
    explicit TCursor(const std::vector<uint8_t>& bytes) : bytes_(bytes) {}
    uint64_t Read(uint64_t width) {
        // at_ never passes the size, so the subtraction cannot wrap, whereas at_ + width could for
        // a large width. Width 0 reads nothing and returns 0.
        if (width > 8 || width > bytes_.size() - at_) throw EInvalidMediaData("Box cut short");
        const uint64_t v = BigEndian(bytes_.data() + at_, static_cast<int>(width));
        at_ += width;
        return v;
    }
    void Skip(uint64_t count) {
        if (count > bytes_.size() - at_) throw EInvalidMediaData("Box cut short");
        at_ += count;
    }
    size_t Position() const { return at_; }
    size_t Left() const { return bytes_.size() - at_; }

private:
    const std::vector<uint8_t>& bytes_;
    size_t at_ = 0;
};

std::string TextOf(const uint8_t* p, size_t n) {
    std::string text(reinterpret_cast<const char*>(p), n);
    // Text ends at its first NUL even when more bytes follow, and only then are trailing spaces
    // dropped: "Model  " followed by NUL and other bytes gives "Model".
    text.erase(std::find(text.begin(), text.end(), '\0'), text.end());
    while (!text.empty() && text.back() == ' ')
        text.pop_back();
    return text;
}

// ---------------------------------------------------------------- HEIF

struct TItemLocation {
    bool Found = false;
    // 0: the extents count from the start of the file; 1: from the payload of the idat box.
    // ReadHeif refuses other values.
    uint64_t Method = 0;
    std::vector<std::pair<uint64_t, uint64_t>> Extents; // offset, length (base added)
};

// The ID of the item of type "Exif" in iinf's payload.
bool FindExifItem(const std::vector<uint8_t>& iinf, int& boxes, uint32_t& itemID) {
    TCursor cursor(iinf);
    const uint64_t version = cursor.Read(1);
    cursor.Skip(3);
    // The count is read only to move past it: the entries start at offset 6 for version 0 and at
    // offset 8 for later ones.
    cursor.Read(version == 0 ? 2 : 4); // entry count: the boxes tell
    // The stream covers the whole payload from its first byte, so box positions from this walk are
    // also indexes into iinf.
    TUserMemoryStream in(iinf.data(), static_cast<int64_t>(iinf.size()));
    TBoxWalker walker(in, boxes);
    bool found = false;
    walker.Walk(static_cast<int64_t>(cursor.Position()), in.Size(), 2, [&](const TBox& infe) {
        // 12 bytes are the least a version 2 entry needs: version and flags 4, item ID 2,
        // protection index 2, item type 4.
        if (infe.Type != FourCC("infe") || infe.PayloadSize() < 12) return true;
        const uint8_t* p = iinf.data() + infe.Payload;
        const uint8_t infeVersion = p[0];
        // Entries before version 2 carry no four-character item type to compare.
        if (infeVersion < 2) return true;
        const int idWidth = infeVersion == 2 ? 2 : 4;
        // With the 4-byte ID of later versions the entry needs 14 bytes, which the test for 12
        // above does not cover.
        if (infe.PayloadSize() < 4 + idWidth + 2 + 4) return true;
        const uint32_t id = static_cast<uint32_t>(BigEndian(p + 4, idWidth));
        // The 2 bytes skipped after the ID are the protection index, so the type is at offset 8
        // for a 2-byte ID and at 10 for a 4-byte one.
        if (BigEndian(p + 4 + idWidth + 2, 4) != FourCC("Exif")) return true;
        itemID = id;
        found = true;
        return false;
    });
    return found;
}

TItemLocation FindItemLocation(const std::vector<uint8_t>& iloc, uint32_t itemID) {
    TCursor cursor(iloc);
    const uint64_t version = cursor.Read(1);
    cursor.Skip(3);
    if (version > 2) throw EInvalidMediaData("Unknown item location version");
    const uint64_t sizes = cursor.Read(1);
    // Each byte packs two field widths: 0x44 means 4-byte offsets and 4-byte lengths.
    const uint64_t offsetSize = sizes >> 4, lengthSize = sizes & 15;
    const uint64_t more = cursor.Read(1);
    const uint64_t baseOffsetSize = more >> 4;
    // Version 0 has no extent index; its low four bits are ignored, so they cannot shift the
    // fields that follow.
    const uint64_t indexSize = version >= 1 ? (more & 15) : 0;
    // Width 0 means that the field is absent and reads as 0. An absent length thus becomes length
    // 0, which ReadHeif takes as the rest of the area.
    for (uint64_t width : {offsetSize, lengthSize, baseOffsetSize, indexSize})
        if (width != 0 && width != 4 && width != 8)
            throw EInvalidMediaData("Bad item location field size");
    const uint64_t itemCount = cursor.Read(version < 2 ? 2 : 4);
    TItemLocation location;
    // Entries vary in length, so those before the wanted one must be stepped over in turn. A false
    // itemCount does no harm: each entry takes at least 6 bytes, and the cursor throws when the
    // payload runs out.
    for (uint64_t i = 0; i < itemCount; ++i) {
        const uint64_t id = cursor.Read(version < 2 ? 2 : 4);
        // The method is the low four bits of a 16-bit field that version 0 lacks, where it counts
        // as 0.
        const uint64_t method = version >= 1 ? (cursor.Read(2) & 15) : 0;
        cursor.Skip(2); // data reference index
        const uint64_t base = cursor.Read(baseOffsetSize);
        const uint64_t extentCount = cursor.Read(2);
        const uint64_t extentSize = indexSize + offsetSize + lengthSize;
        if (id != itemID) {
            // extentCount < 2^16 and extentSize <= 24: no overflow.
            cursor.Skip(extentCount * extentSize);
            continue;
        }
        if (extentCount == 0 || extentCount > kMaxExifExtents)
            throw EInvalidMediaData("Bad extents of the Exif item");
        location.Found = true;
        location.Method = method;
        for (uint64_t e = 0; e < extentCount; ++e) {
            // The index is read only to reach the offset behind it.
            cursor.Read(indexSize);
            const uint64_t offset = cursor.Read(offsetSize);
            const uint64_t length = cursor.Read(lengthSize);
            // Both numbers come from the file and may be 64 bits wide; the test comes first
            // because a wrapped sum would look like a small, valid offset.
            if (offset > UINT64_MAX - base) throw EInvalidMediaData("Bad extents of the Exif item");
            location.Extents.emplace_back(base + offset, length);
        }
        return location;
    }
    return location;
}

// An item's extents, each inside the area [areaStart, areaEnd), joined.
std::vector<uint8_t> ItemBytes(TStream& stream, const TItemLocation& location, int64_t areaStart,
                               int64_t areaEnd) {
    std::vector<uint8_t> payload;
    for (auto [offset, length] : location.Extents) {
        const uint64_t room = static_cast<uint64_t>(areaEnd - areaStart);
        if (offset > room) throw EInvalidMediaData("Exif item outside the file");
        // Length 0: to the end of the area.
        if (length == 0) length = room - offset;
        if (length > room - offset || length > static_cast<uint64_t>(kMaxMediaPayload) ||
            payload.size() + length > static_cast<uint64_t>(kMaxMediaPayload))
            throw EInvalidMediaData("Exif item outside the file");
        const std::vector<uint8_t> part = ReadMediaBytes(
            stream, areaStart + static_cast<int64_t>(offset), static_cast<int64_t>(length));
        payload.insert(payload.end(), part.begin(), part.end());
    }
    return payload;
}

void ReadHeif(TBoxWalker& walker, int& boxes, TMediaInfo& out) {
    TStream& stream = walker.Stream();
    TBox meta, iinf, iloc, idat;
    bool haveMeta = false, haveIinf = false, haveIloc = false, haveIdat = false;
    walker.Walk(0, stream.Size(), 0, [&](const TBox& box) {
        if (box.Type != FourCC("meta")) return true;
        meta = box;
        haveMeta = true;
        return false;
    });
    if (!haveMeta) throw EInvalidMediaData("No meta box");
    walker.Walk(walker.MetaChildren(meta), meta.End, 1, [&](const TBox& box) {
        if (box.Type == FourCC("iinf") && !haveIinf) iinf = box, haveIinf = true;
        if (box.Type == FourCC("iloc") && !haveIloc) iloc = box, haveIloc = true;
        if (box.Type == FourCC("idat") && !haveIdat) idat = box, haveIdat = true;
        return true;
    });
    uint32_t itemID = 0;
    if (!haveIinf || !FindExifItem(walker.Payload(iinf), boxes, itemID)) {
        out.Problem = "No Exif item";
        return;
    }
    if (!haveIloc) throw EInvalidMediaData("No item locations");
    const TItemLocation location = FindItemLocation(walker.Payload(iloc), itemID);
    if (!location.Found) throw EInvalidMediaData("The Exif item has no location");
    int64_t areaStart = 0, areaEnd = stream.Size();
    if (location.Method == 1) {
        if (!haveIdat) throw EInvalidMediaData("No item data box");
        areaStart = idat.Payload;
        areaEnd = idat.End;
    } else if (location.Method != 0) {
        throw EInvalidMediaData("Unsupported Exif item construction");
    }
    const std::vector<uint8_t> payload = ItemBytes(stream, location, areaStart, areaEnd);
    // A 4-byte offset from its end to the TIFF header ("Exif\0\0" between).
    if (payload.size() < 4) throw EInvalidMediaData("Exif item cut short");
    const uint64_t tiffAt = 4 + BigEndian(payload.data(), 4);
    if (tiffAt > payload.size() || payload.size() - tiffAt < 8)
        throw EInvalidMediaData("Exif item cut short");
    TUserMemoryStream tiff(payload.data(), static_cast<int64_t>(payload.size()));
    ReadTiffCaptureFields(tiff, static_cast<int64_t>(tiffAt), out);
}

// ---------------------------------------------------------------- CR3

// The JPEG of a THMB or PRVW box: from its start marker, found in the box's
// first bytes, to the box's end. False when there is none.
bool FindBoxJpeg(TStream& stream, const TBox& box, int64_t& offset, int64_t& length) {
    const int64_t head = std::min(box.PayloadSize(), kMaxPreviewHeader);
    if (head < 3) return false;
    const std::vector<uint8_t> bytes = ReadMediaBytes(stream, box.Payload, head);
    for (size_t i = 0; i + 2 < bytes.size(); ++i)
        if (bytes[i] == 0xFF && bytes[i + 1] == 0xD8 && bytes[i + 2] == 0xFF) {
            offset = box.Payload + static_cast<int64_t>(i);
            length = box.End - offset;
            return true;
        }
    return false;
}

void ReadCanonMetadata(TBoxWalker& walker, const TBox& uuid, TMediaInfo& out, int64_t& thumbAt,
                       int64_t& thumbLength) {
    walker.Walk(uuid.Payload, uuid.End, 2, [&](const TBox& cmt) {
        if (cmt.Type == FourCC("THMB")) {
            FindBoxJpeg(walker.Stream(), cmt, thumbAt, thumbLength);
            return true;
        }
        const bool main = cmt.Type == FourCC("CMT1");
        if (!main && cmt.Type != FourCC("CMT2")) return true;
        const std::vector<uint8_t> bytes = walker.Payload(cmt);
        TUserMemoryStream tiff(bytes.data(), static_cast<int64_t>(bytes.size()));
        ReadTiffCaptureFields(tiff, 0, out, !main);
        return true;
    });
}

void ReadCr3(TBoxWalker& walker, TMediaInfo& out) {
    TStream& stream = walker.Stream();
    bool found = false;
    int64_t thumbAt = 0, thumbLength = 0, previewAt = 0, previewLength = 0;
    walker.Walk(0, stream.Size(), 0, [&](const TBox& top) {
        if (top.Type == FourCC("uuid") && top.UserType == kCanonPreviewUuid)
            walker.Walk(top.Payload + kCanonPreviewHeader, top.End, 1, [&](const TBox& box) {
                return box.Type != FourCC("PRVW") ||
                       !FindBoxJpeg(stream, box, previewAt, previewLength);
            });
        if (top.Type != FourCC("moov")) return true;
        walker.Walk(top.Payload, top.End, 1, [&](const TBox& uuid) {
            if (uuid.Type != FourCC("uuid") || uuid.UserType != kCanonMetadataUuid) return true;
            found = true;
            ReadCanonMetadata(walker, uuid, out, thumbAt, thumbLength);
            return false;
        });
        // The picture data follows; the preview box comes before it.
        return top.Type != FourCC("mdat");
    });
    // The larger preview, else the thumbnail.
    out.PreviewOffset = previewLength > 0 ? previewAt : thumbAt;
    out.PreviewLength = previewLength > 0 ? previewLength : thumbLength;
    if (!found) out.Problem = "No Canon metadata box";
}

// ---------------------------------------------------------------- video

struct TVideoFields {
    uint64_t Creation = 0;
    uint64_t Timescale = 0, Duration = 0; // units per second; the length in them
    std::string CreationDate, Make, Model;
};

// The value of an item list entry: its data box's text.
std::string DataText(TBoxWalker& walker, const TBox& item, int depth) {
    // Stays empty when there is no data box or the first one is too short or too long; later data
    // boxes are not tried.
    std::string text;
    walker.Walk(item.Payload, item.End, depth, [&](const TBox& data) {
        if (data.Type != FourCC("data")) return true;
        // Type indicator and locale, then the value.
        if (data.PayloadSize() >= 8 && data.PayloadSize() <= kMaxKeyValue) {
            const std::vector<uint8_t> bytes = walker.Payload(data);
            text = TextOf(bytes.data() + 8, bytes.size() - 8);
        }
        return false;
    });
    return text;
}

// moov/meta: keys name the entries of ilst by their 1-based index.
// The fields a keys box names, in its order (kfNone for the keys not read).
std::vector<TKeyField> KeyFieldsOf(const std::vector<uint8_t>& bytes) {
    std::vector<TKeyField> keys;
    TCursor cursor(bytes);
    cursor.Skip(4);
    const uint64_t count = cursor.Read(4);
    for (uint64_t i = 0; i < count && cursor.Left() >= 8; ++i) {
        const uint64_t size = cursor.Read(4);
        cursor.Skip(4); // namespace
        if (size < 8 || size - 8 > cursor.Left()) throw EInvalidMediaData("Bad metadata key");
        const std::string_view name(reinterpret_cast<const char*>(bytes.data()) + cursor.Position(),
                                    size - 8);
        cursor.Skip(size - 8);
        TKeyField field = kfNone;
        for (const TKnownKey& known : kKnownKeys)
            if (known.Name == name) field = known.Field;
        keys.push_back(field);
    }
    return keys;
}

// Where a key's value goes (nullptr: nowhere).
std::string* FieldOf(TKeyField key, TVideoFields& fields) {
    switch (key) {
    case kfCreationDate:
        return &fields.CreationDate;
    case kfMake:
        return &fields.Make;
    case kfModel:
        return &fields.Model;
    case kfNone:
        break;
    }
    return nullptr;
}

// Make and model from item lists of their own (iTunes style, in udta/meta).
void ReadUserItems(TBoxWalker& walker, const std::vector<TBox>& lists, int depth,
                   TVideoFields& fields) {
    for (const TBox& list : lists)
        walker.Walk(list.Payload, list.End, depth + 1, [&](const TBox& item) {
            if (item.Type == kUserMake && fields.Make.empty())
                fields.Make = DataText(walker, item, depth + 2);
            if (item.Type == kUserModel && fields.Model.empty())
                fields.Model = DataText(walker, item, depth + 2);
            return true;
        });
}

void ReadQuickTimeKeys(TBoxWalker& walker, const TBox& meta, int depth, TVideoFields& fields) {
    std::vector<TKeyField> keys;
    std::vector<TBox> lists;
    walker.Walk(walker.MetaChildren(meta), meta.End, depth, [&](const TBox& box) {
        if (box.Type == FourCC("ilst")) lists.push_back(box);
        if (box.Type == FourCC("keys") && keys.empty()) keys = KeyFieldsOf(walker.Payload(box));
        return true;
    });
    if (keys.empty()) {
        ReadUserItems(walker, lists, depth, fields);
        return;
    }
    for (const TBox& list : lists)
        walker.Walk(list.Payload, list.End, depth + 1, [&](const TBox& item) {
            if (item.Type == 0 || item.Type > keys.size()) return true;
            std::string* target = FieldOf(keys[item.Type - 1], fields);
            if (target && target->empty()) *target = DataText(walker, item, depth + 2);
            return true;
        });
}

// udta's (c)mak and (c)mod: QuickTime text (16-bit length, language, text).
void ReadUserData(TBoxWalker& walker, const TBox& udta, TVideoFields& fields) {
    walker.Walk(udta.Payload, udta.End, 2, [&](const TBox& box) {
        if (box.Type == FourCC("meta")) {
            ReadQuickTimeKeys(walker, box, 3, fields);
            return true;
        }
        std::string* target = box.Type == kUserMake    ? &fields.Make
                              : box.Type == kUserModel ? &fields.Model
                                                       : nullptr;
        // The 4 bytes are the length and the language code, which the plain form below reads past.
        if (!target || !target->empty() || box.PayloadSize() < 4 ||
            box.PayloadSize() > kMaxKeyValue)
            return true;
        const std::vector<uint8_t> bytes = walker.Payload(box);
        // Two layouts share these types. If the payload starts with a data box, offset 4 holds its
        // type, and the 16-bit length is really the upper half of that box's size. A length beyond
        // the payload also rules out the plain form. Both cases are read as boxes, giving empty
        // text if there is no data box.
        const size_t length = BigEndian(bytes.data(), 2);
        if ((bytes.size() >= 8 && BigEndian(bytes.data() + 4, 4) == FourCC("data")) ||
            length > bytes.size() - 4)
            *target = DataText(walker, box, 3);
        else
            *target = TextOf(bytes.data() + 4, length);
        return true;
    });
}

void ReadVideo(TBoxWalker& walker, TMediaInfo& out) {
    TStream& stream = walker.Stream();
    TVideoFields fields;
    bool haveMovie = false, haveHeader = false;
    walker.Walk(0, stream.Size(), 0, [&](const TBox& moov) {
        if (moov.Type != FourCC("moov")) return true;
        haveMovie = true;
        walker.Walk(moov.Payload, moov.End, 1, [&](const TBox& box) {
            if (box.Type == FourCC("mvhd") && !haveHeader) {
                const std::vector<uint8_t> head =
                    ReadMediaBytes(stream, box.Payload, std::min<int64_t>(box.PayloadSize(), 32));
                TCursor cursor(head);
                const uint64_t version = cursor.Read(1);
                cursor.Skip(3);
                const uint64_t width = version == 1 ? 8 : 4;
                fields.Creation = cursor.Read(width);
                haveHeader = true;
                // The length, when the header holds it (a short one is still dated).
                if (cursor.Left() >= width + 4 + width) {
                    cursor.Skip(width);
                    fields.Timescale = cursor.Read(4);
                    fields.Duration = cursor.Read(width);
                }
            } else if (box.Type == FourCC("meta")) {
                ReadQuickTimeKeys(walker, box, 2, fields);
            } else if (box.Type == FourCC("udta")) {
                ReadUserData(walker, box, fields);
            }
            return true;
        });
        return false;
    });
    out.Make = fields.Make;
    out.Model = fields.Model;
    // Past a year is no camera's movie (and the product cannot overflow).
    constexpr uint64_t kLongestMs = uint64_t{366} * 86400 * 1000;
    if (fields.Timescale > 0 && fields.Duration / fields.Timescale < kLongestMs / 1000)
        out.DurationMs =
            static_cast<int64_t>(fields.Duration / fields.Timescale * 1000 +
                                 fields.Duration % fields.Timescale * 1000 / fields.Timescale);
    if (!haveMovie) throw EInvalidMediaData("No movie box");
    TDateTime time;
    std::string offset;
    if (!fields.CreationDate.empty() && ParseIsoDateTime(fields.CreationDate, time, offset) &&
        time >= 1) {
        out.TimeSource = msQuickTimeKey;
        out.CaptureTime = time;
        out.CaptureText = fields.CreationDate;
        out.OffsetText = offset;
        return;
    }
    if (!haveHeader) throw EInvalidMediaData("No movie header");
    // Zero, or a clock never set (before 1970): no time.
    if (fields.Creation < static_cast<uint64_t>(kMovieEpochToUnix) + 86400) {
        out.Problem = "The movie header holds no creation time";
        return;
    }
    // Past the year 9999 no date is meant.
    constexpr uint64_t kLatest = 253402300799 + kMovieEpochToUnix;
    if (fields.Creation > kLatest) {
        out.Problem = "The movie header's creation time is out of range";
        return;
    }
    const time_t unix = static_cast<int64_t>(fields.Creation) - kMovieEpochToUnix;
    out.TimeSource = msMovieHeader;
    out.CaptureTime = TimeTToDateTime(unix);
}

} // namespace

void ReadIsoMediaFields(TStream& stream, TMediaInfo& out) {
    // The count starts at 0 for each call and must outlive the walkers, which hold it by
    // reference.
    int boxes = 0;
    TBoxWalker walker(stream, boxes);
    // out.Kind must be set by the caller; whatever is neither HEIF nor CR3 is read as a movie.
    if (out.Kind == mkHeif)
        ReadHeif(walker, boxes, out);
    else if (out.Kind == mkCr3)
        ReadCr3(walker, out);
    else
        ReadVideo(walker, out);
}

} // namespace lumbrel

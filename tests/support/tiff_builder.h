// Builds TIFF blocks, Exif and XMP payloads and small JPEG streams byte by
// byte for tests, in either byte order, so that damaged structures can be
// made as easily as sound ones.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace lumbrel::test {

class TiffBuilder {
public:
    // One directory entry: a value laid out by Ifd, or a raw 4-byte field.
    struct Entry {
        uint16_t id = 0;
        uint16_t type = 0;
        uint32_t count = 0;
        std::string data; // in the block's byte order; > 4 bytes goes out of line
        bool rawField = false;
        uint32_t field = 0;
    };

    // With header: "II" or "MM", 42 and an IFD0 offset of 8.
    explicit TiffBuilder(bool bigEndian = false, bool header = true) : big_(bigEndian) {
        if (header) {
            bytes = big_ ? "MM" : "II";
            U16(42);
            U32(8);
        }
    }

    std::string bytes;
    bool BigEndian() const { return big_; }
    uint32_t Size() const { return static_cast<uint32_t>(bytes.size()); }

    std::string Enc16(uint16_t v) const {
        std::string s(2, '\0');
        Store(s, 0, v, 2);
        return s;
    }
    std::string Enc32(uint32_t v) const {
        std::string s(4, '\0');
        Store(s, 0, v, 4);
        return s;
    }
    void U16(uint16_t v) { bytes += Enc16(v); }
    void U32(uint32_t v) { bytes += Enc32(v); }
    void Put16(uint32_t at, uint16_t v) { Store(bytes, at, v, 2); }
    void Put32(uint32_t at, uint32_t v) { Store(bytes, at, v, 4); }
    uint16_t Get16(uint32_t at) const { return static_cast<uint16_t>(Load(at, 2)); }
    uint32_t Get32(uint32_t at) const { return Load(at, 4); }

    void SetIfd0(uint32_t offset) { Put32(4, offset); }
    // Where Append and Ifd will put the next thing (word aligned).
    uint32_t NextPos() const { return Size() + (Size() & 1); }
    uint32_t Append(std::string_view data) {
        if (bytes.size() & 1) bytes += '\0';
        const uint32_t at = Size();
        bytes += data;
        return at;
    }

    // ---- entries
    Entry Ascii(uint16_t id, std::string_view text) const {
        std::string data(text);
        data += '\0';
        return Value(id, 2, static_cast<uint32_t>(data.size()), data);
    }
    Entry Shorts(uint16_t id, std::initializer_list<uint16_t> values, uint16_t type = 3) const {
        std::string data;
        for (uint16_t v : values)
            data += Enc16(v);
        return Value(id, type, static_cast<uint32_t>(values.size()), data);
    }
    Entry Longs(uint16_t id, std::initializer_list<uint32_t> values, uint16_t type = 4) const {
        std::string data;
        for (uint32_t v : values)
            data += Enc32(v);
        return Value(id, type, static_cast<uint32_t>(values.size()), data);
    }
    Entry Rationals(uint16_t id, std::initializer_list<std::pair<uint32_t, uint32_t>> values,
                    uint16_t type = 5) const {
        std::string data;
        for (auto [n, d] : values)
            data += Enc32(n) + Enc32(d);
        return Value(id, type, static_cast<uint32_t>(values.size()), data);
    }
    Entry Undefined(uint16_t id, std::string_view data, uint16_t type = 7) const {
        return Value(id, type, static_cast<uint32_t>(data.size()), std::string(data));
    }
    // The value field exactly as given (an offset, or inline bytes as a
    // number in the block's order).
    static Entry Field(uint16_t id, uint16_t type, uint32_t count, uint32_t field) {
        Entry e;
        e.id = id;
        e.type = type;
        e.count = count;
        e.rawField = true;
        e.field = field;
        return e;
    }
    static Entry Value(uint16_t id, uint16_t type, uint32_t count, std::string data) {
        Entry e;
        e.id = id;
        e.type = type;
        e.count = count;
        e.data = std::move(data);
        return e;
    }

    // Appends a directory with its out-of-line values right behind it (in
    // entry order); a value's offset is its position here plus valueBias.
    // Returns the directory's offset.
    uint32_t Ifd(const std::vector<Entry>& entries, uint32_t next = 0, int64_t valueBias = 0) {
        if (bytes.size() & 1) bytes += '\0';
        const uint32_t at = Size();
        U16(static_cast<uint16_t>(entries.size()));
        uint32_t dataPos = at + 2 + 12 * static_cast<uint32_t>(entries.size()) + 4;
        std::string values;
        for (const Entry& e : entries) {
            U16(e.id);
            U16(e.type);
            U32(e.count);
            if (e.rawField) {
                U32(e.field);
            } else if (e.data.size() <= 4) {
                std::string field = e.data;
                field.resize(4, '\0');
                bytes += field;
            } else {
                U32(static_cast<uint32_t>(dataPos + valueBias));
                values += e.data;
                dataPos += static_cast<uint32_t>(e.data.size());
            }
        }
        U32(next);
        bytes += values;
        return at;
    }

    // Positions inside the directory at dir.
    static uint32_t EntryPos(uint32_t dir, uint32_t index) { return dir + 2 + 12 * index; }
    static uint32_t FieldPos(uint32_t dir, uint32_t index) { return EntryPos(dir, index) + 8; }
    uint32_t NextFieldPos(uint32_t dir) const { return dir + 2 + 12 * Get16(dir); }
    void SetNext(uint32_t dir, uint32_t next) { Put32(NextFieldPos(dir), next); }
    void SetField(uint32_t dir, uint32_t index, uint32_t value) {
        Put32(FieldPos(dir, index), value);
    }

private:
    void Store(std::string& s, uint32_t at, uint32_t v, uint32_t size) const {
        if (s.size() < at + size) s.resize(at + size, '\0');
        for (uint32_t i = 0; i < size; ++i) {
            const uint32_t shift = big_ ? 8 * (size - 1 - i) : 8 * i;
            s[at + i] = static_cast<char>((v >> shift) & 0xFF);
        }
    }
    uint32_t Load(uint32_t at, uint32_t size) const {
        uint32_t v = 0;
        for (uint32_t i = 0; i < size; ++i) {
            const uint32_t b = static_cast<uint8_t>(bytes.at(at + i));
            v |= b << (big_ ? 8 * (size - 1 - i) : 8 * i);
        }
        return v;
    }
    bool big_;
};

inline std::string ExifPayload(const std::string& tiff) {
    return std::string("Exif\0\0", 6) + tiff;
}

inline std::string XmpPayload(const std::string& packet) {
    return std::string("http://ns.adobe.com/xap/1.0/\0", 29) + packet;
}

// FF, marker, the 16-bit length (payload + 2, most significant byte first),
// the payload.
inline std::string JpegSegment(uint8_t marker, const std::string& payload) {
    const size_t length = payload.size() + 2;
    std::string s{'\xFF', static_cast<char>(marker), static_cast<char>((length >> 8) & 0xFF),
                  static_cast<char>(length & 0xFF)};
    return s + payload;
}

// SOI, the segments, a start-of-scan header, scanData and EOI: enough of a
// JPEG for the segment walk (not for a decoder).
inline std::string MakeJpeg(const std::vector<std::string>& segments,
                            const std::string& scanData = std::string(16, '\x55')) {
    std::string s = "\xFF\xD8";
    for (const std::string& segment : segments)
        s += segment;
    s += JpegSegment(0xDA, std::string("\x01\x01\x00\x00\x3F\x00", 6));
    s += scanData;
    s += "\xFF\xD9";
    return s;
}

// A minimal XMP packet holding one dc:creator item.
inline std::string SampleXmpPacket(const std::string& creator = "Ana") {
    return "<?xpacket begin=\"\" id=\"W5M0MpCehiHzreSzNTczkc9d\"?>"
           "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf:RDF "
           "xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">"
           "<rdf:Description rdf:about=\"\" xmlns:dc=\"http://purl.org/dc/elements/1.1/\">"
           "<dc:creator><rdf:Seq><rdf:li>" +
           creator +
           "</rdf:li></rdf:Seq></dc:creator></rdf:Description></rdf:RDF></x:xmpmeta>"
           "<?xpacket end=\"w\"?>";
}

} // namespace lumbrel::test

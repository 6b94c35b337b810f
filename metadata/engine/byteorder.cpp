/*
 * Moves integers, doubles and text between a stream and memory in a byte order the caller names.
 * The Try readers answer false on a short read; the plain ones throw EReadError instead. Integers
 * pass through a small byte buffer, signed ones as the bits of unsigned ones. Nothing is kept
 * between calls except the stream's own position.
 */
#include "byteorder.h"

#include "platform/bytes.h"
#include "platform/exceptions.h"
#include "platform/unicode.h"

#include <cstring>

namespace lumbrel {

uint8_t ReadByte(TStream& stream) {
    uint8_t b;
    if (stream.Read(&b, 1) != 1) throw EReadError();
    return b;
}

// On a short read value stays untouched, but a byte already taken is not given back, unlike in
// TryReadHeader.
bool TryReadWord(TStream& stream, TByteOrder order, uint16_t& value) {
    uint8_t b[2];
    if (stream.Read(b, 2) != 2) return false;
    value = Load16(b, order == boBigEndian);
    return true;
}

uint16_t ReadWord(TStream& stream, TByteOrder order) {
    uint16_t v;
    if (!TryReadWord(stream, order, v)) throw EReadError();
    return v;
}

bool TryReadLongWord(TStream& stream, TByteOrder order, uint32_t& value) {
    uint8_t b[4];
    if (stream.Read(b, 4) != 4) return false;
    value = Load32(b, order == boBigEndian);
    return true;
}

bool TryReadLongInt(TStream& stream, TByteOrder order, int32_t& value) {
    uint32_t v;
    if (!TryReadLongWord(stream, order, v)) return false;
    // The bits are kept: 0xFFFFFFFE becomes -2.
    value = static_cast<int32_t>(v);
    return true;
}

uint32_t ReadLongWord(TStream& stream, TByteOrder order) {
    uint32_t v;
    if (!TryReadLongWord(stream, order, v)) throw EReadError();
    return v;
}

int32_t ReadLongInt(TStream& stream, TByteOrder order) {
    return static_cast<int32_t>(ReadLongWord(stream, order));
}

double SwapDouble(double v) {
    uint8_t b[8];
    std::memcpy(b, &v, 8);
    for (int i = 0; i < 4; ++i)
        std::swap(b[i], b[7 - i]);
    double r;
    std::memcpy(&r, b, 8);
    return r;
}

double ReadDouble(TStream& stream, TByteOrder order) {
    double v;
    if (stream.Read(&v, 8) != 8) throw EReadError();
    // The eight bytes land in v as they come, so little-endian data is taken as the host's own
    // layout and only big-endian data is turned round.
    return order == boBigEndian ? SwapDouble(v) : v;
}

bool TryReadHeader(TStream& stream, const void* header, uint8_t length) {
    // Room for the largest length a uint8_t can hold.
    uint8_t buf[255];
    const int64_t got = stream.Read(buf, length);
    if (got == length && std::memcmp(buf, header, length) == 0) return true;
    // Steps back by what was really read, so after a mismatch or a short read the caller can try
    // another signature at the same place.
    if (got > 0) stream.Seek(-got, TSeekOrigin::soCurrent);
    return false;
}

void WriteByte(TStream& stream, uint8_t value) {
    stream.WriteBuffer(&value, 1);
}

void WriteWord(TStream& stream, uint16_t value, TByteOrder order) {
    uint8_t b[2];
    Store16(b, value, order == boBigEndian);
    stream.WriteBuffer(b, 2);
}

void WriteLongWord(TStream& stream, uint32_t value, TByteOrder order) {
    uint8_t b[4];
    Store32(b, value, order == boBigEndian);
    stream.WriteBuffer(b, 4);
}

void WriteLongInt(TStream& stream, int32_t value, TByteOrder order) {
    WriteLongWord(stream, static_cast<uint32_t>(value), order);
}

void WriteDouble(TStream& stream, TByteOrder order, double value) {
    if (order == boBigEndian) value = SwapDouble(value);
    stream.WriteBuffer(&value, 8);
}

void WriteRawString(TStream& stream, std::string_view s) {
    stream.WriteBuffer(s.data(), static_cast<int64_t>(s.size()));
}

void WriteUTF8String(TStream& stream, std::u16string_view s) {
    WriteRawString(stream, Utf16ToUtf8(s));
}

void WriteWideChars(TStream& stream, std::u16string_view s, bool bigEndian) {
    std::string bytes;
    bytes.reserve(s.size() * 2);
    for (char16_t c : s) {
        // U+4E2D goes out as 4E 2D in big-endian order and as 2D 4E otherwise. A surrogate pair is
        // two units, each ordered on its own.
        const char hi = static_cast<char>(c >> 8), lo = static_cast<char>(c & 0xFF);
        bytes.push_back(bigEndian ? hi : lo);
        bytes.push_back(bigEndian ? lo : hi);
    }
    WriteRawString(stream, bytes);
}

} // namespace lumbrel

// Numbers in a chosen byte order, signatures and in-place memory streams.
#pragma once

#include "platform/streams.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace lumbrel {

enum TByteOrder : uint8_t { boLittleEndian = 0, boBigEndian = 1 };

// Reads memory owned by the caller in place; writes store nothing and
// report 0, so that memory is never modified through the stream.
class TUserMemoryStream : public TCustomMemoryStream {
public:
    TUserMemoryStream(const void* data, int64_t size) {
        SetPointer(static_cast<uint8_t*>(const_cast<void*>(data)), size);
    }
    int64_t Write(const void*, int64_t) override { return 0; }
    void SetSize(int64_t) override {}
};

uint8_t ReadByte(TStream& stream);
bool TryReadWord(TStream& stream, TByteOrder order, uint16_t& value);
uint16_t ReadWord(TStream& stream, TByteOrder order);
bool TryReadLongWord(TStream& stream, TByteOrder order, uint32_t& value);
bool TryReadLongInt(TStream& stream, TByteOrder order, int32_t& value);
uint32_t ReadLongWord(TStream& stream, TByteOrder order);
int32_t ReadLongInt(TStream& stream, TByteOrder order);
double ReadDouble(TStream& stream, TByteOrder order);
// Consumes the signature when the next length bytes equal it; otherwise
// leaves the position where it was. length is 1..255.
bool TryReadHeader(TStream& stream, const void* header, uint8_t length);
inline bool TryReadHeader(TStream& stream, std::string_view header) {
    return TryReadHeader(stream, header.data(), static_cast<uint8_t>(header.size()));
}

void WriteByte(TStream& stream, uint8_t value);
void WriteWord(TStream& stream, uint16_t value, TByteOrder order);
void WriteLongWord(TStream& stream, uint32_t value, TByteOrder order);
void WriteLongInt(TStream& stream, int32_t value, TByteOrder order);
void WriteDouble(TStream& stream, TByteOrder order, double value);
void WriteRawString(TStream& stream, std::string_view s);
void WriteUTF8String(TStream& stream, std::u16string_view s);
void WriteWideChars(TStream& stream, std::u16string_view s, bool bigEndian);

constexpr uint16_t SwapWord(uint16_t v) {
    return static_cast<uint16_t>((v >> 8) | (v << 8));
}
constexpr uint32_t SwapLongWord(uint32_t v) {
    return (v >> 24) | ((v >> 8) & 0xFF00u) | ((v << 8) & 0xFF0000u) | (v << 24);
}
double SwapDouble(double v);

} // namespace lumbrel

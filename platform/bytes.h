// 16- and 32-bit numbers loaded from and stored into bytes in a stated byte
// order, whatever the host's: the one place file formats' numbers are built.
#pragma once

#include <cstdint>

namespace lumbrel {

constexpr uint16_t LoadBigEndian16(const uint8_t* p) {
    return static_cast<uint16_t>(p[0] << 8 | p[1]);
}
constexpr uint16_t LoadLittleEndian16(const uint8_t* p) {
    return static_cast<uint16_t>(p[1] << 8 | p[0]);
}
constexpr uint32_t LoadBigEndian32(const uint8_t* p) {
    return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | p[3];
}
constexpr uint32_t LoadLittleEndian32(const uint8_t* p) {
    return uint32_t{p[3]} << 24 | uint32_t{p[2]} << 16 | uint32_t{p[1]} << 8 | p[0];
}
constexpr uint16_t Load16(const uint8_t* p, bool bigEndian) {
    return bigEndian ? LoadBigEndian16(p) : LoadLittleEndian16(p);
}
constexpr uint32_t Load32(const uint8_t* p, bool bigEndian) {
    return bigEndian ? LoadBigEndian32(p) : LoadLittleEndian32(p);
}

constexpr void Store16(uint8_t* p, uint16_t v, bool bigEndian) {
    p[bigEndian ? 0 : 1] = static_cast<uint8_t>(v >> 8);
    p[bigEndian ? 1 : 0] = static_cast<uint8_t>(v);
}
constexpr void Store32(uint8_t* p, uint32_t v, bool bigEndian) {
    for (int i = 0; i < 4; ++i)
        p[bigEndian ? 3 - i : i] = static_cast<uint8_t>(v >> (8 * i));
}

} // namespace lumbrel

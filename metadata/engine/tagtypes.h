// The value types of EXIF tags: TIFF data types, section kinds, load errors,
// fractions and optional integers.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <type_traits>

namespace lumbrel {

// The TIFF data type of a tag; 0 and 14..65535 are not data types.
enum TTagDataType : uint16_t {
    dtByte = 1,
    dtAscii = 2,
    dtShort = 3,
    dtLong = 4,
    dtRational = 5,
    dtSByte = 6,
    dtUndefined = 7,
    dtSShort = 8,
    dtSLong = 9,
    dtSRational = 10,
    dtFloat = 11,
    dtDouble = 12,
    dtIfd = 13,
};

constexpr bool IsValidTagDataType(unsigned value) {
    return value >= dtByte && value <= dtIfd;
}

// Element size of each data type (0 for a value that is not a data type).
constexpr int kTagDataTypeSizes[14] = {0, 1, 1, 2, 4, 8, 1, 1, 2, 4, 8, 4, 8, 4};
constexpr int TagDataTypeSize(TTagDataType type) {
    return IsValidTagDataType(type) ? kTagDataTypeSizes[type] : 0;
}

// A set of data types.
class TTagDataTypes {
public:
    constexpr TTagDataTypes() = default;
    constexpr TTagDataTypes(std::initializer_list<TTagDataType> types) {
        for (TTagDataType t : types)
            bits_ |= Bit(t);
    }
    constexpr bool Contains(TTagDataType t) const { return (bits_ & Bit(t)) != 0; }

private:
    static constexpr uint32_t Bit(TTagDataType t) {
        return IsValidTagDataType(t) ? uint32_t{1} << t : 0;
    }
    uint32_t bits_ = 0;
};

// The role of a section in its container.
enum TSectionKind : uint8_t {
    scNone = 0,
    scMain = 1,
    scExif = 2,
    scInterop = 3,
    scGps = 4,
    scThumbnail = 5,
    scMakerNote = 6,
};

// What a tag reports after it changed.
enum TTagChangeKind : uint8_t { tcData = 0, tcSize = 1, tcNumber = 2 };

// Problems found while a section's directory was read.
enum TLoadError : uint8_t { leBadOffset = 0, leBadCount = 1, leBadEntry = 2 };

class TLoadErrors {
public:
    constexpr TLoadErrors() = default;
    constexpr TLoadErrors(std::initializer_list<TLoadError> errors) {
        for (TLoadError e : errors)
            Include(e);
    }
    constexpr bool Contains(TLoadError e) const { return (bits_ >> e) & 1; }
    constexpr void Include(TLoadError e) { bits_ = static_cast<uint8_t>(bits_ | (1u << e)); }
    constexpr bool Empty() const { return bits_ == 0; }
    constexpr uint8_t Bits() const { return bits_; }
    constexpr bool operator==(const TLoadErrors&) const = default;

private:
    uint8_t bits_ = 0;
};

// One element of a RATIONAL or SRATIONAL tag. 0/0 means "no value". The
// fields hold the 32 bits as stored; a RATIONAL reads them as unsigned.
struct TExifFraction {
    int32_t Numerator = 0;
    int32_t Denominator = 0;

    constexpr bool IsMissing() const { return Numerator == 0 && Denominator == 0; }
    constexpr bool operator==(const TExifFraction&) const = default;
};

// A 32-bit signed value that may be missing.
struct TOptionalLong {
    int32_t Value = 0;
    bool Missing = false;

    constexpr TOptionalLong() = default;
    template <typename T, typename = std::enable_if_t<std::is_integral_v<T>>>
    constexpr TOptionalLong(T value) : Value(static_cast<int32_t>(value)) {}

    static constexpr TOptionalLong MissingValue() {
        TOptionalLong r;
        r.Missing = true;
        return r;
    }
    // The sign-extended value; 0 when missing.
    constexpr int64_t AsInt64() const { return Missing ? 0 : Value; }
    explicit constexpr operator int64_t() const { return AsInt64(); }
    constexpr bool operator==(const TOptionalLong&) const = default;
};

// Two missing values compare true, a missing and a present one false, two
// present ones by value.
constexpr bool operator<=(const TOptionalLong& a, const TOptionalLong& b) {
    if (a.Missing || b.Missing) return a.Missing && b.Missing;
    return a.Value <= b.Value;
}

} // namespace lumbrel

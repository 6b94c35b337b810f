// The one walk over a JPEG's marker segments: the engine's segment walk, the
// decoder's header check and the preview readers of a picture's head all
// step with it. It reads fill, markers and length fields only; each caller
// reads or skips the payloads and decides where to stop.
#pragma once

#include <cstdint>
#include <cstring>
#include <optional>
#include <span>
#include <string_view>

namespace lumbrel {

// Marker bytes (the byte after FF).
constexpr uint8_t jmSOI = 0xD8;
constexpr uint8_t jmEOI = 0xD9;
constexpr uint8_t jmSOS = 0xDA;
constexpr uint8_t jmApp0 = 0xE0;
constexpr uint8_t jmApp1 = 0xE1;
constexpr uint8_t jmApp2 = 0xE2;
constexpr uint8_t jmApp13 = 0xED;

// Bytes between two segments that belong to neither (a segment whose length
// stops a little short of the next marker) are skipped to the next marker,
// as decoders do, up to this many: more than a segment holds is no stray
// tail but data that is not a JPEG's head.
constexpr int64_t kMaxStrayJpegBytes = 65536;

// True for the markers that carry no length field: 0x00, 0x01, 0xD0..0xD9.
constexpr bool MarkerHasLength(uint8_t marker) {
    return !(marker == 0x00 || marker == 0x01 || (marker >= 0xD0 && marker <= 0xD9));
}

// What one step of the walk met.
enum class TJpegStepKind : uint8_t {
    Marker,    // a marker, FF 00 and the other length-less codes among them
    End,       // the bytes end before a marker is complete
    ScanData,  // inside a scan, a byte that starts no marker: entropy-coded data
    Stray,     // outside a scan, more bytes than kMaxStrayJpegBytes start no marker
    LengthCut, // the marker's length field is cut off by the end of the bytes
    BadLength, // a length field below 2, which counts less than itself
};

struct TJpegStep {
    TJpegStepKind Kind = TJpegStepKind::End;
    uint8_t Marker = 0;
    // The first FF of the fill before the marker; the FF right before it.
    int64_t FillOffset = 0;
    int64_t MarkerOffset = 0;
    // The payload's size (the length field less its own two bytes); -1 for
    // a marker without a length field.
    int64_t PayloadLength = -1;
    // Where the bytes stand after the step: at the payload, else behind the
    // marker (or the byte that ended the walk).
    int64_t Position = 0;
};

// Steps from marker to marker over a byte reader, which offers
//   bool ReadOne(uint8_t&), bool ReadWord(uint16_t&) (big-endian, false
//   when fewer than two bytes are left) and int64_t Position().
// The state outlives a reader, so a caller may read payloads through
// another view of the bytes between two steps. Each step reads at least one
// byte: a walk ends with the bytes.
class TJpegWalk {
public:
    template <class TBytes> TJpegStep Next(TBytes& bytes);
    // Since an SOS, up to the next marker with a length: FF 00 and restart
    // markers stand inside entropy-coded data there.
    bool InScan() const { return inScan_; }

private:
    template <class TBytes> TJpegStepKind Step(TBytes& bytes, TJpegStep& step);

    bool inScan_ = false;
    // Bytes met since the last marker that start none (FF 00 among them,
    // outside a scan).
    int64_t stray_ = 0;
};

template <class TBytes> TJpegStep TJpegWalk::Next(TBytes& bytes) {
    TJpegStep step;
    step.Kind = Step(bytes, step);
    step.Position = bytes.Position();
    return step;
}

template <class TBytes> TJpegStepKind TJpegWalk::Step(TBytes& bytes, TJpegStep& step) {
    uint8_t b = 0;
    for (;;) {
        if (!bytes.ReadOne(b)) return TJpegStepKind::End;
        if (b == 0xFF) break;
        if (inScan_) return TJpegStepKind::ScanData;
        if (++stray_ > kMaxStrayJpegBytes) return TJpegStepKind::Stray;
    }
    step.FillOffset = bytes.Position() - 1;
    do {
        if (!bytes.ReadOne(b)) return TJpegStepKind::End;
    } while (b == 0xFF);
    if (b != 0x00)
        stray_ = 0;
    else if (!inScan_ && (stray_ += 2) > kMaxStrayJpegBytes)
        return TJpegStepKind::Stray;
    step.Marker = b;
    step.MarkerOffset = bytes.Position() - 2;
    const bool hasLength = MarkerHasLength(b);
    if (b == jmSOS)
        inScan_ = true;
    else if (hasLength)
        inScan_ = false;
    if (!hasLength) return TJpegStepKind::Marker;
    uint16_t length = 0;
    if (!bytes.ReadWord(length)) return TJpegStepKind::LengthCut;
    if (length < 2) return TJpegStepKind::BadLength;
    step.PayloadLength = length - 2;
    return TJpegStepKind::Marker;
}

// A byte reader over bytes in memory. Skip moves as a stream's seek does,
// past the end too (by a payload length, at most 65533), after which
// nothing more is read.
class TJpegMemoryBytes {
public:
    TJpegMemoryBytes(const uint8_t* data, int64_t size, int64_t at = 0)
        : data_(data), size_(size < 0 ? 0 : size), pos_(at) {}
    bool ReadOne(uint8_t& b) {
        if (!Inside()) return false;
        b = data_[pos_++];
        return true;
    }
    bool ReadWord(uint16_t& w) {
        if (!Inside()) return false;
        if (size_ - pos_ < 2) {
            pos_ = size_;
            return false;
        }
        w = static_cast<uint16_t>(data_[pos_] << 8 | data_[pos_ + 1]);
        pos_ += 2;
        return true;
    }
    // False, reading nothing, when fewer than n bytes are left.
    bool Read(uint8_t* out, int64_t n) {
        if (n < 0 || !Inside() || n > size_ - pos_) return n == 0;
        std::memcpy(out, data_ + pos_, static_cast<size_t>(n));
        pos_ += n;
        return true;
    }
    void Skip(int64_t n) { pos_ += n; }
    int64_t Position() const { return pos_; }

private:
    bool Inside() const { return pos_ >= 0 && pos_ < size_; }
    const uint8_t* data_;
    int64_t size_;
    int64_t pos_;
};

// A segment with a length in a picture's head held in memory.
struct TJpegHeadSegment {
    uint8_t Marker = 0;
    size_t PayloadOffset = 0; // from the head's start
    std::span<const uint8_t> Payload;
};

// Calls visit(const TJpegHeadSegment&) for each segment with a length from
// the head's SOI up to its scan header, until visit returns true (then
// true). The walk ends at the scan header, an EOI, a payload that runs past
// the head, the end or damage.
template <class TVisit> bool VisitJpegHeadSegments(std::span<const uint8_t> head, TVisit&& visit) {
    if (head.size() < 2 || head[0] != 0xFF || head[1] != jmSOI) return false;
    const auto size = static_cast<int64_t>(head.size());
    TJpegMemoryBytes bytes(head.data(), size, 2);
    TJpegWalk walk;
    for (;;) {
        const TJpegStep step = walk.Next(bytes);
        if (step.Kind != TJpegStepKind::Marker || step.Marker == jmSOS || step.Marker == jmEOI)
            return false;
        if (step.PayloadLength < 0) continue;
        if (step.PayloadLength > size - step.Position) return false;
        const auto at = static_cast<size_t>(step.Position);
        if (visit(TJpegHeadSegment{step.Marker, at,
                                   head.subspan(at, static_cast<size_t>(step.PayloadLength))}))
            return true;
        bytes.Skip(step.PayloadLength);
    }
}

// The head's first segment of the marker whose payload starts with the
// signature and holds at least minSize bytes.
inline std::optional<TJpegHeadSegment> FindJpegHeadSegment(std::span<const uint8_t> head,
                                                           uint8_t marker,
                                                           std::string_view signature,
                                                           size_t minSize = 0) {
    std::optional<TJpegHeadSegment> found;
    VisitJpegHeadSegments(head, [&](const TJpegHeadSegment& segment) {
        const std::span<const uint8_t> p = segment.Payload;
        if (segment.Marker != marker || p.size() < signature.size() || p.size() < minSize ||
            std::memcmp(p.data(), signature.data(), signature.size()) != 0)
            return false;
        found = segment;
        return true;
    });
    return found;
}

} // namespace lumbrel

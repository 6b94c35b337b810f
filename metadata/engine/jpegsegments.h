// JPEG marker segments: the segment objects passed around the engine, the
// walk over a JPEG stream, the segment writer and the APP1 signatures.
#pragma once

#include "platform/jpegimage.h"
#include "platform/streams.h"
#include "signatures.h"

#include <bitset>
#include <cstdint>
#include <initializer_list>
#include <memory>

namespace lumbrel {

// A set of marker bytes.
class TJPEGMarkers {
public:
    TJPEGMarkers() = default;
    TJPEGMarkers(std::initializer_list<uint8_t> markers) {
        for (uint8_t m : markers)
            bits_.set(m);
    }
    bool Contains(uint8_t marker) const { return bits_.test(marker); }
    void Include(uint8_t marker) { bits_.set(marker); }

private:
    std::bitset<256> bits_;
};

// The start-of-frame markers, whose payload holds the image size.
inline const TJPEGMarkers kSOFMarkers = [] {
    TJPEGMarkers markers;
    for (unsigned m = 0xC0; m <= 0xCF; ++m)
        if (IsStartOfFrameMarker(static_cast<uint8_t>(m))) markers.Include(static_cast<uint8_t>(m));
    return markers;
}();

// One Photoshop resource block behind an APP13 header.
class IAdobeBlock {
public:
    virtual ~IAdobeBlock() = default;
    virtual uint16_t ID() const = 0;
};

// Enumerates the resource blocks of an APP13 payload. Nothing in the system
// reads them, so it yields none.
class TAdobeApp13Enumerator {
public:
    TAdobeApp13Enumerator(TCustomMemoryStream* payload, int64_t firstBlockOffset)
        : payload_(payload), offset_(firstBlockOffset) {}
    bool MoveNext() { return false; }
    std::shared_ptr<IAdobeBlock> Current() const { return nullptr; }
    int64_t FirstBlockOffset() const { return offset_; }
    TCustomMemoryStream* Payload() const { return payload_; }

private:
    TCustomMemoryStream* payload_;
    int64_t offset_;
};

class IJPEGSegment {
public:
    virtual ~IJPEGSegment() = default;
    // The payload, owned by the segment.
    virtual TMemoryStream& Data() = 0;
    virtual TAdobeApp13Enumerator GetEnumerator() = 0;
    virtual uint8_t Marker() const = 0;
    virtual bool IsAdobeApp13() = 0;
};

class IFoundJPEGSegment : public virtual IJPEGSegment {
public:
    // Stream position of the 0xFF that introduces the marker.
    virtual int64_t MarkerOffset() const = 0;
    // Where the fill bytes (extra 0xFF) before that one begin: MarkerOffset
    // without any. Whoever drops a segment drops its fill too, or the fill
    // would join whatever follows into a marker.
    virtual int64_t FillOffset() const = 0;
    // Position of the payload: MarkerOffset + 4.
    virtual int64_t DataOffset() const = 0;
    // Payload size + 4, or 2 for a marker without length.
    virtual int64_t SegmentSize() const = 0;
};

using IJPEGSegmentPtr = std::shared_ptr<IJPEGSegment>;
using IFoundJPEGSegmentPtr = std::shared_ptr<IFoundJPEGSegment>;

class TUserJPEGSegment : public virtual IJPEGSegment {
public:
    // With a source, the payload is what the source saves, rewound to 0.
    explicit TUserJPEGSegment(uint8_t marker = 0, IStreamPersist* source = nullptr);

    TMemoryStream& Data() override { return data_; }
    TAdobeApp13Enumerator GetEnumerator() override;
    uint8_t Marker() const override { return marker_; }
    bool IsAdobeApp13() override;
    int AdobeHeaderSize() const { return adobeHeaderSize_; }

protected:
    mutable TMemoryStream data_;
    uint8_t marker_;
    int adobeHeaderSize_ = 0;
};

class TFoundJPEGSegment : public TUserJPEGSegment, public IFoundJPEGSegment {
public:
    // Created right after the marker (and its length field, when it has one)
    // was read: takes payloadLength bytes from the stream. A payload longer
    // than what is left raises EReadError before anything is allocated.
    // fillOffset < 0: no fill before the marker.
    TFoundJPEGSegment(uint8_t marker, TStream& source, int64_t payloadLength,
                      int64_t fillOffset = -1);

    int64_t MarkerOffset() const override { return markerOffset_; }
    int64_t FillOffset() const override { return fillOffset_; }
    int64_t DataOffset() const override { return markerOffset_ + 4; }
    int64_t SegmentSize() const override;

private:
    int64_t markerOffset_;
    int64_t fillOffset_;
};

class IJPEGHeaderParser {
public:
    virtual ~IJPEGHeaderParser() = default;
    virtual IFoundJPEGSegmentPtr Current() const = 0;
    virtual bool MoveNext() = 0;

    // Range-for over the wanted segments walks through the shared pointer,
    // which keeps the parser alive: for (auto& seg : ParseJPEGHeader(...)).
    class Iterator {
    public:
        explicit Iterator(IJPEGHeaderParser* p) : parser_(p) { Advance(); }
        const IFoundJPEGSegmentPtr& operator*() const { return current_; }
        Iterator& operator++() {
            Advance();
            return *this;
        }
        bool operator!=(std::nullptr_t) const { return current_ != nullptr; }

    private:
        void Advance() { current_ = parser_->MoveNext() ? parser_->Current() : nullptr; }
        IJPEGHeaderParser* parser_;
        IFoundJPEGSegmentPtr current_;
    };
};

using IJPEGHeaderParserPtr = std::shared_ptr<IJPEGHeaderParser>;

inline IJPEGHeaderParser::Iterator begin(const IJPEGHeaderParserPtr& parser) {
    return IJPEGHeaderParser::Iterator(parser.get());
}
inline std::nullptr_t end(const IJPEGHeaderParserPtr&) {
    return nullptr;
}

// Starts a walk at the stream's position, which must hold FF D8 (else
// EInvalidJPEGHeader). Outside a scan, up to kMaxStrayJpegBytes bytes between
// segments are skipped to the next marker (no segment holds them). The
// stream must outlive the parser.
IJPEGHeaderParserPtr ParseJPEGHeader(TStream& stream, const TJPEGMarkers& markers);
// The same over a stream the parser owns and releases when the walk ends.
IJPEGHeaderParserPtr ParseJPEGHeader(std::unique_ptr<TStream> stream, const TJPEGMarkers& markers);

// True when the next two bytes are FF D8; the position is unchanged.
bool HasJPEGHeader(TStream& stream);
// Bytes from the position through the first EOI (or to the end of the stream
// without one); the position is restored. EInvalidJPEGHeader without FF D8.
int64_t GetJPEGDataSize(TStream& stream);

// A payload must fit the 16-bit length: at most this many bytes.
constexpr int64_t kMaxJPEGSegmentPayload = 65533;

// FF, marker, length count + 2 (most significant byte first), then the count
// bytes when count is not 0 and a buffer is given. A count over
// kMaxJPEGSegmentPayload raises ERangeError and writes nothing.
void WriteJPEGSegment(TStream& stream, uint8_t marker, const void* buffer, int64_t count);
// size 0: all of source from its start (only marker and length 2 when the
// source is empty); otherwise size bytes from source's position onwards.
void WriteJPEGSegment(TStream& stream, uint8_t marker, TStream& source, int64_t size = 0);
// A segment unchanged: its marker and whole payload.
void WriteJPEGSegment(TStream& stream, IJPEGSegment& segment);

// True when the next 6 bytes are the Exif segment header; with consume the
// position stays behind them, otherwise (and on a mismatch) it is restored.
bool HasExifHeader(TStream& stream, bool consume = false);
// True when the next 29 bytes are the XMP segment header; position restored.
bool IsXMPSegmentPayload(TStream& stream);

// Image size from a start-of-frame payload (bytes 1-2 height, 3-4 width, most
// significant byte first). A payload too short raises EReadError.
uint16_t SOFImageHeight(TCustomMemoryStream& payload);
uint16_t SOFImageWidth(TCustomMemoryStream& payload);

} // namespace lumbrel

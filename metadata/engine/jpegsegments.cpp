/*
 * Reads the marker segments of a JPEG stream one at a time and writes segments back out. A parser
 * from ParseJPEGHeader checks for SOI at the stream's position, then each MoveNext walks on from a
 * saved offset to the next marker the caller asked for and copies its payload into a found
 * segment. The walk is one template over two byte readers, which must be synced with the stream
 * before a segment is built from it. Image data is searched only when EOI is among the wanted
 * markers. The writers check a payload's size before the first byte goes out.
 */
#include "jpegsegments.h"

#include "byteorder.h"
#include "platform/bytes.h"
#include "platform/exceptions.h"
#include "platform/jpegimage.h"
#include "platform/jpegwalk.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace lumbrel {

namespace {

// Restores a stream's position when the scope ends, also on an exception.
class TPositionGuard {
public:
    explicit TPositionGuard(TStream& s) : stream_(s), pos_(s.Position()) {}
    ~TPositionGuard() {
        try {
            stream_.SetPosition(pos_);
        } catch (...) {
        }
    }
    TPositionGuard(const TPositionGuard&) = delete;
    TPositionGuard& operator=(const TPositionGuard&) = delete;

private:
    TStream& stream_;
    int64_t pos_;
};

// The walk reads through one of these: any stream, or the bytes of a memory
// stream directly (the head of every picture is walked in memory, and a
// virtual read per byte cost more than the rest of the walk). Sync leaves
// the stream where the walk stands.
class TStreamBytes {
public:
    explicit TStreamBytes(TStream& s) : s_(s) {}
    bool ReadOne(uint8_t& b) { return s_.Read(&b, 1) == 1; }
    bool ReadWord(uint16_t& w) {
        uint8_t b[2];
        if (s_.Read(b, 2) != 2) return false;
        w = LoadBigEndian16(b);
        return true;
    }
    void Skip(int64_t n) { s_.Seek(n, TSeekOrigin::soCurrent); }
    int64_t Position() { return s_.Position(); }
    void Sync() {}

private:
    TStream& s_;
};

// The base class advances its own position, so the stream's position is out of date until Sync
// copies it back.
class TMemoryBytes : public TJpegMemoryBytes {
public:
    explicit TMemoryBytes(TCustomMemoryStream& s)
        : TJpegMemoryBytes(s.Memory(), s.Size(), s.Position()), s_(s) {}
    void Sync() { s_.SetPosition(Position()); }

private:
    TCustomMemoryStream& s_;
};

// The offset of the first FF D9 at or after from, or -1.
int64_t FindEOIInMemory(const uint8_t* p, int64_t from, int64_t size) {
    // This also rejects an empty buffer, for which last would point before its start.
    if (from < 0 || from >= size) return -1;
    // memchr: a thumbnail's data is searched for each picture.
    const uint8_t* last = p + size - 1; // an FF here has no marker byte after it
    for (const uint8_t* q = p + from; q < last;) {
        const auto* ff =
            static_cast<const uint8_t*>(std::memchr(q, 0xFF, static_cast<size_t>(last - q)));
        if (!ff) return -1;
        if (ff[1] == jmEOI) return ff - p;
        // Advances one byte, not two, because the byte after this FF may itself be the FF of the
        // marker: in FF FF D9 the match is at offset 1.
        q = ff + 1;
    }
    return -1;
}

// The same for a stream at from, read in chunks (one byte of overlap kept):
// the stream is left behind what was read.
int64_t FindEOIInStream(TStream& stream, int64_t from) {
    std::vector<uint8_t> buf(static_cast<size_t>(1) << 16);
    int64_t bufPos = from;
    // Carries an FF that ends one chunk into the next. With from 0 and a full first chunk, a D9 at
    // index 0 of the second gives 65536 + 0 - 1 = 65535, the offset of the FF.
    bool prevFF = false;
    for (;;) {
        const int64_t n = stream.Read(buf.data(), static_cast<int64_t>(buf.size()));
        if (n <= 0) return -1;
        for (int64_t i = 0; i < n; ++i) {
            if (prevFF && buf[static_cast<size_t>(i)] == jmEOI) return bufPos + i - 1;
            prevFF = buf[static_cast<size_t>(i)] == 0xFF;
        }
        bufPos += n;
    }
}

// Forward-only parser over a stream that is either borrowed or held by owned_; stream_ is used in
// both cases, and null there means the walk is over.
class TJPEGHeaderParser final : public IJPEGHeaderParser {
public:
    TJPEGHeaderParser(TStream* stream, std::unique_ptr<TStream> owned, const TJPEGMarkers& markers)
        : stream_(stream), owned_(std::move(owned)), markers_(markers) {
        startPos_ = stream_->Position();
        uint8_t soi[2];
        if (stream_->Read(soi, 2) != 2 || soi[0] != 0xFF || soi[1] != jmSOI)
            throw EInvalidJPEGHeader();
        resumePos_ = startPos_ + 2;
    }

    // Null before the first MoveNext and again once MoveNext has returned false.
    IFoundJPEGSegmentPtr Current() const override { return current_; }
    bool MoveNext() override;

private:
    template <class TBytes> bool Walk(TBytes& bytes);
    bool SearchEOI();
    // Ends the walk for good: an owned stream is freed here, and the null stream_ makes later
    // MoveNext calls return false.
    bool Finish() {
        owned_.reset();
        stream_ = nullptr;
        return false;
    }

    TStream* stream_;
    std::unique_ptr<TStream> owned_;
    TJPEGMarkers markers_;
    int64_t startPos_ = 0;
    // Where the next step starts, kept apart from the stream's position so that callers may move
    // the stream between steps.
    int64_t resumePos_ = 0;
    uint8_t lastMarker_ = 0;
    // Kept between steps: whether the walk stands in a scan, the stray bytes.
    TJpegWalk walk_;
    IFoundJPEGSegmentPtr current_;
};

bool TJPEGHeaderParser::MoveNext() {
    current_.reset();
    if (!stream_ || lastMarker_ == jmEOI) return false;
    stream_->SetPosition(resumePos_);
    if (auto* memory = stream_->AsMemoryStream()) {
        TMemoryBytes bytes(*memory);
        return Walk(bytes);
    }
    TStreamBytes bytes(*stream_);
    return Walk(bytes);
}

// Bytes between segments that start no marker are skipped by the walk, as
// decoders do, and left where they are for whoever copies the stream.
template <class TBytes> bool TJPEGHeaderParser::Walk(TBytes& bytes) {
    for (;;) {
        const TJpegStep step = walk_.Next(bytes);
        // A segment whose length field is cut off is an error, unlike a bad length, which ends the
        // walk quietly below.
        if (step.Kind == TJpegStepKind::LengthCut) {
            bytes.Sync();
            throw EReadError();
        }
        // Entropy-coded data (the EOI is searched for below), the end, or
        // bytes that are no JPEG's head.
        if (step.Kind != TJpegStepKind::Marker && step.Kind != TJpegStepKind::BadLength) break;
        lastMarker_ = step.Marker;
        if (step.Kind == TJpegStepKind::BadLength) {
            bytes.Sync();
            return Finish();
        }
        // A negative length counts as no payload, so Skip cannot move backwards.
        const int64_t payloadLength = std::max<int64_t>(step.PayloadLength, 0);
        if (markers_.Contains(step.Marker)) {
            // The found segment reads its payload from the stream and works out its offsets from
            // the stream's position, so the sync has to come first.
            bytes.Sync();
            current_ = std::make_shared<TFoundJPEGSegment>(step.Marker, *stream_, payloadLength,
                                                           step.FillOffset);
            // Building the segment consumed the payload, so this is the first byte after it.
            resumePos_ = stream_->Position();
            return true;
        }
        // Reached only when EOI was not asked for; a wanted one has been returned above.
        if (step.Marker == jmEOI) break;
        bytes.Skip(payloadLength);
    }
    bytes.Sync();
    if (walk_.InScan() && markers_.Contains(jmEOI) && SearchEOI()) return true;
    return Finish();
}

// Looks for the first FF D9 from the current position; on success the EOI
// becomes Current, otherwise the stream is left at its end.
bool TJPEGHeaderParser::SearchEOI() {
    const int64_t from = stream_->Position();
    resumePos_ = from;
    const int64_t size = stream_->Size();
    auto* mem = stream_->AsMemoryStream();
    const int64_t found =
        mem ? FindEOIInMemory(mem->Memory(), from, size) : FindEOIInStream(*stream_, from);
    if (found < 0) {
        stream_->Seek(0, TSeekOrigin::soEnd);
        return false;
    }
    // The segment computes its marker offset by going back two bytes, so the stream must stand
    // just past the D9.
    stream_->SetPosition(found + 2);
    current_ = std::make_shared<TFoundJPEGSegment>(jmEOI, *stream_, 0);
    lastMarker_ = jmEOI;
    resumePos_ = found + 2;
    return true;
}

} // namespace

TUserJPEGSegment::TUserJPEGSegment(uint8_t marker, IStreamPersist* source) : marker_(marker) {
    if (source) {
        source->SaveToStream(data_);
        data_.SetPosition(0);
    }
}

// More than a query: it also records the length of the matching header in adobeHeaderSize_, or 0
// when there is none.
bool TUserJPEGSegment::IsAdobeApp13() {
    adobeHeaderSize_ = 0;
    if (marker_ != jmApp13 || data_.Size() < 20) return false;
    const auto* p = reinterpret_cast<const char*>(data_.Memory());
    if (std::memcmp(p, kPhotoshop3Header.data(), kPhotoshop3Header.size()) == 0)
        adobeHeaderSize_ = static_cast<int>(kPhotoshop3Header.size());
    else if (std::memcmp(p, kPhotoshop25Header.data(), kPhotoshop25Header.size()) == 0)
        adobeHeaderSize_ = static_cast<int>(kPhotoshop25Header.size());
    return adobeHeaderSize_ != 0;
}

TAdobeApp13Enumerator TUserJPEGSegment::GetEnumerator() {
    // The condition is evaluated first and refreshes adobeHeaderSize_, so the size passed on
    // belongs to the current payload.
    return TAdobeApp13Enumerator(&data_, IsAdobeApp13() ? adobeHeaderSize_ : 2147483647);
}

// The source must stand at the first payload byte, just past the marker and any length field. With
// a length field, a payload at 24 means FF at 20, marker code at 21 and length at 22.
TFoundJPEGSegment::TFoundJPEGSegment(uint8_t marker, TStream& source, int64_t payloadLength,
                                     int64_t fillOffset)
    : TUserJPEGSegment(marker) {
    const int64_t pos = source.Position();
    markerOffset_ = pos - (MarkerHasLength(marker) ? 4 : 2);
    // A fill offset counts only when it lies before the marker; otherwise both offsets are equal,
    // meaning there are no fill bytes to drop.
    fillOffset_ = fillOffset >= 0 && fillOffset < markerOffset_ ? fillOffset : markerOffset_;
    if (payloadLength > 0) {
        // Checked before the buffer is sized, so a length running past the end of the stream
        // allocates nothing.
        if (payloadLength > source.Size() - pos) throw EReadError();
        data_.SetSizeForOverwrite(payloadLength);
        source.ReadBuffer(data_.Memory(), payloadLength);
        data_.SetPosition(0);
    }
}

// Marker, length field and payload, without fill bytes: 100 payload bytes give 104. It follows the
// current size of data_.
int64_t TFoundJPEGSegment::SegmentSize() const {
    return MarkerHasLength(marker_) ? data_.Size() + 4 : 2;
}

// The parser only borrows the stream, which must outlive it.
IJPEGHeaderParserPtr ParseJPEGHeader(TStream& stream, const TJPEGMarkers& markers) {
    return std::make_shared<TJPEGHeaderParser>(&stream, nullptr, markers);
}

IJPEGHeaderParserPtr ParseJPEGHeader(std::unique_ptr<TStream> stream, const TJPEGMarkers& markers) {
    // Taken before the move, which leaves the unique_ptr null.
    TStream* raw = stream.get();
    return std::make_shared<TJPEGHeaderParser>(raw, std::move(stream), markers);
}

bool HasJPEGHeader(TStream& stream) {
    TPositionGuard keep(stream);
    uint8_t b[2];
    return stream.Read(b, 2) == 2 && b[0] == 0xFF && b[1] == jmSOI;
}

// Counts from the current position through the EOI, or to the end of the stream when none is
// found: start 100 and EOI at 1098 give 1000. Throws when there is no SOI at the position.
int64_t GetJPEGDataSize(TStream& stream) {
    TPositionGuard keep(stream);
    const int64_t start = stream.Position();
    auto parser = ParseJPEGHeader(stream, TJPEGMarkers{jmEOI});
    if (parser->MoveNext()) return parser->Current()->MarkerOffset() + 2 - start;
    return stream.Size() - start;
}

namespace {
void WriteSegmentHeader(TStream& stream, uint8_t marker, int64_t count) {
    if (count < 0 || count > kMaxJPEGSegmentPayload)
        throw ERangeError(TErrorKind::SegmentPayloadTooLarge);
    // The length field is big-endian and counts its own two bytes: a payload of 300 is stored as
    // 302, or 01 2E.
    const uint8_t head[4] = {0xFF, marker, static_cast<uint8_t>((count + 2) >> 8),
                             static_cast<uint8_t>((count + 2) & 0xFF)};
    stream.WriteBuffer(head, 4);
}
} // namespace

void WriteJPEGSegment(TStream& stream, uint8_t marker, const void* buffer, int64_t count) {
    WriteSegmentHeader(stream, marker, count);
    if (count != 0 && buffer) stream.WriteBuffer(buffer, count);
}

// A size of 0 means the whole source from its beginning, whatever its position; another size is
// taken from the current position. An empty source still produces a segment, with a length field
// of 2.
void WriteJPEGSegment(TStream& stream, uint8_t marker, TStream& source, int64_t size) {
    if (size == 0) {
        source.SetPosition(0);
        size = source.Size();
        if (size == 0) {
            WriteSegmentHeader(stream, marker, 0);
            return;
        }
    }
    if (size > kMaxJPEGSegmentPayload) throw ERangeError(TErrorKind::SegmentPayloadTooLarge);
    const int64_t pos = source.Position();
    // Tested before the header is written, so a source that is too short leaves no half segment in
    // the target.
    if (size < 0 || pos < 0 || size > source.Size() - pos) throw EReadError();
    if (auto* mem = source.AsMemoryStream()) {
        WriteJPEGSegment(stream, marker, mem->Memory() + pos, size);
        // Moves the source past the bytes, as the buffered read below does, so both paths leave it
        // at the same place.
        source.Seek(size, TSeekOrigin::soCurrent);
        return;
    }
    std::vector<uint8_t> buf(static_cast<size_t>(size));
    source.ReadBuffer(buf.data(), size);
    WriteJPEGSegment(stream, marker, buf.data(), size);
}

// Passing 0 selects the whole payload, so the position a caller left in it does not matter;
// afterwards it stands at its end.
void WriteJPEGSegment(TStream& stream, IJPEGSegment& segment) {
    WriteJPEGSegment(stream, segment.Marker(), segment.Data(), 0);
}

// On a match the position is put back unless consume is set, so a caller can go straight on to the
// data after the header.
bool HasExifHeader(TStream& stream, bool consume) {
    const int64_t pos = stream.Position();
    if (!TryReadHeader(stream, kExifSegmentHeader)) return false;
    if (!consume) stream.SetPosition(pos);
    return true;
}

bool IsXMPSegmentPayload(TStream& stream) {
    const int64_t pos = stream.Position();
    const bool ok = TryReadHeader(stream, kXMPSegmentHeader);
    stream.SetPosition(pos);
    return ok;
}

namespace {
uint16_t PayloadWord(TCustomMemoryStream& payload, int64_t at) {
    if (payload.Memory() == nullptr || at + 2 > payload.Size()) throw EReadError();
    return LoadBigEndian16(payload.Memory() + at);
}
} // namespace

// A frame header payload starts with one precision byte, then height and width as big-endian
// words: 08 0C 00 10 00 gives a height of 3072 and a width of 4096. A payload too short for the
// word throws EReadError.
uint16_t SOFImageHeight(TCustomMemoryStream& payload) {
    return PayloadWord(payload, 1);
}
uint16_t SOFImageWidth(TCustomMemoryStream& payload) {
    return PayloadWord(payload, 3);
}

} // namespace lumbrel

#include "platform/jpegimage.h"

#include "platform/bytes.h"
#include "platform/exceptions.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <optional>
#include <string_view>
#include <turbojpeg.h>

namespace lumbrel {

namespace {
struct TjHandle {
    explicit TjHandle(bool compress) : h(compress ? tjInitCompress() : tjInitDecompress()) {
        if (!h) throw EInvalidGraphic(TErrorKind::JpegCodecNotStarted);
    }
    ~TjHandle() { tjDestroy(h); }
    tjhandle h;
};

// The decoder's messages by their beginning. Its API gives no message code
// (only "warning" or "fatal"), so its English words are all there is to
// tell its reasons apart by: they are read here, at the decoder's door, and
// nowhere else.
struct TDecoderReason {
    std::string_view Start;
    TErrorKind Reason;
};
constexpr TDecoderReason kDecoderReasons[] = {
    {"Not a JPEG file", TErrorKind::JpegNotAJpegFile},
    {"Corrupt JPEG data", TErrorKind::JpegCorruptData},
    {"Premature end of JPEG file", TErrorKind::JpegPrematureEnd},
    {"Invalid JPEG file structure", TErrorKind::JpegBadStructure},
    {"Bogus", TErrorKind::JpegBadStructure},
    {"Unsupported JPEG process", TErrorKind::JpegUnsupportedProcess},
    {"Unsupported marker", TErrorKind::JpegUnsupportedMarker},
    {"Unsupported color", TErrorKind::JpegUnsupportedColor},
    // Not empty: its height comes after the image data, which is not read.
    {"Empty JPEG image (DNL not supported)", TErrorKind::JpegHeightAfterImage},
    {"Empty JPEG image", TErrorKind::JpegEmpty},
    {"Maximum supported image dimension", TErrorKind::JpegDimensionTooLarge},
    {"Huffman table", TErrorKind::JpegNoHuffmanTable},
    {"Quantization table", TErrorKind::JpegNoQuantizationTable},
    {"Invalid component", TErrorKind::JpegBadComponent},
};

TErrorKind DecoderReason(std::string_view message) {
    for (const TDecoderReason& r : kDecoderReasons)
        if (message.starts_with(r.Start)) return r.Reason;
    return TErrorKind::JpegOtherDecoderFault;
}

[[noreturn]] void Reject(tjhandle h) {
    const std::string message = tjGetErrorStr2(h);
    EInvalidGraphic e(TErrorKind::JpegNotValid);
    e.SetReason(DecoderReason(message), {message});
    throw e;
}

void Header(tjhandle h, const uint8_t* data, size_t size, int& w, int& hgt) {
    // The codec answers a stream of tables alone (no frame, no scan) with
    // success and leaves every output unwritten: nothing is read from it
    // that this call did not set first.
    w = hgt = 0;
    if (size == 0 || size > 0xFFFFFFFFu) throw EInvalidGraphic(TErrorKind::JpegNotValid);
    int width = 0, height = 0, subsamp = 0, colorspace = 0;
    if (tjDecompressHeader3(h, data, size, &width, &height, &subsamp, &colorspace) != 0) Reject(h);
    if (width <= 0 || height <= 0) {
        EInvalidGraphic e(TErrorKind::JpegNotValid);
        e.SetReason(TErrorKind::JpegNoImage);
        throw e;
    }
    w = width;
    hgt = height;
}
} // namespace

void ReadJpegSize(const uint8_t* data, size_t size, int& width, int& height) {
    // One decoder per thread: starting one costs more than reading a head.
    // A refused stream may leave it mid-header, so it is then let go.
    thread_local std::unique_ptr<TjHandle> tj;
    if (!tj) tj = std::make_unique<TjHandle>(false);
    try {
        Header(tj->h, data, size, width, height);
    } catch (...) {
        tj.reset();
        throw;
    }
}

namespace {
// Reads a file forward through a buffer: the headers are many small pieces,
// and a read per piece would cost more than the rest of a batch's work.
class TForwardReader {
public:
    explicit TForwardReader(TFileStream& f) : f_(f) {}
    bool Read(uint8_t* out, size_t n) {
        while (n > 0) {
            if (pos_ == len_) {
                pos_ = 0;
                len_ = static_cast<size_t>(std::max<int64_t>(f_.Read(buf_, sizeof buf_), 0));
                end_ += static_cast<int64_t>(len_);
                if (len_ == 0) return false;
            }
            const size_t take = std::min(n, len_ - pos_);
            std::memcpy(out, buf_ + pos_, take);
            pos_ += take;
            out += take;
            n -= take;
        }
        return true;
    }
    void Skip(int64_t n) {
        if (n <= static_cast<int64_t>(len_ - pos_)) {
            pos_ += static_cast<size_t>(n);
        } else {
            end_ = f_.Seek(n - static_cast<int64_t>(len_ - pos_), TSeekOrigin::soCurrent);
            pos_ = len_ = 0;
        }
    }
    // The last byte read is always still in the buffer.
    void UnreadOne() { --pos_; }
    int64_t Position() const { return end_ - static_cast<int64_t>(len_ - pos_); }

private:
    TFileStream& f_;
    uint8_t buf_[16384];
    size_t pos_ = 0, len_ = 0;
    int64_t end_ = 0; // file offset of the buffer's end (the file is read from its start)
};
} // namespace

namespace {
// The same walk over bytes already in memory.
class TMemoryReader {
public:
    TMemoryReader(const uint8_t* data, size_t size) : data_(data), size_(size) {}
    bool Read(uint8_t* out, size_t n) {
        if (n > size_ - pos_) return false;
        std::memcpy(out, data_ + pos_, n);
        pos_ += n;
        return true;
    }
    void Skip(int64_t n) { pos_ = std::min(size_, pos_ + static_cast<size_t>(n)); }
    void UnreadOne() { --pos_; }
    int64_t Position() const { return static_cast<int64_t>(pos_); }

private:
    const uint8_t* data_;
    size_t size_;
    size_t pos_ = 0;
};

enum class TNextMarker : uint8_t { Marker, Again, Stop };

// Reads up to the next marker, FF and its byte in b[0..1]: Stop at the end
// or past too many stray bytes; Again after a fill byte, FF 00 or a marker
// without a length (SOI, EOI, TEM, RSTn); Marker for one with a length.
template <class TReader> TNextMarker NextMarker(TReader& f, int64_t& stray, uint8_t* b) {
    bool marked = false;
    while (f.Read(b, 1)) {
        marked = b[0] == 0xFF;
        if (marked || ++stray > kMaxStrayJpegBytes) break;
    }
    if (!marked || !f.Read(b + 1, 1)) return TNextMarker::Stop;
    const uint8_t marker = b[1];
    if (marker == 0xFF) { // fill byte
        f.UnreadOne();
        return TNextMarker::Again;
    }
    if (marker == 0x00) {
        stray += 2;
        return stray > kMaxStrayJpegBytes ? TNextMarker::Stop : TNextMarker::Again;
    }
    stray = 0;
    if (marker == 0xD9 || marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7))
        return TNextMarker::Again;
    return TNextMarker::Marker;
}

// The decoder's answer on the gathered head; its refusal is told with the
// file's name (refuse raises).
template <class TRefuse>
void ReadHeadSize(const std::vector<uint8_t>& head, int& width, int& height,
                  const TRefuse& refuse) {
    try {
        ReadJpegSize(head.data(), head.size(), width, height);
    } catch (const EInvalidGraphic& e) {
        if (const std::optional<TErrorKind> reason = e.ReasonKind())
            refuse(*reason, e.ReasonArgs());
        refuse(e.Kind(), e.Args());
    }
}

// Gathers SOI, the table, frame and scan headers and an EOI; metadata
// segments and the image data are skipped, so only the head is read.
template <class TReader>
void CheckHeaders(TReader& f, int64_t size, const std::string& name, int& width, int& height) {
    width = height = 0;
    const auto refuse = [&name](TErrorKind why, Exception::TArgs args = {}) {
        EInvalidGraphic e(TErrorKind::JpegFileNotValid, {name});
        e.SetReason(why, std::move(args));
        throw e;
    };
    // The tables, frame and scan headers of a picture: one allocation.
    std::vector<uint8_t> head;
    head.reserve(1024);
    head = {0xFF, 0xD8};
    uint8_t b[4];
    if (!f.Read(b, 2) || b[0] != 0xFF || b[1] != 0xD8) refuse(TErrorKind::JpegNoStartOfImage);
    bool frame = false, scan = false;
    // Bytes met since the last marker that start none (FF 00 among them).
    int64_t stray = 0;
    for (int segments = 0; segments < 100000; ++segments) {
        const TNextMarker next = NextMarker(f, stray, b);
        if (next == TNextMarker::Stop) break;
        if (next == TNextMarker::Again) continue;
        const uint8_t marker = b[1];
        if (!f.Read(b + 2, 2)) break;
        const int len = LoadBigEndian16(b + 2);
        if (len < 2 || f.Position() + len - 2 > size) break;
        const bool keep = !(marker >= 0xE0 && marker <= 0xEF) && marker != 0xFE;
        if (!keep) {
            f.Skip(len - 2);
            continue;
        }
        const size_t at = head.size();
        head.insert(head.end(), b, b + 4);
        head.resize(at + 2 + static_cast<size_t>(len));
        if (!f.Read(head.data() + at + 4, static_cast<size_t>(len - 2))) throw EReadError();
        frame = frame || IsStartOfFrameMarker(marker);
        if (marker == 0xDA) {
            scan = true;
            break;
        }
    }
    // Without both headers there is no image, whatever the codec says of
    // the tables (a file that ends inside its Exif segment is such a file).
    if (!frame || !scan)
        refuse(frame ? TErrorKind::JpegNoScanHeader : TErrorKind::JpegNoFrameHeader);
    head.push_back(0xFF);
    head.push_back(0xD9);
    ReadHeadSize(head, width, height, refuse);
}
} // namespace

void CheckJpegFileHeaders(const std::string& path, int& width, int& height) {
    width = height = 0;
    TFileStream file(path, fmOpenRead);
    TForwardReader f(file);
    CheckHeaders(f, file.Size(), path, width, height);
}

void CheckJpegHeadHeaders(const uint8_t* data, size_t size, const std::string& name, int& width,
                          int& height) {
    TMemoryReader f(data, size);
    CheckHeaders(f, static_cast<int64_t>(size), name, width, height);
}

TRgbImage DecodeJpeg(const uint8_t* data, size_t size, int minWidth, int minHeight) {
    TjHandle tj(false);
    int w, h;
    Header(tj.h, data, size, w, h);
    if (minWidth <= 0 && minHeight <= 0) {
        // No request: the full size, not the smallest scale.
        minWidth = w;
        minHeight = h;
    }
    int count = 0;
    tjscalingfactor* factors = tjGetScalingFactors(&count);
    // Start from the smallest scale; take the first that still covers the request.
    int bestW = w, bestH = h;
    for (int i = 0; i < count; ++i) {
        const tjscalingfactor f = factors[i];
        if (f.num > f.denom) continue;
        const int sw = TJSCALED(w, f), sh = TJSCALED(h, f);
        if (sw >= minWidth && sh >= minHeight && int64_t{sw} * sh < int64_t{bestW} * bestH) {
            bestW = sw;
            bestH = sh;
        }
    }
    if (int64_t{bestW} * bestH > kMaxDecodePixels) throw EInvalidGraphic(TErrorKind::JpegTooLarge);
    TRgbImage img;
    img.width = bestW;
    img.height = bestH;
    img.pixels.resize(static_cast<size_t>(bestW) * static_cast<size_t>(bestH) * 3);
    if (tjDecompress2(tj.h, data, size, img.pixels.data(), bestW, 0, bestH, TJPF_RGB,
                      TJFLAG_ACCURATEDCT | TJFLAG_LIMITSCANS) != 0 &&
        tjGetErrorCode(tj.h) == TJERR_FATAL)
        Reject(tj.h);
    return img;
}

namespace {
// Where pixel (x, y) starts in a row-major RGB buffer; callers pass
// non-negative coordinates inside the image.
size_t RgbOffset(int x, int y, int width) {
    return (static_cast<size_t>(y) * static_cast<size_t>(width) + static_cast<size_t>(x)) * 3;
}
} // namespace

TRgbImage OrientImage(const TRgbImage& image, int orientation) {
    if (orientation < 2 || orientation > 8) return image;
    const int w = image.width, h = image.height;
    const bool swap = orientation >= 5;
    TRgbImage out;
    out.width = swap ? h : w;
    out.height = swap ? w : h;
    out.pixels.resize(image.pixels.size());
    for (int y = 0; y < out.height; ++y) {
        for (int x = 0; x < out.width; ++x) {
            int sx = x, sy = y; // the stored pixel that lands at (x, y)
            switch (orientation) {
            case 2:
                sx = w - 1 - x;
                break;
            case 3:
                sx = w - 1 - x;
                sy = h - 1 - y;
                break;
            case 4:
                sy = h - 1 - y;
                break;
            case 5:
                sx = y;
                sy = x;
                break;
            case 6:
                sx = y;
                sy = h - 1 - x;
                break;
            case 7:
                sx = w - 1 - y;
                sy = h - 1 - x;
                break;
            default:
                sx = w - 1 - y;
                sy = x;
                break; // 8
            }
            const size_t from =
                (static_cast<size_t>(sy) * static_cast<size_t>(w) + static_cast<size_t>(sx)) * 3;
            const size_t to =
                (static_cast<size_t>(y) * static_cast<size_t>(out.width) + static_cast<size_t>(x)) *
                3;
            std::memcpy(&out.pixels[to], &image.pixels[from], 3);
        }
    }
    return out;
}

TRgbImage ResizeImage(const TRgbImage& src, int width, int height) {
    TRgbImage dst;
    if (width <= 0 || height <= 0 || src.width <= 0 || src.height <= 0) return dst;
    dst.width = width;
    dst.height = height;
    dst.pixels.resize(static_cast<size_t>(width) * static_cast<size_t>(height) * 3);
    const double sx = static_cast<double>(src.width) / width;
    const double sy = static_cast<double>(src.height) / height;
    for (int y = 0; y < height; ++y) {
        const double y0 = y * sy, y1 = std::min<double>(src.height, y0 + sy);
        for (int x = 0; x < width; ++x) {
            const double x0 = x * sx, x1 = std::min<double>(src.width, x0 + sx);
            double acc[3] = {0, 0, 0}, area = 0;
            // Weight each covered source pixel by the part of it inside the box.
            for (int yy = static_cast<int>(y0); yy < y1 && yy < src.height; ++yy) {
                const double wy = std::min<double>(yy + 1, y1) - std::max<double>(yy, y0);
                for (int xx = static_cast<int>(x0); xx < x1 && xx < src.width; ++xx) {
                    const double wx = std::min<double>(xx + 1, x1) - std::max<double>(xx, x0);
                    const double wgt = wx * wy;
                    const uint8_t* p = &src.pixels[RgbOffset(xx, yy, src.width)];
                    for (int c = 0; c < 3; ++c)
                        acc[c] += p[c] * wgt;
                    area += wgt;
                }
            }
            uint8_t* q = &dst.pixels[RgbOffset(x, y, width)];
            for (int c = 0; c < 3; ++c)
                q[c] = static_cast<uint8_t>(std::clamp(std::lround(acc[c] / area), 0L, 255L));
        }
    }
    return dst;
}

std::vector<uint8_t> EncodeJpeg(const TRgbImage& image, int quality) {
    TjHandle tj(true);
    unsigned char* out = nullptr;
    unsigned long outSize = 0;
    if (tjCompress2(tj.h, image.pixels.data(), image.width, 0, image.height, TJPF_RGB, &out,
                    &outSize, TJSAMP_420, std::clamp(quality, 1, 100), TJFLAG_ACCURATEDCT) != 0) {
        tjFree(out);
        Reject(tj.h);
    }
    std::vector<uint8_t> bytes(out, out + outSize);
    tjFree(out);
    return bytes;
}

void TJPEGImage::Changed() {
    if (OnChange) OnChange(this);
}

void TJPEGImage::Assign(const TJPEGImage& source) {
    if (&source == this) return;
    bytes_ = source.bytes_;
    pixels_ = source.pixels_;
    pendingPixels_ = source.pendingPixels_;
    sizeKnown_ = source.sizeKnown_;
    width_ = source.width_;
    height_ = source.height_;
    quality_ = source.quality_;
    Changed();
}

void TJPEGImage::LoadFromStream(TStream& stream, int64_t count) {
    if (count < 0) count = std::max<int64_t>(0, stream.Size() - stream.Position());
    std::vector<uint8_t> bytes(static_cast<size_t>(count));
    stream.ReadBuffer(bytes.data(), count);
    LoadFromBytes(std::move(bytes));
}

void TJPEGImage::LoadFromBytes(std::vector<uint8_t> bytes) {
    bytes_ = std::move(bytes);
    pixels_ = {};
    pendingPixels_ = false;
    sizeKnown_ = false;
    Changed();
}

void TJPEGImage::Clear() {
    if (Empty()) return;
    bytes_.clear();
    pixels_ = {};
    pendingPixels_ = false;
    sizeKnown_ = false;
    Changed();
}

void TJPEGImage::EncodePending() {
    if (!pendingPixels_) return;
    bytes_ = EncodeJpeg(pixels_, quality_);
    pixels_ = {};
    pendingPixels_ = false;
}

const std::vector<uint8_t>& TJPEGImage::Bytes() {
    EncodePending();
    return bytes_;
}

void TJPEGImage::SaveToStream(TStream& stream) {
    EncodePending();
    stream.WriteBuffer(bytes_.data(), static_cast<int64_t>(bytes_.size()));
}

void TJPEGImage::EnsureSize() {
    if (sizeKnown_) return;
    if (pendingPixels_) {
        width_ = pixels_.width;
        height_ = pixels_.height;
    } else if (bytes_.empty()) {
        width_ = height_ = 0;
    } else {
        ReadJpegSize(bytes_.data(), bytes_.size(), width_, height_);
    }
    sizeKnown_ = true;
}

int TJPEGImage::Width() {
    EnsureSize();
    return width_;
}

int TJPEGImage::Height() {
    EnsureSize();
    return height_;
}

void TJPEGImage::SetCompressionQuality(int quality) {
    quality_ = std::clamp(quality, 1, 100);
}

void TJPEGImage::Resize(int width, int height) {
    if (Empty() || width <= 0 || height <= 0) return;
    // A few kilobytes can claim gigapixels: a held picture larger than any
    // real thumbnail is never decoded.
    if (!pendingPixels_ && int64_t{Width()} * Height() > kMaxHeldDecodePixels)
        throw EInvalidGraphic(TErrorKind::JpegTooLarge);
    TRgbImage src = pendingPixels_ ? std::move(pixels_)
                                   : DecodeJpeg(bytes_.data(), bytes_.size(), width, height);
    pixels_ = ResizeImage(src, width, height);
    pendingPixels_ = true;
    bytes_.clear();
    width_ = width;
    height_ = height;
    sizeKnown_ = true;
    Changed();
}

} // namespace lumbrel

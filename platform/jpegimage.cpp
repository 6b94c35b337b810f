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
    bool ReadOne(uint8_t& b) {
        if (pos_ == len_ && !Fill()) return false;
        b = buf_[pos_++];
        return true;
    }
    bool ReadWord(uint16_t& w) {
        uint8_t b[2];
        if (!Read(b, 2)) return false;
        w = LoadBigEndian16(b);
        return true;
    }
    bool Read(uint8_t* out, int64_t n) {
        while (n > 0) {
            if (pos_ == len_ && !Fill()) return false;
            const size_t take = std::min(static_cast<size_t>(n), len_ - pos_);
            std::memcpy(out, buf_ + pos_, take);
            pos_ += take;
            out += take;
            n -= static_cast<int64_t>(take);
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
    int64_t Position() const { return end_ - static_cast<int64_t>(len_ - pos_); }

private:
    bool Fill() {
        pos_ = 0;
        len_ = static_cast<size_t>(std::max<int64_t>(f_.Read(buf_, sizeof buf_), 0));
        end_ += static_cast<int64_t>(len_);
        return len_ > 0;
    }

    TFileStream& f_;
    uint8_t buf_[16384];
    size_t pos_ = 0, len_ = 0;
    int64_t end_ = 0; // file offset of the buffer's end (the file is read from its start)
};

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

// A real head has a few dozen segments; more ends the check.
constexpr int kMaxHeadSteps = 100000;

// What the decoder is given of a picture: SOI, the table, frame and scan
// headers, then an EOI.
struct THeadForDecoder {
    std::vector<uint8_t> Bytes;
    bool Frame = false, Scan = false;
};

// Reads from behind the SOI through the scan header; metadata segments and
// the image data are skipped, so only the head is read. A stray EOI before
// the scan header is stepped over: the batch then finds the head cut short
// and copies such a picture as it is. A second SOI goes to the decoder,
// which refuses it as it would in the whole file.
template <class TReader> void GatherHead(TReader& f, int64_t size, THeadForDecoder& head) {
    TJpegWalk walk;
    for (int steps = 0; steps < kMaxHeadSteps && !head.Scan; ++steps) {
        const TJpegStep step = walk.Next(f);
        if (step.Kind != TJpegStepKind::Marker) return;
        const uint8_t marker = step.Marker;
        if (step.PayloadLength < 0) {
            if (marker == jmSOI) head.Bytes.insert(head.Bytes.end(), {0xFF, jmSOI});
            continue;
        }
        const int64_t length = step.PayloadLength;
        if (step.Position > size || length > size - step.Position) return;
        if ((marker >= 0xE0 && marker <= 0xEF) || marker == 0xFE) { // APPn, COM
            f.Skip(length);
            continue;
        }
        std::vector<uint8_t>& bytes = head.Bytes;
        const size_t at = bytes.size();
        bytes.resize(at + 4 + static_cast<size_t>(length));
        bytes[at] = 0xFF;
        bytes[at + 1] = marker;
        Store16(bytes.data() + at + 2, static_cast<uint16_t>(length + 2), true);
        if (!f.Read(bytes.data() + at + 4, length)) throw EReadError();
        head.Frame = head.Frame || IsStartOfFrameMarker(marker);
        head.Scan = marker == jmSOS;
    }
}

template <class TReader>
void CheckHeaders(TReader& f, int64_t size, const std::string& name, int& width, int& height) {
    width = height = 0;
    const auto refuse = [&name](TErrorKind why, Exception::TArgs args = {}) {
        EInvalidGraphic e(TErrorKind::JpegFileNotValid, {name});
        e.SetReason(why, std::move(args));
        throw e;
    };
    THeadForDecoder head;
    // The tables, frame and scan headers of a picture: one allocation.
    head.Bytes.reserve(1024);
    head.Bytes = {0xFF, jmSOI};
    uint8_t soi[2];
    if (!f.Read(soi, 2) || soi[0] != 0xFF || soi[1] != jmSOI)
        refuse(TErrorKind::JpegNoStartOfImage);
    GatherHead(f, size, head);
    // Without both headers there is no image, whatever the codec says of
    // the tables (a file that ends inside its Exif segment is such a file).
    if (!head.Frame || !head.Scan)
        refuse(head.Frame ? TErrorKind::JpegNoScanHeader : TErrorKind::JpegNoFrameHeader);
    head.Bytes.push_back(0xFF);
    head.Bytes.push_back(jmEOI);
    ReadHeadSize(head.Bytes, width, height, refuse);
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
    TJpegMemoryBytes f(data, static_cast<int64_t>(size));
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

#include "platform/jpegimage.h"

#include "platform/exceptions.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <turbojpeg.h>

namespace lumbrel {

namespace {
struct TjHandle {
    explicit TjHandle(bool compress) : h(compress ? tjInitCompress() : tjInitDecompress()) {
        if (!h) throw EInvalidGraphic("JPEG codec could not start");
    }
    ~TjHandle() { tjDestroy(h); }
    tjhandle h;
};

[[noreturn]] void Reject(tjhandle h) {
    throw EInvalidGraphic(std::string("JPEG image is not valid: ") + tjGetErrorStr2(h));
}

void Header(tjhandle h, const uint8_t* data, size_t size, int& w, int& hgt) {
    if (size == 0 || size > 0xFFFFFFFFu) throw EInvalidGraphic("JPEG image is not valid");
    int subsamp = 0, colorspace = 0;
    // A header cut short may be "accepted" without a size: never judge the
    // caller's uninitialised values.
    w = 0;
    hgt = 0;
    if (tjDecompressHeader3(h, data, static_cast<unsigned long>(size), &w, &hgt, &subsamp,
                            &colorspace) != 0)
        Reject(h);
    if (w <= 0 || hgt <= 0) throw EInvalidGraphic("JPEG image is not valid");
}
} // namespace

void ReadJpegSize(const uint8_t* data, size_t size, int& width, int& height) {
    TjHandle tj(false);
    Header(tj.h, data, size, width, height);
}

void CheckJpegFileHeaders(const std::string& path, int& width, int& height) {
    TFileStream f(path, fmOpenRead);
    // Gather SOI, the table, frame and scan headers and an EOI; metadata
    // segments and the image data are skipped, so only the head is read.
    std::vector<uint8_t> head = {0xFF, 0xD8};
    uint8_t b[4];
    if (f.Read(b, 2) != 2 || b[0] != 0xFF || b[1] != 0xD8)
        throw EInvalidGraphic("JPEG image is not valid");
    const int64_t size = f.Size();
    for (int segments = 0; segments < 100000; ++segments) {
        if (f.Read(b, 2) != 2 || b[0] != 0xFF) break;
        if (b[1] == 0xFF) { // fill byte
            f.Seek(-1, TSeekOrigin::soCurrent);
            continue;
        }
        const uint8_t marker = b[1];
        if (marker == 0xD9 || marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) continue;
        if (f.Read(b + 2, 2) != 2) break;
        const int len = (b[2] << 8) | b[3];
        if (len < 2 || f.Position() + len - 2 > size) break;
        const bool keep = !(marker >= 0xE0 && marker <= 0xEF) && marker != 0xFE;
        if (!keep) {
            f.Seek(len - 2, TSeekOrigin::soCurrent);
            continue;
        }
        const size_t at = head.size();
        head.insert(head.end(), b, b + 4);
        head.resize(at + 2 + static_cast<size_t>(len));
        f.ReadBuffer(head.data() + at + 4, len - 2);
        if (marker == 0xDA) break;
    }
    head.push_back(0xFF);
    head.push_back(0xD9);
    ReadJpegSize(head.data(), head.size(), width, height);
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
    if (int64_t{bestW} * bestH > kMaxDecodePixels)
        throw EInvalidGraphic("JPEG image is too large to decode");
    TRgbImage img;
    img.width = bestW;
    img.height = bestH;
    img.pixels.resize(static_cast<size_t>(bestW) * bestH * 3);
    if (tjDecompress2(tj.h, data, static_cast<unsigned long>(size), img.pixels.data(), bestW, 0,
                      bestH, TJPF_RGB, TJFLAG_ACCURATEDCT | TJFLAG_LIMITSCANS) != 0 &&
        tjGetErrorCode(tj.h) == TJERR_FATAL)
        Reject(tj.h);
    return img;
}

TRgbImage ResizeImage(const TRgbImage& src, int width, int height) {
    TRgbImage dst;
    if (width <= 0 || height <= 0 || src.width <= 0 || src.height <= 0) return dst;
    dst.width = width;
    dst.height = height;
    dst.pixels.resize(static_cast<size_t>(width) * height * 3);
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
                    const uint8_t* p = &src.pixels[(static_cast<size_t>(yy) * src.width + xx) * 3];
                    for (int c = 0; c < 3; ++c)
                        acc[c] += p[c] * wgt;
                    area += wgt;
                }
            }
            uint8_t* q = &dst.pixels[(static_cast<size_t>(y) * width + x) * 3];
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

// A JPEG picture held as its compressed bytes: the EXIF thumbnail holder and
// the decoder behind the preview. Decoding is bounded, since the bytes come
// from untrusted files.
#pragma once

#include "platform/jpegwalk.h"
#include "platform/streams.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace lumbrel {

// Decoded pixels, 3 bytes (R, G, B) per pixel, rows without padding.
struct TRgbImage {
    int width = 0;
    int height = 0;
    std::vector<uint8_t> pixels;
};

// Largest picture (in pixels) any decode here will allocate for.
constexpr int64_t kMaxDecodePixels = 100'000'000;
// Largest picture (full size, in pixels) TJPEGImage decodes: a thumbnail is
// far smaller, and its few bytes may claim any size.
constexpr int64_t kMaxHeldDecodePixels = 4'000'000;

// The start-of-frame markers: C0..CF but for DHT (C4), JPG (C8) and DAC (CC),
// Huffman and arithmetic coding alike. Each frame header's payload holds
// the precision, then the height and the width.
constexpr bool IsStartOfFrameMarker(uint8_t marker) {
    return marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
}

// Width and height from the JPEG's frame header; raises EInvalidGraphic when
// the decoder rejects the headers.
void ReadJpegSize(const uint8_t* data, size_t size, int& width, int& height);

// Has the decoder read the headers of a JPEG file (frame and scan headers,
// tables) without reading its image data; gives the picture's size. Raises
// EFOpenError when the file cannot be opened, EInvalidGraphic (naming the
// file) when it lacks a frame or a scan header or the decoder rejects them.
void CheckJpegFileHeaders(const std::string& path, int& width, int& height);
// The same check over a picture's head already in memory (from its start
// through the scan header); name stands for the file in the error.
void CheckJpegHeadHeaders(const uint8_t* data, size_t size, const std::string& name, int& width,
                          int& height);

// Decodes at the smallest DCT scale (1/8 .. 1) whose result still covers
// minWidth x minHeight (0 x 0: full size). Raises EInvalidGraphic.
TRgbImage DecodeJpeg(const uint8_t* data, size_t size, int minWidth = 0, int minHeight = 0);

// The picture turned and flipped upright by an EXIF orientation (1..8;
// anything else leaves it as it is).
TRgbImage OrientImage(const TRgbImage& image, int orientation);

// Area-averaging resize (a box filter over the covered source pixels).
TRgbImage ResizeImage(const TRgbImage& src, int width, int height);

// Encodes 4:2:0 at the given quality (1..100).
std::vector<uint8_t> EncodeJpeg(const TRgbImage& image, int quality);

class TJPEGImage {
public:
    TJPEGImage() = default;
    TJPEGImage(const TJPEGImage&) = delete;
    TJPEGImage& operator=(const TJPEGImage&) = delete;

    // Copies another image's bytes (and pending pixels) and quality.
    void Assign(const TJPEGImage& source);
    // Takes count bytes from the stream's position (count < 0: to its end).
    void LoadFromStream(TStream& stream, int64_t count = -1);
    void LoadFromBytes(std::vector<uint8_t> bytes);
    // Writes the JPEG bytes; a picture changed by Resize is encoded first at
    // CompressionQuality.
    void SaveToStream(TStream& stream);
    void Clear();

    bool Empty() const { return bytes_.empty() && !pendingPixels_; }
    int Width();
    int Height();
    int CompressionQuality() const { return quality_; }
    void SetCompressionQuality(int quality);
    // Replaces the picture by itself scaled to width x height. Raises
    // EInvalidGraphic for bytes that do not decode or that claim more than
    // kMaxHeldDecodePixels.
    void Resize(int width, int height);
    const std::vector<uint8_t>& Bytes();

    std::function<void(TJPEGImage*)> OnChange;

private:
    void Changed();
    void EnsureSize();
    void EncodePending();

    std::vector<uint8_t> bytes_;
    TRgbImage pixels_;
    bool pendingPixels_ = false;
    bool sizeKnown_ = false;
    int width_ = 0, height_ = 0;
    int quality_ = 90;
};

} // namespace lumbrel

/*
 * Tells what kind of media a stream holds from its first 16 bytes and passes it to the reader for
 * that kind, which fills a TMediaInfo with the capture fields. ReadMediaInfo wraps the source in a
 * TBudgetStream first, so detection and field reading draw on one shared allowance of fetched
 * bytes. An Exception thrown on the way becomes the Problem text instead of reaching the caller.
 * MediaKindOf runs the same detection directly on the caller's stream, without a budget.
 */
#include "metadata/mediafile.h"

#include "mediareaders.h"

#include "platform/exceptions.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <string_view>

namespace lumbrel {

namespace {

// The trailing space counts: it makes the text 16 bytes, the length DetectKind compares.
constexpr std::string_view kRafMagic = "FUJIFILMCCD-RAW ";

// Brands of HEIF still images (images and sequences of HEVC and AV1).
constexpr std::array<std::string_view, 10> kHeifBrands = {"heic", "heix", "heim", "heis", "hevc",
                                                          "hevx", "mif1", "msf1", "avif", "avis"};
// What a QuickTime movie without a file type box starts with.
constexpr std::array<std::string_view, 6> kQuickTimeFirstBoxes = {"moov", "mdat", "wide",
                                                                  "free", "skip", "pnot"};

bool IsOneOf(std::string_view brand, const auto& list) {
    return std::find(list.begin(), list.end(), brand) != list.end();
}

// The kind and its brand from the first bytes.
TMediaKind DetectKind(TStream& stream, std::string& brand) {
    brand.clear();
    uint8_t head[16] = {};
    stream.SetPosition(0);
    const int64_t got = stream.Read(head, sizeof head);
    // The view covers only the bytes read, and each test below checks got first, so a short or
    // empty file ends as mkOther.
    const std::string_view h(reinterpret_cast<const char*>(head), static_cast<size_t>(got));
    if (got >= 3 && head[0] == 0xFF && head[1] == 0xD8 && head[2] == 0xFF) return mkJpeg;
    if (got >= 16 && h.substr(0, 16) == kRafMagic) return mkRaf;
    if (got >= 4) {
        const std::string_view mark = h.substr(0, 4);
        // The explicit length keeps the zero byte in the text; a plain "II*\0" would become a
        // three-character view and never equal the four-byte mark.
        if (mark == std::string_view("II*\0", 4) || mark == std::string_view("MM\0*", 4)) {
            brand = head[0] == 'I' ? "II*" : "MM*";
            return mkTiffRaw;
        }
        if (mark == std::string_view("IIU\0", 4)) {
            brand = "IIU";
            return mkTiffRaw;
        }
        if (mark == "IIRO" || mark == "IIRS" || mark == "MMOR") {
            brand = mark;
            return mkTiffRaw;
        }
    }
    // The box type takes bytes 4 to 7 and the brand bytes 8 to 11, hence 12.
    if (got < 12) return mkOther;
    const std::string_view type = h.substr(4, 4);
    if (type != "ftyp") {
        if (IsOneOf(type, kQuickTimeFirstBoxes)) {
            brand = "qt  ";
            return mkVideo;
        }
        return mkOther;
    }
    brand = h.substr(8, 4);
    if (brand == "crx ") return mkCr3;
    if (IsOneOf(brand, kHeifBrands)) {
        // A major brand of the structure only ("mif1", "msf1") with a video
        // among its compatible brands is still an image file; the compatible
        // brands are not needed to tell.
        return mkHeif;
    }
    // Any other ftyp brand counts as video, including ones not known here.
    return mkVideo;
}

} // namespace

// ---------------------------------------------------------------- TBudgetStream

TBudgetStream::TBudgetStream(TStream& source, int64_t budget)
    : source_(source), budget_(budget), size_(source.Size()) {}

// Only position_ moves; the source is not touched until Read needs a block. A position outside the
// data is accepted, and Read then returns 0.
int64_t TBudgetStream::Seek(int64_t offset, TSeekOrigin origin) {
    int64_t base = 0;
    if (origin == TSeekOrigin::soCurrent) base = position_;
    if (origin == TSeekOrigin::soEnd) base = size_;
    if (offset > 0 && base > INT64_MAX - offset) throw EReadError();
    position_ = base + offset;
    return position_;
}

// Serves reads from one cached block whose start is a multiple of kBlock. If kBlock were 4096, a
// read at 5000 would fetch from 4096, and the last block is cut at the end of the source. Going
// back to a block already replaced fetches and charges it again.
int64_t TBudgetStream::Read(void* buffer, int64_t count) {
    if (count <= 0 || position_ < 0 || position_ >= size_) return 0;
    count = std::min(count, size_ - position_);
    auto* out = static_cast<uint8_t*>(buffer);
    int64_t done = 0;
    while (done < count) {
        const int64_t at = position_ + done;
        if (blockStart_ < 0 || at < blockStart_ ||
            at >= blockStart_ + static_cast<int64_t>(block_.size())) {
            const int64_t start = at - at % kBlock;
            const int64_t length = std::min(kBlock, size_ - start);
            // The whole block is charged, even for a one-byte read, and before it is fetched. On a
            // throw position_ has not moved, though part of the buffer may be filled.
            if (spent_ + length > budget_) throw EReadError(TErrorKind::ReadBudgetExhausted);
            spent_ += length;
            block_.resize(static_cast<size_t>(length));
            // Marks the cache as empty until the fetch succeeds, so a failed read cannot leave
            // partial bytes to be served later.
            blockStart_ = -1;
            source_.SetPosition(start);
            source_.ReadBuffer(block_.data(), length);
            blockStart_ = start;
        }
        const int64_t inBlock = at - blockStart_;
        const int64_t n = std::min(count - done, static_cast<int64_t>(block_.size()) - inBlock);
        std::memcpy(out + done, block_.data() + inBlock, static_cast<size_t>(n));
        done += n;
    }
    position_ += done;
    return done;
}

std::vector<uint8_t> ReadMediaBytes(TStream& stream, int64_t pos, int64_t count) {
    const int64_t size = stream.Size();
    // Checked before allocating, so a damaged count cannot ask for a huge buffer. Subtracting pos
    // from size avoids the overflow that pos + count could have.
    if (count < 0 || count > kMaxMediaPayload || pos < 0 || pos > size || size - pos < count)
        throw EReadError();
    std::vector<uint8_t> bytes(static_cast<size_t>(count));
    stream.SetPosition(pos);
    stream.ReadBuffer(bytes.data(), count);
    return bytes;
}

// ---------------------------------------------------------------- the face

TMediaKind MediaKindOf(TStream& stream) {
    std::string brand;
    return DetectKind(stream, brand);
}

TMediaInfo ReadMediaInfo(TStream& source) {
    TMediaInfo info;
    TBudgetStream stream(source, kMediaReadBudget);
    try {
        info.Kind = DetectKind(stream, info.Brand);
        switch (info.Kind) {
        case mkJpeg:
            // Detection has moved the position past the signature.
            stream.SetPosition(0);
            ReadJpegCaptureFields(stream, info);
            break;
        case mkTiffRaw:
            ReadTiffCaptureFields(stream, 0, info, false, true);
            break;
        case mkHeif:
        case mkCr3:
        case mkVideo:
            ReadIsoMediaFields(stream, info);
            break;
        case mkRaf:
            ReadRafFields(stream, info);
            break;
        case mkOther:
            info.Problem = "Unknown file kind";
            break;
        }
    } catch (const Exception& e) {
        // A damaged structure ends the reading; what was read before stays.
        info.TimeSource = msNone;
        // With msNone set, the block below also clears the time texts, so a half-read time is not
        // returned; Kind and Brand stay.
        info.CaptureTime = 0;
        info.Problem = e.what();
    }
    if (info.TimeSource == msNone) {
        info.CaptureTime = 0;
        info.CaptureText.clear();
        info.SubSeconds.clear();
        info.OffsetText.clear();
        // A more specific Problem from a reader or the catch is kept.
        if (info.Problem.empty()) info.Problem = "No capture time recorded";
    }
    return info;
}

TMediaInfo ReadMediaInfo(const std::string& path) {
    TFileStream file(path, fmOpenRead);
    return ReadMediaInfo(file);
}

const char* MediaKindName(TMediaKind kind) {
    switch (kind) {
    case mkJpeg:
        return "JPEG";
    case mkTiffRaw:
        return "TIFF RAW";
    case mkHeif:
        return "HEIF";
    case mkCr3:
        return "CR3";
    case mkVideo:
        return "video";
    case mkRaf:
        return "RAF";
    case mkOther:
        break;
    }
    return "other";
}

} // namespace lumbrel

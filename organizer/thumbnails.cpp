#include "organizer/thumbnails.h"

#include "metadata/picture.h"
#include "organizer/capturetime.h"
#include "organizer/cardimport.h"
#include "organizer/catalogue.h"
#include "organizer/naming.h"
#include "organizer/thumbcache.h"
#include "organizer/thumbhelper.h"
#include "organizer/usertexts.h"
#include "platform/exceptions.h"
#include "platform/files.h"
#include "platform/fitsize.h"
#include "platform/jpegwalk.h"
#include "platform/streams.h"
#include "thumbnailer/protocol.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <sched.h>
#include <span>
#include <sys/stat.h>
#include <system_error>

namespace lumbrel {

namespace {

// A picture file larger than this is no camera's JPEG: not read whole.
constexpr int64_t kMaxPictureBytes = int64_t{1} << 30;

// The part of image at x, y of width x height.
TRgbImage Crop(const TRgbImage& image, int x, int y, int width, int height) {
    TRgbImage out;
    out.width = width;
    out.height = height;
    out.pixels.resize(static_cast<size_t>(width) * static_cast<size_t>(height) * 3);
    for (int row = 0; row < height; ++row)
        std::memcpy(&out.pixels[static_cast<size_t>(row) * static_cast<size_t>(width) * 3],
                    &image.pixels[(static_cast<size_t>(y + row) * static_cast<size_t>(image.width) +
                                   static_cast<size_t>(x)) *
                                  3],
                    static_cast<size_t>(width) * 3);
    return out;
}

// Whether every pixel of the rectangle is near black.
bool IsDark(const TRgbImage& image, int x0, int y0, int x1, int y1) {
    constexpr int kDarkest = 40;
    for (int y = y0; y < y1; ++y)
        for (int x = x0; x < x1; ++x) {
            const uint8_t* p =
                &image.pixels[(static_cast<size_t>(y) * static_cast<size_t>(image.width) +
                               static_cast<size_t>(x)) *
                              3];
            if (p[0] > kDarkest || p[1] > kDarkest || p[2] > kDarkest) return false;
        }
    return true;
}

// A thumbnail of other proportions than its picture (a 4:3 one of a 3:2
// picture) holds the picture between black bands: they are cut away. Bands
// that are not black mean a stretched thumbnail: nothing, and the picture is
// decoded instead.
std::optional<TRgbImage> WithoutBands(TRgbImage image, int pictureW, int pictureH) {
    const int w = image.width, h = image.height;
    const int64_t wide = int64_t{pictureW} * h, tall = int64_t{pictureH} * w;
    // Within 3 %: the same proportions, give or take the rounding.
    if (std::abs(wide - tall) * 100 <= 3 * std::max(wide, tall)) return image;
    if ((pictureW > pictureH) != (w > h) && pictureW != pictureH && w != h) return std::nullopt;
    // The bands, less the row or column that touches the picture (the
    // compression blurs it).
    if (wide > tall) { // bands above and below
        const int content = std::max(1, static_cast<int>((tall + pictureW / 2) / pictureW));
        const int top = (h - content) / 2, bottom = top + content;
        if (!IsDark(image, 0, 0, w, std::max(0, top - 1)) ||
            !IsDark(image, 0, std::min(h, bottom + 1), w, h))
            return std::nullopt;
        return Crop(image, 0, top, w, content);
    }
    const int content = std::max(1, static_cast<int>((wide + pictureH / 2) / pictureH));
    const int left = (w - content) / 2, right = left + content;
    if (!IsDark(image, 0, 0, std::max(0, left - 1), h) ||
        !IsDark(image, std::min(w, right + 1), 0, w, h))
        return std::nullopt;
    return Crop(image, left, 0, content, h);
}

// The embedded thumbnail, without bands, scaled to fit; or nothing when it is
// missing, too small for the size, claims an absurd size, does not decode or
// is stretched.
std::optional<TRgbImage> FromEmbedded(const std::vector<uint8_t>& jpeg, int pictureW, int pictureH,
                                      int maxSide) {
    if (jpeg.empty()) return std::nullopt;
    try {
        int w = 0, h = 0;
        ReadJpegSize(jpeg.data(), jpeg.size(), w, h);
        if (int64_t{w} * h > kMaxHeldDecodePixels || 2 * std::max(w, h) < maxSide)
            return std::nullopt;
        // Twice the size: what is left without the bands still covers it.
        const TFitSize twice = ShrinkWithin(w, h, 2 * maxSide, 2 * maxSide);
        std::optional<TRgbImage> image = WithoutBands(
            DecodeJpeg(jpeg.data(), jpeg.size(), twice.Width, twice.Height), pictureW, pictureH);
        if (!image) return std::nullopt;
        return FitImage(*image, maxSide);
    } catch (const EInvalidGraphic&) {
        // A damaged thumbnail: the picture itself is decoded instead.
        return std::nullopt;
    }
}

// Larger than any camera's preview: not one.
constexpr int64_t kMaxPreviewBytes = int64_t{32} << 20;

// The bytes of a preview at offset in the file, when they lie in it and
// start as a JPEG.
std::optional<std::vector<uint8_t>> ReadPreviewBytes(TStream& file, int64_t offset,
                                                     int64_t length) {
    if (offset <= 0 || length < 3 || length > kMaxPreviewBytes) return std::nullopt;
    if (offset > file.Size() || length > file.Size() - offset) return std::nullopt;
    std::vector<uint8_t> jpeg(static_cast<size_t>(length));
    file.SetPosition(offset);
    file.ReadBuffer(jpeg.data(), static_cast<int32_t>(length));
    if (jpeg[0] != 0xFF || jpeg[1] != 0xD8 || jpeg[2] != 0xFF) return std::nullopt;
    return jpeg;
}

// The embedded preview at offset, scaled to fit; nothing when it is absent,
// out of the file or does not decode (the tile keeps its badge and time).
std::optional<TRgbImage> FromPreview(TStream& file, int64_t offset, int64_t length, int maxSide) {
    const std::optional<std::vector<uint8_t>> jpeg = ReadPreviewBytes(file, offset, length);
    if (!jpeg) return std::nullopt;
    try {
        int w = 0, h = 0;
        ReadJpegSize(jpeg->data(), jpeg->size(), w, h);
        const TFitSize fit = ShrinkWithin(w, h, maxSide, maxSide);
        return FitImage(DecodeJpeg(jpeg->data(), jpeg->size(), fit.Width, fit.Height), maxSide);
    } catch (const EInvalidGraphic&) {
        return std::nullopt;
    }
}

uint32_t Number(const uint8_t* p, int bytes, bool bigEndian) {
    uint32_t v = 0;
    for (int i = 0; i < bytes; ++i)
        v |= uint32_t{p[i]} << (8 * (bigEndian ? bytes - 1 - i : i));
    return v;
}

// The largest image after the first that an MPF index lists (tiff: the
// index's TIFF structure; base: its place in the file): its offset in the
// file and length; false when there is none.
bool ReadMpfIndex(const uint8_t* tiff, size_t size, int64_t base, int64_t& offset,
                  int64_t& length) {
    constexpr uint16_t kMpEntryTag = 0xB002;
    constexpr size_t kEntrySize = 16, kMaxEntries = 64;
    if (size < 8) return false;
    const bool big = tiff[0] == 'M';
    const uint32_t ifd = Number(tiff + 4, 4, big);
    if (ifd > size - 2) return false;
    const size_t count = Number(tiff + ifd, 2, big);
    const uint8_t* e = nullptr;
    for (size_t i = 0; i < count && ifd + 2 + (i + 1) * 12 <= size && !e; ++i)
        if (Number(tiff + ifd + 2 + i * 12, 2, big) == kMpEntryTag) e = tiff + ifd + 2 + i * 12;
    if (!e) return false;
    const size_t bytes = Number(e + 4, 4, big);
    const size_t from = Number(e + 8, 4, big);
    if (bytes > kMaxEntries * kEntrySize || from > size || bytes > size - from) return false;
    // The first entry is the picture itself.
    for (size_t k = 1; k < bytes / kEntrySize; ++k) {
        const uint8_t* entry = tiff + from + k * kEntrySize;
        const int64_t len = Number(entry + 4, 4, big);
        const int64_t where = Number(entry + 8, 4, big);
        if (where > 0 && len > length) {
            offset = base + where;
            length = len;
        }
    }
    return length > 0;
}

// The largest second image of a JPEG head's MPF index (APP2 "MPF\0").
bool FindMpfImage(std::span<const uint8_t> head, int64_t& offset, int64_t& length) {
    const std::optional<TJpegHeadSegment> index =
        FindJpegHeadSegment(head, jmApp2, std::string_view("MPF\0", 4));
    if (!index) return false;
    // The offsets count from the index's TIFF header, after "MPF\0".
    const std::span<const uint8_t> p = index->Payload.subspan(4);
    return ReadMpfIndex(p.data(), p.size(), static_cast<int64_t>(index->PayloadOffset) + 4, offset,
                        length);
}

// The largest of the picture's previews (its MPF second image, its maker
// note's) that decodes and covers the size; a maker note's is often of other
// proportions (Pentax's 640x480 of a 3:2 picture), its bands cut as an Exif
// thumbnail's.
std::optional<TRgbImage> FromLargestPreview(TStream& file, TMemoryStream& head, int width,
                                            int height, int maxSide) {
    const int64_t fileSize = file.Size();
    const std::span<const uint8_t> bytes(head.Memory(), static_cast<size_t>(head.Size()));
    int64_t mpfAt = 0, mpfLength = 0, noteAt = 0, noteLength = 0;
    const bool mpf = FindMpfImage(bytes, mpfAt, mpfLength);
    const bool note = FindMakerNotePreview(bytes, fileSize, noteAt, noteLength);
    const auto fromMpf = [&]() -> std::optional<TRgbImage> {
        std::optional<TRgbImage> second = FromPreview(file, mpfAt, mpfLength, maxSide);
        if (second && 2 * std::max(second->width, second->height) >= maxSide) return second;
        return std::nullopt;
    };
    const auto fromNote = [&]() -> std::optional<TRgbImage> {
        const std::optional<std::vector<uint8_t>> jpeg = ReadPreviewBytes(file, noteAt, noteLength);
        return jpeg ? FromEmbedded(*jpeg, width, height, maxSide) : std::nullopt;
    };
    std::optional<TRgbImage> image;
    if (mpf && (!note || mpfLength >= noteLength)) image = fromMpf();
    if (!image && note) image = fromNote();
    if (!image && mpf && note && mpfLength < noteLength) image = fromMpf();
    return image;
}

void CheckThumbnailSide(int maxSide) {
    if (maxSide < 1 || maxSide > kMaxThumbnailSide)
        throw EAssertionFailed("A thumbnail's size must lie between 1 and 65535 pixels");
}

TThumbnail JpegThumbnail(TStream& file, const std::string& path, int maxSide) {
    CheckThumbnailSide(maxSide);
    TMemoryStream head;
    ReadJpegHead(file, head);
    // The picture must have a frame and a scan, even when only its embedded
    // thumbnail is shown: the same check as the batch's.
    int width = 0, height = 0;
    CheckJpegHeadHeaders(head.Memory(), static_cast<size_t>(head.Size()), path, width, height);
    TPictureMetadata metadata;
    head.SetPosition(0);
    metadata.ReadFromHead(head);

    TThumbnail thumbnail;
    thumbnail.Capture = CaptureTime(metadata, path);
    const int orientation = metadata.Orientation();
    std::optional<TRgbImage> image =
        FromEmbedded(metadata.EmbeddedThumbnail(), width, height, maxSide);
    thumbnail.FromExif = image.has_value();
    // No Exif thumbnail to use: the largest preview the picture carries that
    // covers the size, before a decode of the whole picture.
    if (!image) image = FromLargestPreview(file, head, width, height, maxSide);
    if (!image) {
        // The whole file: the head already read, then the rest.
        const int64_t size = file.Size();
        if (size > kMaxPictureBytes) {
            EInvalidGraphic e(TErrorKind::JpegTooLarge);
            e.SetFileName(path);
            throw e;
        }
        TMemoryStream whole;
        whole.SetSizeForOverwrite(std::max(size, head.Size()));
        std::memcpy(whole.Memory(), head.Memory(), static_cast<size_t>(head.Size()));
        const int64_t rest = whole.Size() - head.Size();
        file.SetPosition(head.Size());
        if (rest > 0) file.ReadBuffer(whole.Memory() + head.Size(), rest);
        const TFitSize fit = ShrinkWithin(width, height, maxSide, maxSide);
        try {
            image = DecodeJpeg(whole.Memory(), static_cast<size_t>(whole.Size()), fit.Width,
                               fit.Height);
        } catch (EInvalidGraphic& e) {
            e.SetFileName(path);
            throw;
        }
        if (image->width != fit.Width || image->height != fit.Height)
            image = ResizeImage(*image, fit.Width, fit.Height);
    }
    thumbnail.Image = OrientImage(*image, orientation);
    return thumbnail;
}

// A RAW's, HEIF's or movie's: from its embedded preview (read through file,
// or opened for it when null), else the helper's picture.
TThumbnail MediaThumbnail(TStream* file, const std::string& path, const TMediaInfo& info,
                          int maxSide, TThumbnailHelpers* helpers) {
    CheckThumbnailSide(maxSide);
    const TMediaKind kind = info.Kind;
    TThumbnail thumbnail;
    thumbnail.Capture = CaptureTime(info, path);
    if (kind == mkOther) return thumbnail;
    thumbnail.Badge = KindBadge(info);
    if (info.PreviewLength > 0) {
        std::optional<TFileStream> opened;
        if (!file) file = &opened.emplace(path, fmOpenRead);
        if (std::optional<TRgbImage> image =
                FromPreview(*file, info.PreviewOffset, info.PreviewLength, maxSide))
            thumbnail.Image = std::move(*image);
    }
    if (thumbnail.Image.width == 0 && helpers && helpers->Available() &&
        (kind == mkHeif || kind == mkVideo)) {
        try {
            thumbnail.Image =
                helpers->Decode(path, std::min(maxSide, thumbproto::kMaxSide),
                                kind == mkHeif ? THelperDecoder::Heif : THelperDecoder::Movie);
        } catch (const std::exception& e) {
            // The file is still listed with its badge and time.
            thumbnail.Problem = UserText(e);
        }
    }
    return thumbnail;
}

} // namespace

std::string FormatDuration(int64_t milliseconds) {
    const int64_t seconds = std::max<int64_t>(0, milliseconds) / 1000;
    const int64_t h = seconds / 3600, m = seconds / 60 % 60, s = seconds % 60;
    char text[48];
    if (h > 0)
        std::snprintf(text, sizeof text, "%lld:%02lld:%02lld", static_cast<long long>(h),
                      static_cast<long long>(m), static_cast<long long>(s));
    else
        std::snprintf(text, sizeof text, "%lld:%02lld", static_cast<long long>(m),
                      static_cast<long long>(s));
    return text;
}

std::string KindBadge(const TMediaInfo& info) {
    switch (info.Kind) {
    case mkTiffRaw:
    case mkCr3:
    case mkRaf:
        return "RAW";
    case mkHeif:
        return info.Brand == "avif" || info.Brand == "avis" ? "AVIF" : "HEIC";
    case mkVideo:
        return info.DurationMs > 0
                   ? Text(TText::BadgeVideoLength, {FormatDuration(info.DurationMs)})
                   : std::string(Text(TText::BadgeVideo));
    default:
        return {};
    }
}

std::string CompanionBadge(const std::string& path) {
    switch (CompanionKindOf(ExtractFileExt(path))) {
    case ckRaw:
        return "RAW";
    case ckVideo:
        return std::string(Text(TText::BadgeVideo));
    default:
        return {};
    }
}

TThumbnail MakeMediaThumbnail(const std::string& path, int maxSide, TThumbnailHelpers* helpers) {
    // One open for the kind, the media info, the head and any preview.
    TFileStream file(path, fmOpenRead);
    const TMediaKind kind = MediaKindOf(file);
    file.SetPosition(0);
    if (kind == mkJpeg || (kind == mkOther && IsJpegExtension(ExtractFileExt(path))))
        return JpegThumbnail(file, path, maxSide);
    if (kind == mkOther) {
        CheckThumbnailSide(maxSide);
        TThumbnail thumbnail;
        thumbnail.Capture = CaptureTime(TDateTime(0), path);
        return thumbnail;
    }
    return MediaThumbnail(&file, path, ReadMediaInfo(file), maxSide, helpers);
}

TThumbnail MakeMediaThumbnail(const std::string& path, const TMediaInfo& info, int maxSide,
                              TThumbnailHelpers* helpers) {
    if (info.Kind == mkJpeg) return MakeThumbnail(path, maxSide);
    return MediaThumbnail(nullptr, path, info, maxSide, helpers);
}

TThumbnail MakeThumbnail(const std::string& path, int maxSide) {
    CheckThumbnailSide(maxSide);
    // The side is checked before anything is opened.
    TFileStream file(path, fmOpenRead);
    return JpegThumbnail(file, path, maxSide);
}

TRgbImage FitImage(const TRgbImage& image, int maxSide) {
    const TFitSize fit = ShrinkWithin(image.width, image.height, maxSide, maxSide);
    if (fit.Width == image.width && fit.Height == image.height) return image;
    return ResizeImage(image, fit.Width, fit.Height);
}

bool ThumbnailKeyOf(const std::string& path, int maxSide, TThumbnailKey& key) {
    struct stat st {};
    if (stat(path.c_str(), &st) != 0) return false;
    key.Path = path;
    key.FileSize = st.st_size;
    key.ModifiedNs = int64_t{st.st_mtim.tv_sec} * 1'000'000'000 + st.st_mtim.tv_nsec;
    key.MaxSide = maxSide;
    return true;
}

size_t TThumbnailCache::TKeyHash::operator()(const TThumbnailKey& key) const {
    size_t h = std::hash<std::string>()(key.Path);
    for (const int64_t v : {key.FileSize, key.ModifiedNs, int64_t{key.MaxSide}})
        h ^= std::hash<int64_t>()(v) + 0x9E3779B97F4A7C15ULL + (h << 6) + (h >> 2);
    return h;
}

size_t TThumbnailCache::Weight(const TEntry& entry) {
    // The list node and the index's node and bucket, roughly.
    constexpr size_t kBookkeeping = sizeof(TEntry) + 4 * sizeof(void*) + 64;
    return entry.Jpeg.capacity() + entry.Key.Path.capacity() + kBookkeeping;
}

std::optional<TThumbnail> TThumbnailCache::Find(const TThumbnailKey& key) {
    std::vector<uint8_t> jpeg;
    TThumbnail thumbnail;
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        const auto it = index_.find(key);
        if (it == index_.end()) return std::nullopt;
        order_.splice(order_.begin(), order_, it->second);
        jpeg = it->second->Jpeg;
        thumbnail.Capture = it->second->Capture;
        thumbnail.FromExif = it->second->FromExif;
        thumbnail.Badge = it->second->Badge;
    }
    // Decoded outside the lock: the other workers need not wait for it.
    try {
        thumbnail.Image = DecodeJpeg(jpeg.data(), jpeg.size());
    } catch (const EInvalidGraphic&) {
        return std::nullopt;
    }
    return thumbnail;
}

void TThumbnailCache::Insert(const TThumbnailKey& key, const TThumbnail& thumbnail) {
    if (thumbnail.Image.width <= 0 || thumbnail.Image.height <= 0) return;
    TEntry entry;
    entry.Key = key;
    entry.Jpeg = EncodeJpeg(thumbnail.Image, kQuality);
    entry.Jpeg.shrink_to_fit();
    entry.Capture = thumbnail.Capture;
    entry.FromExif = thumbnail.FromExif;
    entry.Badge = thumbnail.Badge;
    const size_t weight = Weight(entry);
    const std::lock_guard<std::mutex> lock(mutex_);
    if (const auto it = index_.find(key); it != index_.end()) {
        bytes_ -= Weight(*it->second);
        order_.erase(it->second);
        index_.erase(it);
    }
    order_.push_front(std::move(entry));
    index_.emplace(key, order_.begin());
    bytes_ += weight;
    while (bytes_ > maxBytes_ && order_.size() > 1) {
        bytes_ -= Weight(order_.back());
        index_.erase(order_.back().Key);
        order_.pop_back();
    }
}

size_t TThumbnailCache::Count() const {
    const std::lock_guard<std::mutex> lock(mutex_);
    return order_.size();
}

size_t TThumbnailCache::Bytes() const {
    const std::lock_guard<std::mutex> lock(mutex_);
    return bytes_;
}

int DefaultThumbnailThreads() {
    // The cores this process may run on (a container or taskset allows fewer
    // than the machine has).
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    const int cores = sched_getaffinity(0, sizeof allowed, &allowed) == 0
                          ? CPU_COUNT(&allowed)
                          : static_cast<int>(std::thread::hardware_concurrency());
    return std::clamp(cores - 1, 1, kMaxThumbnailThreads);
}

TThumbnailQueue::TThumbnailQueue(TThumbnailCache& cache, int maxSide, TDeliver deliver, int threads,
                                 const TSharedThumbnails* shared, TThumbnailHelpers* helpers)
    : cache_(cache), maxSide_(maxSide), deliver_(std::move(deliver)), shared_(shared),
      helpers_(helpers) {
    CheckThumbnailSide(maxSide);
    const int count = std::clamp(threads, 1, kMaxThumbnailThreads);
    for (int i = 0; i < count; ++i) {
        try {
            threads_.emplace_back([this] { Work(); });
        } catch (const std::system_error& e) {
            // One thread does the work too, only slower; none does nothing.
            if (threads_.empty()) throw EInOutError(TErrorKind::ThreadNotStarted, {e.what()});
        }
    }
}

TThumbnailQueue::~TThumbnailQueue() {
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        stop_ = true;
        pending_.clear();
        ++generation_;
    }
    wake_.notify_all();
    for (std::thread& t : threads_)
        t.join();
}

uint64_t TThumbnailQueue::NewGeneration(std::shared_ptr<const std::vector<std::string>> paths,
                                        std::shared_ptr<const std::vector<TMediaInfo>> read) {
    uint64_t generation = 0;
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        generation = ++generation_;
        paths_ = std::move(paths);
        read_ = std::move(read);
        pending_.clear();
        if (paths_)
            for (size_t i = 0; i < paths_->size(); ++i)
                pending_.insert(pending_.end(), i);
        first_ = last_ = 0;
    }
    // A delivery under way finishes before this returns; any later one
    // sees the new generation and is dropped.
    { const std::lock_guard<std::mutex> barrier(deliverMutex_); }
    wake_.notify_all();
    return generation;
}

uint64_t TThumbnailQueue::Start(std::vector<std::string> paths) {
    return NewGeneration(std::make_shared<const std::vector<std::string>>(std::move(paths)));
}

uint64_t TThumbnailQueue::Start(std::vector<std::string> paths, std::vector<TMediaInfo> read) {
    if (read.size() != paths.size())
        throw EAssertionFailed("Every thumbnail's path needs its media info");
    return NewGeneration(std::make_shared<const std::vector<std::string>>(std::move(paths)),
                         std::make_shared<const std::vector<TMediaInfo>>(std::move(read)));
}

void TThumbnailQueue::Cancel() {
    NewGeneration(nullptr);
}

void TThumbnailQueue::Prioritize(size_t first, size_t last) {
    const std::lock_guard<std::mutex> lock(mutex_);
    if (!paths_ || paths_->empty()) return;
    const size_t end = paths_->size() - 1;
    first_ = std::min(first, end);
    last_ = std::clamp(last, first_, end);
}

size_t TThumbnailQueue::Pending() const {
    const std::lock_guard<std::mutex> lock(mutex_);
    return pending_.size();
}

TThumbnailResult TThumbnailQueue::Make(const std::string& path, const TMediaInfo* read) const {
    TThumbnailResult result;
    result.Path = path;
    try {
        TThumbnailKey key;
        const bool keyed = ThumbnailKeyOf(path, maxSide_, key);
        if (keyed) result.Thumbnail = cache_.Find(key);
        if (!result.Thumbnail && shared_) {
            result.Thumbnail = shared_->Find(path, maxSide_);
            if (result.Thumbnail && keyed) cache_.Insert(key, *result.Thumbnail);
        }
        if (!result.Thumbnail) {
            const int sharedSide = shared_ ? TSharedThumbnails::CachedSide(maxSide_) : 0;
            if (sharedSide > 0) {
                // Made at the shared cache's size, so that other programs
                // can use it too, then fitted to the tile.
                TThumbnail made = read ? MakeMediaThumbnail(path, *read, sharedSide, helpers_)
                                       : MakeMediaThumbnail(path, sharedSide, helpers_);
                shared_->Store(path, maxSide_, made);
                made.Image = FitImage(made.Image, maxSide_);
                result.Thumbnail = std::move(made);
            } else {
                result.Thumbnail = read ? MakeMediaThumbnail(path, *read, maxSide_, helpers_)
                                        : MakeMediaThumbnail(path, maxSide_, helpers_);
            }
            if (keyed) cache_.Insert(key, *result.Thumbnail);
        }
    } catch (const std::exception& e) {
        result.Thumbnail.reset();
        result.Error = UserText(e);
    }
    return result;
}

std::set<size_t>::iterator TThumbnailQueue::NextItem() {
    // The visible range; then a screen after it and a screen before it
    // (nearest first), where the view goes next; then the rest after it;
    // then the rest from the listing's start.
    const size_t screen = last_ - first_ + 1;
    const auto after = pending_.lower_bound(first_);
    if (after != pending_.end() && *after <= last_ + screen) return after;
    if (after != pending_.begin()) {
        const auto before = std::prev(after);
        if (*before + screen >= first_) return before;
    }
    return after != pending_.end() ? after : pending_.begin();
}

void TThumbnailQueue::Work() {
    for (;;) {
        size_t index = 0;
        uint64_t generation = 0;
        std::shared_ptr<const std::vector<std::string>> paths;
        std::shared_ptr<const std::vector<TMediaInfo>> read;
        {
            std::unique_lock<std::mutex> lock(mutex_);
            wake_.wait(lock, [this] { return stop_ || !pending_.empty(); });
            if (stop_) return;
            const auto next = NextItem();
            index = *next;
            pending_.erase(next);
            generation = generation_;
            paths = paths_;
            read = read_;
        }
        TThumbnailResult result = Make((*paths)[index], read ? &(*read)[index] : nullptr);
        result.Generation = generation;
        result.Index = index;
        const std::lock_guard<std::mutex> delivering(deliverMutex_);
        {
            const std::lock_guard<std::mutex> lock(mutex_);
            if (generation != generation_) continue;
        }
        try {
            deliver_(std::move(result));
        } catch (...) {
            // A receiver's failure must not end the worker: the result is lost.
        }
    }
}

} // namespace lumbrel

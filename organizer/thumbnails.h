// Thumbnails of a folder's pictures, off the window's thread: one picture's
// upright thumbnail, a session cache of them kept compressed, and a queue of
// worker threads that makes a listing's thumbnails, the visible ones first.
#pragma once

#include "metadata/mediafile.h"
#include "platform/datetime.h"
#include "platform/jpegimage.h"

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

namespace lumbrel {

class TSharedThumbnails;
class TThumbnailHelpers;

struct TThumbnail {
    // Upright (the EXIF orientation applied), RGB, longest side at most the
    // size asked for.
    TRgbImage Image;
    // As the preview shows it: the capture time, else the file's time.
    TDateTime Capture = 0;
    // Made from the picture's embedded Exif thumbnail (nothing else decoded).
    bool FromExif = false;
    // What the file is, for the tile's badge ("RAW", "HEIC", "VÍDEO 0:12");
    // empty for a JPEG.
    std::string Badge;
    // Why there is no image although the file was read: the decoder failed
    // on it (the user's text). The tile shows its badge, time and a warning.
    std::string Problem;
};

constexpr int kMaxThumbnailSide = 65535;

// Makes the thumbnail of the JPEG at path, its longest side maxSide (1 ..
// kMaxThumbnailSide) at most; a smaller embedded thumbnail is not enlarged.
// The embedded Exif thumbnail is used when it decodes, its longest side is
// at least half of maxSide and it has the picture's proportions once black
// bands around the picture are cut away; otherwise the picture is decoded
// at the smallest DCT scale that still covers the size and scaled down.
// Raises the platform's open and read errors, EInvalidJPEGHeader for a file
// that is not a JPEG and EInvalidGraphic for a picture without a frame or
// scan header or whose data the decoder refuses.
TThumbnail MakeThumbnail(const std::string& path, int maxSide);

// The thumbnail of any camera file, its longest side maxSide at most: a
// JPEG's as MakeThumbnail makes it; a RAW's (TIFF-based, CR3, RAF) from its
// embedded JPEG preview; a HEIF's and a movie's from the helper process when
// helpers are given (its longest side then at most 1024), with Problem set
// when the helper fails on it. A file whose picture is not read here (a RAW
// without a usable preview, a file of no known kind, HEIF and movies without
// helpers) gets a thumbnail without an image: its badge and capture time
// only. A file of no known kind named as a JPEG is a damaged one:
// MakeThumbnail's errors.
TThumbnail MakeMediaThumbnail(const std::string& path, int maxSide,
                              TThumbnailHelpers* helpers = nullptr);
// The same for a file whose kind and capture fields were read already
// (info): nothing more is read of it here but its preview (and a JPEG);
// a file of no known kind gets no image.
TThumbnail MakeMediaThumbnail(const std::string& path, const TMediaInfo& info, int maxSide,
                              TThumbnailHelpers* helpers = nullptr);

// The badge of a file's kind: "RAW", "HEIC" (or "AVIF"), "VÍDEO" with the
// movie's length when it is known; empty for a JPEG or anything else.
std::string KindBadge(const TMediaInfo& info);
// A companion's badge from its extension ("RAW", "VÍDEO"); empty for others.
std::string CompanionBadge(const std::string& path);
// A length as a clock shows it: "0:07", "12:30", "1:02:03".
std::string FormatDuration(int64_t milliseconds);

// The picture scaled down so that its longest side is at most maxSide.
TRgbImage FitImage(const TRgbImage& image, int maxSide);

// What identifies a thumbnail: the file as it was (size and modification
// time) and the size it was made for.
struct TThumbnailKey {
    std::string Path;
    int64_t FileSize = 0;
    int64_t ModifiedNs = 0;
    int MaxSide = 0;
    bool operator==(const TThumbnailKey&) const = default;
};

// The key of the file at path now; false when it cannot be stat'ed.
bool ThumbnailKeyOf(const std::string& path, int maxSide, TThumbnailKey& key);

// Thumbnails of the session, kept as JPEG bytes (a 160-pixel thumbnail in a
// few kilobytes, not 75 KB of pixels). When more than maxBytes are held,
// the least recently used go. Safe to use from several threads.
class TThumbnailCache {
public:
    static constexpr size_t kDefaultMaxBytes = size_t{256} << 20;
    static constexpr int kQuality = 85;

    explicit TThumbnailCache(size_t maxBytes = kDefaultMaxBytes) : maxBytes_(maxBytes) {}
    TThumbnailCache(const TThumbnailCache&) = delete;
    TThumbnailCache& operator=(const TThumbnailCache&) = delete;

    // Decodes the held thumbnail; nothing when there is none (or its bytes
    // no longer decode).
    std::optional<TThumbnail> Find(const TThumbnailKey& key);
    void Insert(const TThumbnailKey& key, const TThumbnail& thumbnail);
    size_t Count() const;
    // The bytes held: the compressed pictures, the keys and the bookkeeping.
    size_t Bytes() const;

private:
    struct TKeyHash {
        size_t operator()(const TThumbnailKey& key) const;
    };
    struct TEntry {
        TThumbnailKey Key;
        std::vector<uint8_t> Jpeg;
        TDateTime Capture = 0;
        bool FromExif = false;
        std::string Badge;
    };
    using TOrder = std::list<TEntry>;
    static size_t Weight(const TEntry& entry);

    mutable std::mutex mutex_;
    TOrder order_; // most recently used first
    std::unordered_map<TThumbnailKey, TOrder::iterator, TKeyHash> index_;
    size_t bytes_ = 0;
    size_t maxBytes_;
};

// One thumbnail made (or failed) for a listing.
struct TThumbnailResult {
    uint64_t Generation = 0; // the listing it belongs to (TThumbnailQueue::Start)
    size_t Index = 0;        // its place in that listing
    std::string Path;
    std::optional<TThumbnail> Thumbnail;
    // Why there is none: the user's text of the error (UserText).
    std::string Error;
};

// Worker threads at most; each may hold a whole picture and its decode,
// which keeps the window's memory within its budget.
constexpr int kMaxThumbnailThreads = 2;
// The worker threads for the cores this process may run on: one stays for
// the window, and never more than kMaxThumbnailThreads.
int DefaultThumbnailThreads();

// Makes the thumbnails of one listing at a time on worker threads. Items
// are taken in this order: the prioritized range (the visible ones), then
// one range's length after it and before it (nearest first), then the rest
// after it, then the rest from the listing's start. Results
// are handed to deliver on a worker thread, one at a time; a result of a
// listing that was replaced or cancelled is never handed over once Start or
// Cancel has returned (a receiver that queues results to another thread
// still compares their generation with the current one). deliver must not
// call Start or Cancel. With a shared cache, a thumbnail not held in the
// session is looked for there first, and one made is kept there. With
// helpers, HEIF files and movies get their pictures from them.
class TThumbnailQueue {
public:
    using TDeliver = std::function<void(TThumbnailResult&& result)>;

    TThumbnailQueue(TThumbnailCache& cache, int maxSide, TDeliver deliver,
                    int threads = DefaultThumbnailThreads(),
                    const TSharedThumbnails* shared = nullptr,
                    TThumbnailHelpers* helpers = nullptr);
    // Cancels and joins the threads.
    ~TThumbnailQueue();
    TThumbnailQueue(const TThumbnailQueue&) = delete;
    TThumbnailQueue& operator=(const TThumbnailQueue&) = delete;

    // A new listing: the previous one's pending work is dropped. The first
    // items come first until Prioritize says otherwise. Returns its
    // generation (never 0).
    uint64_t Start(std::vector<std::string> paths);
    // The same with each path's media info, read already (MakeMediaThumbnail's
    // second form): as many as paths.
    uint64_t Start(std::vector<std::string> paths, std::vector<TMediaInfo> read);
    // Makes items first..last (inclusive, clamped to the listing) next, and
    // those around them after.
    void Prioritize(size_t first, size_t last);
    // Drops the pending work; nothing of the current listing is delivered
    // after it returns.
    void Cancel();
    // Items of the current listing not yet taken by a worker.
    size_t Pending() const;

private:
    void Work();
    uint64_t NewGeneration(std::shared_ptr<const std::vector<std::string>> paths,
                           std::shared_ptr<const std::vector<TMediaInfo>> read = nullptr);
    // The pending item to make next (pending_ is not empty; mutex_ held).
    std::set<size_t>::iterator NextItem();
    TThumbnailResult Make(const std::string& path, const TMediaInfo* read) const;

    TThumbnailCache& cache_;
    const int maxSide_;
    const TDeliver deliver_;
    const TSharedThumbnails* const shared_;
    TThumbnailHelpers* const helpers_;

    mutable std::mutex mutex_; // guards everything below but deliverMutex_
    std::condition_variable wake_;
    uint64_t generation_ = 0;
    std::shared_ptr<const std::vector<std::string>> paths_;
    std::shared_ptr<const std::vector<TMediaInfo>> read_; // null: read here
    std::set<size_t> pending_;
    size_t first_ = 0, last_ = 0;
    bool stop_ = false;
    // Held while a result is checked and delivered, so that Cancel can wait
    // out a delivery under way.
    std::mutex deliverMutex_;
    std::vector<std::thread> threads_;
};

} // namespace lumbrel

// The thumbnail cache the desktop shares (file managers, image viewers):
// PNG files under $XDG_CACHE_HOME/thumbnails/normal (128 pixels) or large
// (256), named by the MD5 of the file's URI and valid while the URI and the
// file's modification time written in them match the file.
#pragma once

#include "organizer/thumbnails.h"

#include <optional>
#include <string>

namespace lumbrel {

// The file: URI of a path (made absolute), escaped as the desktop's
// libraries escape it.
std::string FileUri(const std::string& path);

// Largest cached PNG read, in bytes: a 256-pixel thumbnail takes far less.
constexpr size_t kMaxCachedThumbnailBytes = size_t{4} << 20;

class TSharedThumbnails {
public:
    // root is the "thumbnails" folder itself.
    explicit TSharedThumbnails(std::string root) : root_(std::move(root)) {}
    // $XDG_CACHE_HOME/thumbnails (when absolute), else ~/.cache/thumbnails;
    // empty when neither is known.
    static std::string DefaultRoot();

    // The side the cache keeps for thumbnails of maxSide: 128 or 256; 0
    // when none is large enough.
    static int CachedSide(int maxSide);
    // Where the thumbnail of the file with this URI is kept for maxSide
    // (empty when CachedSide is 0).
    std::string PathFor(const std::string& uri, int maxSide) const;

    // The kept thumbnail of the file at path, scaled to maxSide; nothing
    // when there is none, it is stale (another URI or modification time),
    // damaged, too large, or was not written by this program (it lacks the
    // capture time and badge a tile shows).
    std::optional<TThumbnail> Find(const std::string& path, int maxSide) const;
    // Keeps a thumbnail made at CachedSide(maxSide), replacing any kept one
    // at once (temporary file, then rename). A failure is silent: the cache
    // only saves time.
    void Store(const std::string& path, int maxSide, const TThumbnail& thumbnail) const noexcept;

private:
    std::string root_;
};

} // namespace lumbrel

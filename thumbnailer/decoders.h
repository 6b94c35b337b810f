// The outside decoders the helper runs on one file each: libheif for
// HEIF/HEIC/AVIF, FFmpeg's libraries for a movie's frame. Only the helper
// process links them, so that what a hostile file does to them stays there.
#pragma once

#include "thumbnailer/protocol.h"

#include <string>

namespace lumbrel::thumbnailer {

// Largest picture decoded, in pixels (a 100-megapixel camera's).
constexpr long long kMaxDecodePixels = 120'000'000;
// Where a movie's frame is taken: this far in, or a third of a shorter one.
constexpr int kFrameSeconds = 3;

// The picture of a HEIF file, its own thumbnail item when that is at least
// half of maxSide, else the primary image, fitted into maxSide. Never
// raises: a failure is the reply.
thumbproto::TReply DecodeHeif(const std::string& path, int maxSide);

// A frame from kFrameSeconds into the movie (the keyframe before it and the
// frames up to it only), fitted into maxSide, with the orientation its
// display matrix asks. Never raises.
thumbproto::TReply DecodeVideo(const std::string& path, int maxSide);

} // namespace lumbrel::thumbnailer

// The messages between the organizer and its thumbnail helper, over a
// stream socket: each one a 4-byte little-endian length, then that many
// bytes. A request names a file and the longest side wanted; a reply holds
// the picture's pixels or why there are none. Both parsers distrust every
// length and count, so that neither side can be made to allocate or read
// beyond what the other is allowed to send.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace lumbrel::thumbproto {

// Longest side a request may ask for: a tile or the desktop cache's large
// size, with room to spare.
constexpr int kMaxSide = 1024;
constexpr size_t kMaxPathBytes = 4096;
constexpr size_t kMaxDetailBytes = 512;
constexpr size_t kLengthBytes = 4;
// A request: the side (4 bytes), the decoder (1), then the path.
constexpr size_t kMaxRequestBytes = 4 + 1 + kMaxPathBytes;
// A picture reply: status, width, height (4 bytes each), orientation, pixels.
constexpr size_t kImageHeaderBytes = 1 + 4 + 4 + 1;
// The largest reply for a request of maxSide (1 .. kMaxSide).
size_t MaxReplyBytes(int maxSide);

// Which decoder a file goes to.
enum class TDecoder : uint8_t {
    Heif = 1,  // HEIF, HEIC, AVIF
    Movie = 2, // a QuickTime-family movie's frame
};

struct TRequest {
    std::string Path;
    int MaxSide = 0;
    TDecoder Decoder = TDecoder::Heif;
};

enum class TFailure : uint8_t {
    // The decoder refused the file (damaged, truncated, not what it claims).
    Damaged = 1,
    // Nothing here decodes this kind of file (no stream, unknown codec).
    Unsupported = 2,
    // Its picture is larger than the helper decodes.
    TooLarge = 3,
};

struct TReply {
    bool Ok = false;
    // A picture: RGB, rows top to bottom, no padding; each side 1 .. the
    // side asked for.
    int Width = 0;
    int Height = 0;
    // The EXIF orientation (1..8) the picture still needs to stand upright.
    int Orientation = 1;
    std::vector<uint8_t> Pixels;
    // Otherwise why there is none, with the decoder's own words (English,
    // at most kMaxDetailBytes).
    TFailure Failure = TFailure::Damaged;
    std::string Detail;
};

// A whole message, the length in front.
std::vector<uint8_t> EncodeRequest(const TRequest& request);
std::vector<uint8_t> EncodeReply(const TReply& reply);

// The length a message's first kLengthBytes bytes announce; raises
// EInOutError when it is 0 or above maxBytes.
size_t MessageLength(const uint8_t* lengthBytes, size_t maxBytes);

// The request or reply in a message's bytes (after its length); raise
// EInOutError for anything malformed: a size out of range, a path with a
// NUL byte, an unknown decoder, pixels that are not exactly width x height x 3 bytes, a
// picture larger than maxSide asked for, an unknown status or failure.
TRequest ParseRequest(const uint8_t* data, size_t size);
TReply ParseReply(const uint8_t* data, size_t size, int maxSide);

} // namespace lumbrel::thumbproto

/*
 * Turns requests and replies into length-prefixed byte messages and back. The encoders check the
 * fields and hand the body to Framed, which puts the length in front. A receiver gives the first
 * kLengthBytes bytes to MessageLength, with the limit for the message it expects (kMaxRequestBytes
 * or MaxReplyBytes), then passes the body alone to ParseRequest or ParseReply. No state is kept
 * between calls, and refused input raises EInOutError through Malformed.
 */
#include "thumbnailer/protocol.h"

#include "platform/exceptions.h"

#include <algorithm>
#include <cstring>

namespace lumbrel::thumbproto {

namespace {

constexpr uint8_t kStatusImage = 0;
constexpr uint8_t kStatusFailure = 1;

// Lowest byte first whatever the machine's own order: 0x0102 is written as 02 01 00 00.
void Put32(std::vector<uint8_t>& out, uint32_t v) {
    for (int i = 0; i < 4; ++i)
        out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

// Reads four bytes, so callers check the size first. Each byte is widened before its shift: as a
// plain int, a top byte of 0x80 or more would be shifted into the sign bit.
uint32_t Get32(const uint8_t* p) {
    return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}

[[noreturn]] void Malformed(const char* what) {
    throw EInOutError(std::string("Malformed thumbnail helper message: ") + what);
}

void CheckSide(int maxSide) {
    if (maxSide < 1 || maxSide > kMaxSide) Malformed("side out of range");
}

// The message: its length, then its bytes.
std::vector<uint8_t> Framed(const std::vector<uint8_t>& body) {
    std::vector<uint8_t> out;
    out.reserve(kLengthBytes + body.size());
    Put32(out, static_cast<uint32_t>(body.size()));
    out.insert(out.end(), body.begin(), body.end());
    return out;
}

} // namespace

// A failure reply must fit too, and for tiny sides it is the larger one: side 12 needs 10 + 432 =
// 442 bytes for a picture, so the limit is 514; side 256 gives 10 + 196608 = 196618.
size_t MaxReplyBytes(int maxSide) {
    CheckSide(maxSide);
    const size_t side = static_cast<size_t>(maxSide);
    return std::max(kImageHeaderBytes + side * side * 3, 2 + kMaxDetailBytes);
}

std::vector<uint8_t> EncodeRequest(const TRequest& request) {
    CheckSide(request.MaxSide);
    // The same limits ParseRequest applies, so a bad path fails at the sender before anything is
    // written.
    if (request.Path.empty() || request.Path.size() > kMaxPathBytes ||
        request.Path.find('\0') != std::string::npos)
        Malformed("path");
    std::vector<uint8_t> out;
    if (request.Decoder != TDecoder::Heif && request.Decoder != TDecoder::Movie)
        Malformed("decoder");
    Put32(out, static_cast<uint32_t>(request.MaxSide));
    out.push_back(static_cast<uint8_t>(request.Decoder));
    out.insert(out.end(), request.Path.begin(), request.Path.end());
    return Framed(out);
}

std::vector<uint8_t> EncodeReply(const TReply& reply) {
    std::vector<uint8_t> out;
    if (reply.Ok) {
        // The side asked for is not known here, so kMaxSide is the bound; ParseReply holds the
        // picture to the request's own maxSide.
        if (reply.Width < 1 || reply.Width > kMaxSide || reply.Height < 1 ||
            reply.Height > kMaxSide || reply.Orientation < 1 || reply.Orientation > 8 ||
            reply.Pixels.size() !=
                static_cast<size_t>(reply.Width) * static_cast<size_t>(reply.Height) * 3)
            Malformed("picture");
        out.push_back(kStatusImage);
        Put32(out, static_cast<uint32_t>(reply.Width));
        Put32(out, static_cast<uint32_t>(reply.Height));
        out.push_back(static_cast<uint8_t>(reply.Orientation));
        out.insert(out.end(), reply.Pixels.begin(), reply.Pixels.end());
    } else {
        out.push_back(kStatusFailure);
        out.push_back(static_cast<uint8_t>(reply.Failure));
        // A longer text is cut rather than refused, so the failure still gets through: 600 bytes
        // become 512, and the body is 514.
        const size_t detail = std::min(reply.Detail.size(), kMaxDetailBytes);
        out.insert(out.end(), reply.Detail.begin(),
                   reply.Detail.begin() + static_cast<std::ptrdiff_t>(detail));
    }
    return Framed(out);
}

// Call this before allocating for the body: the length comes from the other side and is only
// bounded here.
size_t MessageLength(const uint8_t* lengthBytes, size_t maxBytes) {
    const size_t length = Get32(lengthBytes);
    if (length == 0 || length > maxBytes) Malformed("length out of range");
    return length;
}

TRequest ParseRequest(const uint8_t* data, size_t size) {
    // Six bytes are the side, the decoder and at least one byte of path; this makes the fixed
    // offsets below readable and keeps size - 5 above zero.
    if (size < 6 || size > kMaxRequestBytes) Malformed("request size");
    const uint32_t side = Get32(data);
    // Compared while still unsigned: 0xFFFFFFFF turned into an int first would be -1.
    if (side < 1 || side > static_cast<uint32_t>(kMaxSide)) Malformed("side out of range");
    const uint8_t decoder = data[4];
    if (decoder != static_cast<uint8_t>(TDecoder::Heif) &&
        decoder != static_cast<uint8_t>(TDecoder::Movie))
        Malformed("decoder");
    TRequest request;
    request.MaxSide = static_cast<int>(side);
    request.Decoder = static_cast<TDecoder>(decoder);
    request.Path.assign(reinterpret_cast<const char*>(data + 5), size - 5);
    if (request.Path.find('\0') != std::string::npos) Malformed("path");
    return request;
}

TReply ParseReply(const uint8_t* data, size_t size, int maxSide) {
    // Two bytes, status and failure code, are the shortest reply; a failure's detail may be empty.
    // MaxReplyBytes also checks maxSide, which the cast further down relies on.
    if (size < 2 || size > MaxReplyBytes(maxSide)) Malformed("reply size");
    TReply reply;
    if (data[0] == kStatusFailure) {
        const uint8_t failure = data[1];
        if (failure < static_cast<uint8_t>(TFailure::Damaged) ||
            failure > static_cast<uint8_t>(TFailure::TooLarge))
            Malformed("failure");
        // The limit above follows the pixels for larger sides, so the detail needs its own: with
        // maxSide 256 it would otherwise pass at almost 200000 bytes.
        if (size - 2 > kMaxDetailBytes) Malformed("detail size");
        reply.Failure = static_cast<TFailure>(failure);
        reply.Detail.assign(reinterpret_cast<const char*>(data + 2), size - 2);
        return reply;
    }
    if (data[0] != kStatusImage) Malformed("status");
    // Checked only after the failure case, because a failure reply may be shorter than a picture's
    // ten header bytes.
    if (size < kImageHeaderBytes) Malformed("picture header");
    const uint32_t width = Get32(data + 1), height = Get32(data + 5);
    const uint8_t orientation = data[9];
    const auto side = static_cast<uint32_t>(maxSide);
    // Each side is bounded before the two are multiplied. The pixel bytes must then match exactly:
    // a 2 x 3 picture has 18, in a body of 28.
    if (width < 1 || width > side || height < 1 || height > side) Malformed("picture size");
    if (orientation < 1 || orientation > 8) Malformed("orientation");
    // Both below kMaxSide: no overflow.
    if (size - kImageHeaderBytes != size_t{width} * size_t{height} * 3) Malformed("pixel count");
    reply.Ok = true;
    reply.Width = static_cast<int>(width);
    reply.Height = static_cast<int>(height);
    reply.Orientation = orientation;
    reply.Pixels.assign(data + kImageHeaderBytes, data + size);
    return reply;
}

} // namespace lumbrel::thumbproto

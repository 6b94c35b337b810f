// Both parsers of the thumbnail helper's messages over any bytes: the
// organizer's reply parser and the helper's request parser. Malformed input
// is an EInOutError, never a crash or a read out of bounds; what parses
// encodes to the same message again, and a picture never exceeds the side
// asked for. The first byte picks the parser, the next two the side asked.
#include "platform/exceptions.h"
#include "thumbnailer/protocol.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

using namespace lumbrel;
namespace tp = lumbrel::thumbproto;

namespace {

void Check(bool condition) {
    if (!condition) std::abort();
}

void Request(const uint8_t* data, size_t size) {
    try {
        const tp::TRequest request = tp::ParseRequest(data, size);
        const std::vector<uint8_t> again = tp::EncodeRequest(request);
        Check(again.size() == size + tp::kLengthBytes);
        Check(tp::MessageLength(again.data(), tp::kMaxRequestBytes) == size);
        const tp::TRequest back = tp::ParseRequest(again.data() + tp::kLengthBytes, size);
        Check(back.Path == request.Path && back.MaxSide == request.MaxSide &&
              back.Decoder == request.Decoder);
    } catch (const EInOutError&) {
    }
}

void Reply(const uint8_t* data, size_t size, int maxSide) {
    try {
        const tp::TReply reply = tp::ParseReply(data, size, maxSide);
        if (reply.Ok) {
            Check(reply.Width >= 1 && reply.Width <= maxSide && reply.Height >= 1 &&
                  reply.Height <= maxSide);
            Check(reply.Pixels.size() ==
                  static_cast<size_t>(reply.Width) * static_cast<size_t>(reply.Height) * 3);
        }
        const std::vector<uint8_t> again = tp::EncodeReply(reply);
        Check(again.size() == size + tp::kLengthBytes);
        Check(tp::MessageLength(again.data(), tp::MaxReplyBytes(maxSide)) == size);
        const tp::TReply back = tp::ParseReply(again.data() + tp::kLengthBytes, size, maxSide);
        Check(back.Ok == reply.Ok && back.Pixels == reply.Pixels && back.Detail == reply.Detail);
    } catch (const EInOutError&) {
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 3) return 0;
    const int maxSide = (data[1] | data[2] << 8) % tp::kMaxSide + 1;
    const uint8_t* message = data + 3;
    const size_t length = size - 3;
    // A length in front, as read off the socket.
    if (length >= tp::kLengthBytes) {
        try {
            Check(tp::MessageLength(message, tp::MaxReplyBytes(maxSide)) <=
                  tp::MaxReplyBytes(maxSide));
        } catch (const EInOutError&) {
        }
    }
    if (data[0] % 2 == 0)
        Request(message, length);
    else
        Reply(message, length, maxSide);
    return 0;
}

// lumbrel-thumbnailer: the organizer's helper that runs the outside decoders
// (libheif, FFmpeg) on one file at a time, in a process of its own with its
// memory limited, so that a file that crashes or hangs them costs its
// thumbnail and never the window. It answers the requests of thumbproto on
// its standard input (a socket) until the organizer closes it.
#include "thumbnailer/decoders.h"
#include "thumbnailer/protocol.h"

#include "platform/exceptions.h"

#include <libheif/heif.h>

extern "C" {
#include <libavutil/log.h>
}

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <string>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

using namespace lumbrel;

namespace {

// The address space allowed: a 100-megapixel decode and the libraries.
constexpr rlim_t kMaxAddressSpace = rlim_t{1536} << 20;
constexpr int kNiceness = 10;

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kSanitized = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif
#else
constexpr bool kSanitized = false;
#endif

void Limit() {
    // The sanitizers reserve terabytes of address space for their shadow.
    if (!kSanitized) {
        const rlimit memory{kMaxAddressSpace, kMaxAddressSpace};
        setrlimit(RLIMIT_AS, &memory);
    }
    const rlimit noCore{0, 0};
    setrlimit(RLIMIT_CORE, &noCore);
    // Decoding gives way to the window.
    if (nice(kNiceness) == -1 && errno != 0) errno = 0;
}

// false at the end of the stream (the organizer is gone) or on an error.
bool ReadAll(int fd, uint8_t* data, size_t size) {
    while (size > 0) {
        const ssize_t got = read(fd, data, size);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return false;
        data += got;
        size -= static_cast<size_t>(got);
    }
    return true;
}

bool WriteAll(int fd, const std::vector<uint8_t>& bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t put = send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
        if (put < 0 && errno == EINTR) continue;
        if (put <= 0) return false;
        done += static_cast<size_t>(put);
    }
    return true;
}

// A fault the tests ask for on the files whose path holds a text:
// LUMBREL_THUMBNAILER_FAULT=abort:TEXT or hang:TEXT.
struct TFault {
    bool Abort = false;
    std::string Text;
    bool Matches(const std::string& path) const {
        return !Text.empty() && path.find(Text) != std::string::npos;
    }
};

TFault ReadFault() {
    TFault fault;
    // Read once, before anything else runs.
    const char* value = std::getenv("LUMBREL_THUMBNAILER_FAULT"); // NOLINT(concurrency-mt-unsafe)
    if (!value) return fault;
    const std::string text(value);
    if (text.rfind("abort:", 0) == 0) {
        fault.Abort = true;
        fault.Text = text.substr(6);
    } else if (text.rfind("hang:", 0) == 0) {
        fault.Text = text.substr(5);
    }
    return fault;
}

thumbproto::TReply Decode(const thumbproto::TRequest& request) {
    try {
        return request.Decoder == thumbproto::TDecoder::Heif
                   ? thumbnailer::DecodeHeif(request.Path, request.MaxSide)
                   : thumbnailer::DecodeVideo(request.Path, request.MaxSide);
    } catch (const std::bad_alloc&) {
        thumbproto::TReply reply;
        reply.Failure = thumbproto::TFailure::TooLarge;
        reply.Detail = "out of memory";
        return reply;
    }
}

} // namespace

int main() {
    constexpr int kSocket = STDIN_FILENO;
    Limit();
    std::signal(SIGPIPE, SIG_IGN);
    const TFault fault = ReadFault();
    av_log_set_level(AV_LOG_QUIET);
    heif_init(nullptr);
    std::vector<uint8_t> message;
    for (;;) {
        uint8_t length[thumbproto::kLengthBytes];
        if (!ReadAll(kSocket, length, sizeof length)) return 0;
        try {
            message.resize(thumbproto::MessageLength(length, thumbproto::kMaxRequestBytes));
            if (!ReadAll(kSocket, message.data(), message.size())) return 0;
            const thumbproto::TRequest request =
                thumbproto::ParseRequest(message.data(), message.size());
            if (fault.Matches(request.Path)) {
                if (fault.Abort) std::abort();
                for (;;)
                    pause();
            }
            if (!WriteAll(kSocket, thumbproto::EncodeReply(Decode(request)))) return 0;
        } catch (const Exception& e) {
            // A request that does not parse: the stream cannot be trusted.
            std::fprintf(stderr, "lumbrel-thumbnailer: %s\n", e.what());
            return 2;
        }
    }
}

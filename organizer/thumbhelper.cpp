/*
 * Has pictures and movies decoded by separate helper processes, so that a crash or hang there
 * costs one thumbnail and not the program. TThumbnailHelpers lends each call a free helper; that
 * one starts its process when needed, sends a request over a socket pair and waits for a length
 * and then a body, all under one deadline. A dead, late or malformed exchange ends the process and
 * raises an error, and the next call starts another. processMutex_ guards the process id and the
 * shutdown flag, which other threads use; the socket has no lock, so a helper serves one Decode at
 * a time.
 */
#include "organizer/thumbhelper.h"

#include "organizer/catalogue.h"
#include "organizer/thumbnails.h"
#include "platform/exceptions.h"
#include "platform/files.h"
#include "thumbnailer/protocol.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ; // NOLINT(readability-redundant-declaration): POSIX declares it nowhere

namespace lumbrel {

namespace {

constexpr const char* kHelperName = "lumbrel-thumbnailer";

// The steady clock keeps deadlines right when the system time is changed.
long long NowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

bool IsExecutable(const std::string& path) {
    struct stat st {};
    // The S_ISREG test is needed because a folder can pass the X_OK test too.
    return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(path.c_str(), X_OK) == 0;
}

[[noreturn]] void Raise(TText text, std::initializer_list<std::string_view> args = {}) {
    throw EInOutError(Text(text, args));
}

// A socket's end closed at most once.
void CloseFd(int& fd) {
    if (fd >= 0) close(fd);
    fd = -1;
}

} // namespace

// A program named in the environment is final: if it cannot be run the result is empty, with no
// fallback to the installed one. Start turns an empty path into an error.
std::string ThumbnailHelperProgram() {
    // Read at start, before the thumbnail threads exist.
    if (const char* given = std::getenv("LUMBREL_THUMBNAILER"); // NOLINT(concurrency-mt-unsafe)
        given && *given)
        return IsExecutable(given) ? std::string(given) : std::string();
    const std::string folder = IncludeTrailingPathDelimiter(ExtractFilePath(ExecutablePath()));
    for (const std::string& candidate :
         {folder + kHelperName, folder + "../libexec/lumbrel/" + kHelperName})
        if (IsExecutable(candidate)) return candidate;
    return {};
}

TThumbnailHelper::TThumbnailHelper(TThumbnailHelperOptions options)
    : options_(std::move(options)) {}

TThumbnailHelper::~TThumbnailHelper() {
    // Kills rather than waits, as a helper stuck in a file might not end by itself.
    Stop(true);
}

pid_t TThumbnailHelper::Pid() const {
    const std::lock_guard<std::mutex> lock(processMutex_);
    return pid_;
}

void TThumbnailHelper::Shutdown() {
    const std::lock_guard<std::mutex> lock(processMutex_);
    // Set under the lock that Start holds while spawning: Start either sees the flag and gives up,
    // or has already stored the pid for the kill below. A Receive waiting in another thread then
    // sees the socket close and raises HelperStopped.
    shutdown_ = true;
    // Reaped by the thread that uses it, or by the destructor.
    if (pid_ > 0) kill(pid_, SIGKILL);
}

void TThumbnailHelper::Start() {
    if (options_.Program.empty()) Raise(TText::HelperCannotStart, {kHelperName});
    int fds[2] = {-1, -1};
    // SOCK_CLOEXEC keeps both ends out of other programs started meanwhile. The copy made on the
    // helper's standard input does not carry the flag and so survives the spawn.
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) {
        EInOutError e(Text(TText::HelperCannotStart, {options_.Program}));
        e.SetSystemReason(errno);
        throw e;
    }
    // The helper's standard input is its end of the socket; it writes
    // nothing else, and inherits no other descriptor of the window's.
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], STDIN_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addclosefrom_np(&actions, STDERR_FILENO + 1);
    std::string program = options_.Program;
    char* argv[] = {program.data(), nullptr};
    pid_t pid = 0;
    int error = 0;
    {
        const std::lock_guard<std::mutex> lock(processMutex_);
        error = shutdown_ ? ECANCELED
                          : posix_spawn(&pid, program.c_str(), &actions, nullptr, argv, environ);
        if (error == 0) pid_ = pid;
    }
    posix_spawn_file_actions_destroy(&actions);
    // Our copy of the helper's end must go; while it is open, the helper's death would not show as
    // an end of stream and Receive would wait until its deadline.
    close(fds[1]);
    if (error != 0) {
        close(fds[0]);
        if (error == ECANCELED) Raise(TText::HelperStopped);
        EInOutError e(Text(TText::HelperCannotStart, {options_.Program}));
        e.SetSystemReason(error);
        throw e;
    }
    // Set only after success, so after a failed start it is still -1 and the next Decode tries
    // again.
    socket_ = fds[0];
}

// Closes the socket, then reaps the process; without killIt it waits until the helper exits. pid_
// is cleared under the same lock as the wait, so Shutdown cannot signal a number the system has
// given to another process. Calling it again does nothing.
void TThumbnailHelper::Stop(bool killIt) {
    CloseFd(socket_);
    const std::lock_guard<std::mutex> lock(processMutex_);
    if (pid_ <= 0) return;
    if (killIt) kill(pid_, SIGKILL);
    int status = 0;
    while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    pid_ = 0;
}

void TThumbnailHelper::Send(const std::vector<uint8_t>& bytes, long long deadlineMs) {
    size_t done = 0;
    while (done < bytes.size()) {
        pollfd p{socket_, POLLOUT, 0};
        const long long left = deadlineMs - NowMs();
        if (left <= 0) return; // the reply's wait reports the time limit
        if (poll(&p, 1, static_cast<int>(left)) < 0 && errno != EINTR) return;
        // MSG_NOSIGNAL turns writing to a dead helper into an error instead of a SIGPIPE that
        // would end the program; MSG_DONTWAIT leaves the waiting to poll, which keeps to the
        // deadline.
        const ssize_t put =
            send(socket_, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (put < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        if (put <= 0) return; // gone: the reply's wait sees it
        done += static_cast<size_t>(put);
    }
}

// Returns true once all size bytes have come, at once for size 0, and false only when the deadline
// passes. A closed or broken socket raises instead.
bool TThumbnailHelper::Receive(uint8_t* data, size_t size, long long deadlineMs) {
    while (size > 0) {
        const long long left = deadlineMs - NowMs();
        if (left <= 0) return false;
        pollfd p{socket_, POLLIN, 0};
        const int ready = poll(&p, 1, static_cast<int>(left));
        if (ready < 0 && errno == EINTR) continue;
        if (ready == 0) continue; // the deadline is checked above
        const ssize_t got = ready < 0 ? -1 : read(socket_, data, size);
        if (got < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        if (got <= 0) {
            // The helper died (or closed its end): reaped, started anew next time.
            Stop(true);
            // Taken after Stop, which locks the same non-recursive mutex itself. The flag tells a
            // helper killed by Shutdown from one that crashed.
            const std::lock_guard<std::mutex> lock(processMutex_);
            Raise(shutdown_ ? TText::HelperStopped : TText::HelperCrashed);
        }
        data += got;
        size -= static_cast<size_t>(got);
    }
    return true;
}

TRgbImage TThumbnailHelper::Decode(const std::string& path, int maxSide, THelperDecoder decoder) {
    thumbproto::TRequest request;
    request.Path = path;
    request.MaxSide = maxSide;
    request.Decoder =
        decoder == THelperDecoder::Heif ? thumbproto::TDecoder::Heif : thumbproto::TDecoder::Movie;
    const std::vector<uint8_t> message = thumbproto::EncodeRequest(request);
    {
        // Start makes this test too, but it is skipped while the socket from an earlier call is
        // still open.
        const std::lock_guard<std::mutex> lock(processMutex_);
        if (shutdown_) Raise(TText::HelperStopped);
    }
    if (socket_ < 0) Start();
    // One deadline covers the sending, the length and the body, so a helper that trickles its
    // bytes cannot stretch the limit.
    const long long deadline = NowMs() + options_.TimeLimitMs;
    Send(message, deadline);
    // The helper is ended because its late answer would otherwise be read as the reply to the next
    // request. The limit is shown in seconds, rounded up: 1500 ms gives 2.
    const auto timedOut = [&] {
        Stop(true);
        Raise(TText::HelperTimedOut, {std::to_string((options_.TimeLimitMs + 999) / 1000)});
    };
    uint8_t length[thumbproto::kLengthBytes];
    if (!Receive(length, sizeof length, deadline)) timedOut();
    // A malformed reply: what follows in the stream cannot be trusted either.
    const auto badReply = [&] {
        Stop(true);
        Raise(TText::HelperBadReply);
    };
    size_t size = 0;
    try {
        // The largest reply allowed follows from maxSide, so a wrong length is refused before the
        // body is allocated.
        size = thumbproto::MessageLength(length, thumbproto::MaxReplyBytes(maxSide));
    } catch (const EInOutError&) {
        badReply();
    }
    std::vector<uint8_t> body(size);
    if (!Receive(body.data(), body.size(), deadline)) timedOut();
    thumbproto::TReply reply;
    try {
        reply = thumbproto::ParseReply(body.data(), body.size(), maxSide);
    } catch (const EInOutError&) {
        badReply();
    }
    // The helper answered in full, so the stream stands at the start of the next message and the
    // process is kept for further requests.
    if (!reply.Ok) {
        const std::string detail = reply.Detail.empty() ? std::string("?") : reply.Detail;
        // Raise does not return, so no case runs into the next.
        switch (reply.Failure) {
        case thumbproto::TFailure::Unsupported:
            Raise(TText::HelperUnsupported, {detail});
        case thumbproto::TFailure::TooLarge:
            Raise(TText::HelperTooLarge, {detail});
        default:
            Raise(TText::HelperDamaged, {detail});
        }
    }
    TRgbImage image;
    image.width = reply.Width;
    image.height = reply.Height;
    image.pixels = std::move(reply.Pixels);
    return OrientImage(image, reply.Orientation);
}

TThumbnailHelpers::TThumbnailHelpers(const TThumbnailHelperOptions& options, int count)
    : program_(options.Program) {
    // At least one helper is made even for a count of 0, since Decode would otherwise wait forever
    // for a free slot.
    for (int i = 0; i < std::max(1, count); ++i)
        helpers_.push_back(std::make_unique<TThumbnailHelper>(options));
    busy_.assign(helpers_.size(), false);
}

TThumbnailHelpers::~TThumbnailHelpers() {
    Shutdown();
}

void TThumbnailHelpers::Shutdown() {
    for (const auto& helper : helpers_)
        helper->Shutdown();
}

TRgbImage TThumbnailHelpers::Decode(const std::string& path, int maxSide, THelperDecoder decoder) {
    size_t slot = 0;
    {
        std::unique_lock<std::mutex> lock(mutex_);
        // The wait has no time limit of its own. After Shutdown the running calls fail, their
        // slots come free, and the waiting threads take them and get HelperStopped.
        freed_.wait(lock,
                    [this] { return std::find(busy_.begin(), busy_.end(), false) != busy_.end(); });
        slot = static_cast<size_t>(std::find(busy_.begin(), busy_.end(), false) - busy_.begin());
        busy_[slot] = true;
    }
    // Gives the slot back in its destructor, so also when Decode throws. The notice goes out after
    // the lock is released, letting the woken thread take it at once.
    struct TRelease {
        TThumbnailHelpers& Owner;
        size_t Slot;
        ~TRelease() {
            {
                const std::lock_guard<std::mutex> lock(Owner.mutex_);
                Owner.busy_[Slot] = false;
            }
            Owner.freed_.notify_one();
        }
    } release{*this, slot};
    // Runs without mutex_, so the other helpers can work at the same time; the busy mark keeps
    // this one to a single thread.
    return helpers_[slot]->Decode(path, maxSide, decoder);
}

} // namespace lumbrel

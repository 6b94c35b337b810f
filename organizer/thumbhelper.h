// The organizer's side of the thumbnail helper (lumbrel-thumbnailer): the
// process that runs the outside decoders (libheif, FFmpeg) on HEIF files and
// movies. It is started on the first request, killed when a request takes
// longer than the time limit, and started again on the next request after
// it died, so that a file that crashes or hangs a decoder costs its
// thumbnail only.
#pragma once

#include "platform/jpegimage.h"

#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <sys/types.h>
#include <vector>

namespace lumbrel {

struct TThumbnailHelperOptions {
    // The helper program (ThumbnailHelperProgram()).
    std::string Program;
    // How long one picture may take before the helper is killed.
    int TimeLimitMs = 15000;
};

// The helper installed with the programs: $LUMBREL_THUMBNAILER when set,
// else lumbrel-thumbnailer beside the running program (a build tree), else
// in ../libexec/lumbrel from it (an installed one); empty when none exists.
// Reads the environment: call it before threads that change it start.
std::string ThumbnailHelperProgram();

// What to decode a file with.
enum class THelperDecoder { Heif, Movie };

// One helper process, one request at a time (not for several threads).
class TThumbnailHelper {
public:
    explicit TThumbnailHelper(TThumbnailHelperOptions options);
    // Kills and reaps the helper.
    ~TThumbnailHelper();
    TThumbnailHelper(const TThumbnailHelper&) = delete;
    TThumbnailHelper& operator=(const TThumbnailHelper&) = delete;

    // The file's picture, its longest side maxSide (1 .. 1024) at most,
    // upright. Raises EInOutError with the user's text when the decoder
    // refused the file, the helper died on it or took too long (it is then
    // killed and the next call starts a new one), its reply was malformed,
    // or it cannot be started.
    TRgbImage Decode(const std::string& path, int maxSide, THelperDecoder decoder);
    // Kills the helper from another thread: a Decode under way fails at
    // once, and so does every later one.
    void Shutdown();
    // The helper's process id, 0 when none runs.
    pid_t Pid() const;

private:
    void Start();
    // Kills (when asked) and reaps the helper; the next request starts one.
    void Stop(bool kill);
    void Send(const std::vector<uint8_t>& bytes, long long deadlineMs);
    // false when the deadline passed.
    bool Receive(uint8_t* data, size_t size, long long deadlineMs);

    const TThumbnailHelperOptions options_;
    // Guards the process id and the socket against Shutdown: a process is
    // reaped only under it, so a signal never reaches a reused id.
    mutable std::mutex processMutex_;
    pid_t pid_ = 0;
    int socket_ = -1;
    bool shutdown_ = false;
};

// As many helpers as the thumbnail workers, each used by one of them at a
// time. Safe to use from several threads.
class TThumbnailHelpers {
public:
    TThumbnailHelpers(const TThumbnailHelperOptions& options, int count);
    ~TThumbnailHelpers();
    TThumbnailHelpers(const TThumbnailHelpers&) = delete;
    TThumbnailHelpers& operator=(const TThumbnailHelpers&) = delete;

    // Whether there is a helper program to start.
    bool Available() const { return !program_.empty(); }
    // TThumbnailHelper::Decode on a free helper (waits for one).
    TRgbImage Decode(const std::string& path, int maxSide, THelperDecoder decoder);
    // Every helper killed, every Decode under way and to come failing.
    void Shutdown();

private:
    const std::string program_;
    std::mutex mutex_;
    std::condition_variable freed_;
    std::vector<std::unique_ptr<TThumbnailHelper>> helpers_;
    std::vector<bool> busy_;
};

} // namespace lumbrel

// Notices camera cards while the window is open: a thread waits on the mount
// table and hands each newly mounted card to the window's thread.
#pragma once

#include "orgwindow/batchthread.h"
#include "platform/mounts.h"

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <thread>

namespace lumbrel {

class TCardWatch {
public:
    // How long the thread waits on the table before it looks whether it
    // should stop: the longest a window's close waits for it.
    static constexpr int kPollMilliseconds = 200;

    using TFound = std::function<void(const TCardVolume& card)>;
    using TGone = std::function<void(const std::string& mountPoint)>;
    // From the window's thread: the mounts of now are the known ones;
    // found runs on this thread for each card mounted later, and, with
    // offerMounted, once for each card already mounted; gone for each mount
    // that goes away. A table that cannot be read watches nothing.
    explicit TCardWatch(TFound found, TGone gone = {}, bool offerMounted = false,
                        const std::string& mountInfoPath = kMountInfoPath);
    ~TCardWatch();
    TCardWatch(const TCardWatch&) = delete;
    TCardWatch& operator=(const TCardWatch&) = delete;

    // Ends the thread (within a poll) and drops what it found meanwhile.
    void Stop() noexcept;
    bool Watching() const { return thread_.joinable(); }

private:
    TFound found_;
    TGone gone_;
    std::atomic<bool> stop_ = false;
    // Hands the cards to the window's thread.
    TBatchThread inbox_;
    std::thread thread_;
};

} // namespace lumbrel

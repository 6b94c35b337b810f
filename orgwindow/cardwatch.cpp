#include "orgwindow/cardwatch.h"

#include <exception>
#include <utility>

namespace lumbrel {

TCardWatch::TCardWatch(TFound found, TGone gone, bool offerMounted,
                       const std::string& mountInfoPath)
    : found_(std::move(found)), gone_(std::move(gone)) {
    // The first snapshot is taken here, so that a card mounted right after
    // the window opened is new to it.
    std::unique_ptr<TMountWatcher> watcher;
    try {
        watcher = std::make_unique<TMountWatcher>(mountInfoPath);
    } catch (const std::exception&) {
        return;
    }
    // Looked into off this thread: a stuck mount must not hold the window.
    if (offerMounted) watcher->LookIntoSnapshot();
    thread_ = std::thread([this, watcher = std::move(watcher)] {
        while (!stop_) {
            try {
                for (TCardVolume& card : watcher->WaitForCards(kPollMilliseconds))
                    inbox_.Post([this, card = std::move(card)] { found_(card); });
                if (gone_)
                    for (TMountEntry& m : watcher->TakeGone())
                        inbox_.Post([this, point = std::move(m.mountPoint)] { gone_(point); });
            } catch (const std::exception&) {
                // The table could not be read: cards are no longer noticed,
                // the window goes on.
                return;
            }
        }
    });
}

TCardWatch::~TCardWatch() {
    Stop();
}

void TCardWatch::Stop() noexcept {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    inbox_.Stop();
}

} // namespace lumbrel

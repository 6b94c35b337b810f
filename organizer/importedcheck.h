// The listing's items already in the destination, found on a worker thread:
// comparing a camera file with its copy reads both whole, and a card of
// videos imported before must not hold the window for seconds each.
#pragma once

#include "organizer/importedcopies.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace lumbrel {

// One item to compare with its copy.
struct TImportedCheckJob {
    size_t Index = 0;   // the item's place in the listing, handed back
    std::string Source; // the item's path
    TImportedCheck Check;
};

// The jobs of items (names in settings.SourceFolder, the first one at
// listing place firstIndex), planned on the caller's thread: the camera
// table and the settings are the caller's. Reads each item's head only. An
// item that cannot be read or named gets no job (the batch reports it); with
// nothing in the destination, none gets one.
std::vector<TImportedCheckJob> PlanImportedChecks(const TBatchSettings& settings,
                                                  const TCameraTable& table,
                                                  const std::vector<std::string>& items,
                                                  size_t firstIndex, const TImportOptions& import,
                                                  const std::string& fileMask);

// Compares jobs on one worker thread, in the order added, as
// FindImportedItems does: what is learnt of the destination holds for the
// whole listing. The index of each job found imported is handed to deliver
// on the worker. Nothing of a listing is delivered once Start or Cancel has
// returned (a receiver that queues results to another thread still compares
// their generation with the current one), and a compare under way stops
// within a read of 64 KB. deliver must not call Start, Add or Cancel.
class TImportedCheckQueue {
public:
    using TDeliver = std::function<void(uint64_t generation, size_t index)>;

    explicit TImportedCheckQueue(TDeliver deliver);
    // Stops the compare under way and joins the worker.
    ~TImportedCheckQueue();
    TImportedCheckQueue(const TImportedCheckQueue&) = delete;
    TImportedCheckQueue& operator=(const TImportedCheckQueue&) = delete;

    // A new listing: the previous one's work is dropped. Returns its
    // generation (never 0).
    uint64_t Start();
    // Jobs of the listing of generation; those of an older one are dropped.
    void Add(uint64_t generation, std::vector<TImportedCheckJob> jobs);
    // Drops the work; nothing of the current listing is delivered after it.
    void Cancel();
    // Jobs added and not yet done (the one under way counts).
    size_t Pending() const;

private:
    void Work();
    uint64_t NewGeneration();

    const TDeliver deliver_;
    mutable std::mutex mutex_; // guards everything below but deliverMutex_
    std::condition_variable wake_;
    uint64_t generation_ = 0;
    // generation_, read by a compare under way between its reads.
    std::atomic<uint64_t> current_ = 0;
    std::deque<TImportedCheckJob> jobs_;
    bool busy_ = false;
    bool stop_ = false;
    // Held while a result is checked and delivered, so that a new listing
    // waits out a delivery under way.
    std::mutex deliverMutex_;
    std::thread thread_;
};

} // namespace lumbrel

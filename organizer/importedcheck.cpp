/*
 * Plans the compare of each listed item on the caller's thread, then runs the compares one by one
 * on a worker that hands the index of each item found to a callback. A generation number ties
 * these steps together: Start issues it, Add must bring it back, and the worker checks it again
 * before delivering. So Start comes before Add, and a listing is abandoned by raising the number,
 * not by waiting for its compare to end.
 */
#include "organizer/importedcheck.h"

#include "organizer/batch.h"
#include "organizer/copyplan.h"
#include "platform/exceptions.h"
#include "platform/files.h"
#include "platform/streams.h"

#include <optional>
#include <system_error>

namespace lumbrel {

std::vector<TImportedCheckJob> PlanImportedChecks(const TBatchSettings& settings,
                                                  const TCameraTable& table,
                                                  const std::vector<std::string>& items,
                                                  size_t firstIndex, const TImportOptions& import,
                                                  const std::string& fileMask) {
    std::vector<TImportedCheckJob> jobs;
    if (NoCopiesToCompareIn(settings.TargetFolder)) return jobs;
    const TPlanSettings planSettings = PlanSettingsOf(settings, false);
    for (size_t i = 0; i < items.size(); ++i) {
        TImportedCheckJob job;
        // Counted over all items, including those that get no job: with firstIndex 40, items[2]
        // has index 42 even if items[1] could not be read.
        job.Index = firstIndex + i;
        job.Source = JoinPath(settings.SourceFolder, items[i]);
        try {
            TFileStream in(job.Source, fmOpenRead);
            job.Check = PlanImportedCheck(in, job.Source, settings, planSettings, table,
                                          CopiedWhole(items[i], import, fileMask), import.AllFiles);
        } catch (const std::exception&) {
            // The batch meets it again and reports it there.
            continue;
        }
        jobs.push_back(std::move(job));
    }
    return jobs;
}

TImportedCheckQueue::TImportedCheckQueue(TDeliver deliver) : deliver_(std::move(deliver)) {
    try {
        thread_ = std::thread([this] { Work(); });
    } catch (const std::system_error& e) {
        throw EInOutError(TErrorKind::ThreadNotStarted, {e.what()});
    }
}

TImportedCheckQueue::~TImportedCheckQueue() {
    {
        // The flag changes under the mutex so that the worker cannot miss the wake-up between
        // testing its condition and going to sleep. The block then releases it, as the worker
        // needs it to finish and be joined.
        const std::lock_guard<std::mutex> lock(mutex_);
        stop_ = true;
        jobs_.clear();
        current_ = ++generation_;
    }
    wake_.notify_all();
    thread_.join();
}

uint64_t TImportedCheckQueue::NewGeneration() {
    uint64_t generation = 0;
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        // Counts from 1, so the first listing differs from the 0 that Work starts with, which
        // makes it create its two TImportedCopies before using them.
        generation = ++generation_;
        current_ = generation;
        jobs_.clear();
    }
    // A delivery under way finishes before this returns; any later one
    // sees the new generation and is dropped.
    { const std::lock_guard<std::mutex> barrier(deliverMutex_); }
    return generation;
}

uint64_t TImportedCheckQueue::Start() {
    return NewGeneration();
}

void TImportedCheckQueue::Cancel() {
    NewGeneration();
}

void TImportedCheckQueue::Add(uint64_t generation, std::vector<TImportedCheckJob> jobs) {
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        // Checked under the same lock as the append, so jobs_ holds jobs of the current generation
        // only; Work relies on this when it takes generation_ as the job's own.
        if (generation != generation_ || stop_) return;
        for (TImportedCheckJob& job : jobs)
            jobs_.push_back(std::move(job));
    }
    wake_.notify_all();
}

size_t TImportedCheckQueue::Pending() const {
    const std::lock_guard<std::mutex> lock(mutex_);
    // After Cancel this can still be 1, until the worker has left the dropped job.
    return jobs_.size() + (busy_ ? 1 : 0);
}

void TImportedCheckQueue::Work() {
    // One TImportedCopies per listing and kind of compare: a JPEG's copy is
    // learnt by its tail, a file copied as it is whole.
    uint64_t copiesGeneration = 0;
    std::optional<TImportedCopies> byTail, whole;
    for (;;) {
        TImportedCheckJob job;
        uint64_t generation = 0;
        {
            std::unique_lock<std::mutex> lock(mutex_);
            wake_.wait(lock, [this] { return stop_ || !jobs_.empty(); });
            if (stop_) return;
            job = std::move(jobs_.front());
            jobs_.pop_front();
            generation = generation_;
            busy_ = true;
        }
        if (generation != copiesGeneration) {
            copiesGeneration = generation;
            const TImportedCopies::TStopped stopped = [this, generation] {
                return current_.load(std::memory_order_relaxed) != generation;
            };
            byTail.emplace(stopped);
            whole.emplace(stopped);
        }
        bool found = false;
        try {
            TFileStream in(job.Source, fmOpenRead);
            // The two kinds are kept apart because a candidate's start and size are learnt once: 0
            // for a whole file, the end of the head for a JPEG.
            TImportedCopies& copies = job.Check.WholeFile ? *whole : *byTail;
            found =
                !copies.Find(in, job.Check.HeadEnd, job.Check.Target, job.Check.WholeFile).empty();
        } catch (const std::exception&) {
            // Only a mark: the batch reports what cannot be read.
            found = false;
        }
        {
            const std::lock_guard<std::mutex> delivering(deliverMutex_);
            bool current = false;
            {
                const std::lock_guard<std::mutex> lock(mutex_);
                // Find may have finished just before a new listing began, so its result is checked
                // again here. mutex_ is released before deliver_ runs, which lets the receiver
                // call Pending.
                current = generation == generation_;
            }
            if (found && current) {
                try {
                    deliver_(generation, job.Index);
                } catch (...) {
                    // A receiver's failure must not end the worker: the mark is lost.
                }
            }
        }
        const std::lock_guard<std::mutex> lock(mutex_);
        busy_ = false;
    }
}

} // namespace lumbrel

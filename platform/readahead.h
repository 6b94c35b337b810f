// Work on the next items of a list while the current one is finished: a
// batch reads and prepares the next pictures on a second core while the
// copies before them are written.
#pragma once

#include <algorithm>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <exception>
#include <functional>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <system_error>
#include <thread>
#include <utility>

namespace lumbrel {

// Produces items 0..count-1 in order on a thread of its own, at most depth
// items and (beyond the first waiting item) budget bytes ahead of the
// consumer; Take hands them over in the same order. An exception of produce
// is raised by Take for its item. Destroying it stops the thread, whether or
// not every item was taken. Without a thread, Take produces the item itself.
template <class T> class TReadAhead {
public:
    using TProduce = std::function<T(size_t index)>;
    using TWeigh = std::function<size_t(const T&)>;

    TReadAhead(size_t count, size_t depth, size_t budget, TProduce produce, TWeigh weigh)
        : count_(count), depth_(depth < 1 ? 1 : depth), budget_(budget),
          produce_(std::move(produce)), weigh_(std::move(weigh)) {
        try {
            thread_ = std::thread([this] { Work(); });
        } catch (const std::system_error&) {
            // Produced one by one in Take.
        }
    }
    TReadAhead(const TReadAhead&) = delete;
    TReadAhead& operator=(const TReadAhead&) = delete;
    ~TReadAhead() {
        {
            const std::lock_guard<std::mutex> lock(guard_);
            stop_ = true;
        }
        space_.notify_one();
        if (thread_.joinable()) thread_.join();
    }

    // The next item in order; waits until it is produced.
    T Take() {
        if (taken_ >= count_) throw std::out_of_range("TReadAhead: every item was taken");
        if (!thread_.joinable()) {
            TItem item = Produce(taken_++);
            return Unwrap(item);
        }
        std::unique_lock<std::mutex> lock(guard_);
        if (done_.empty()) {
            // Woken once several items are there, not for each: a thread
            // switch per item would cost more than the work it overlaps.
            wanted_ = std::min(depth_ / 2 + 1, count_ - taken_);
            ready_.wait(lock, [this] { return done_.size() >= wanted_ || Full(); });
            wanted_ = 0;
        }
        TItem item = std::move(done_.front());
        done_.pop_front();
        weight_ -= item.Weight;
        ++taken_;
        const bool wake = producerWaiting_ && Drained();
        lock.unlock();
        if (wake) space_.notify_one();
        return Unwrap(item);
    }

private:
    struct TItem {
        std::optional<T> Value;
        std::exception_ptr Failure;
        size_t Weight = 0;
    };

    TItem Produce(size_t index) {
        TItem item;
        try {
            item.Value.emplace(produce_(index));
            item.Weight = weigh_ ? weigh_(*item.Value) : 0;
        } catch (...) {
            item.Failure = std::current_exception();
        }
        return item;
    }

    static T Unwrap(TItem& item) {
        if (item.Failure) std::rethrow_exception(item.Failure);
        return std::move(*item.Value);
    }

    bool Full() const { return !done_.empty() && (done_.size() >= depth_ || weight_ > budget_); }
    // Room enough again for the producer to go on for a while.
    bool Drained() const { return done_.size() <= depth_ / 2 && weight_ <= budget_ / 2; }

    void Work() {
        for (size_t index = 0; index < count_; ++index) {
            {
                std::unique_lock<std::mutex> lock(guard_);
                if (Full()) {
                    producerWaiting_ = true;
                    space_.wait(lock, [this] { return stop_ || Drained(); });
                    producerWaiting_ = false;
                }
                if (stop_) return;
            }
            TItem item = Produce(index);
            bool wake = false;
            {
                const std::lock_guard<std::mutex> lock(guard_);
                weight_ += item.Weight;
                done_.push_back(std::move(item));
                wake = wanted_ > 0 && (done_.size() >= wanted_ || Full());
            }
            if (wake) ready_.notify_one();
        }
    }

    const size_t count_;
    const size_t depth_;
    const size_t budget_;
    TProduce produce_;
    TWeigh weigh_;
    size_t taken_ = 0;
    size_t weight_ = 0;
    size_t wanted_ = 0; // items the waiting consumer waits for; 0: none waits
    bool producerWaiting_ = false;
    bool stop_ = false;
    std::deque<TItem> done_;
    std::mutex guard_;
    std::condition_variable ready_;
    std::condition_variable space_;
    std::thread thread_;
};

} // namespace lumbrel

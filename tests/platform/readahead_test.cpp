#include "platform/readahead.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <string>
#include <thread>

using namespace lumbrel;

namespace {

// Counts what the producer made and how far it ran ahead of the consumer.
struct TAheadCounter {
    std::atomic<size_t> produced{0};
    std::atomic<size_t> taken{0};
    std::atomic<size_t> mostAhead{0};
    void Produced() {
        const size_t ahead = ++produced - taken;
        size_t most = mostAhead;
        while (ahead > most && !mostAhead.compare_exchange_weak(most, ahead)) {
        }
    }
};

} // namespace

TEST(ReadAhead, ItemsComeInOrderAndNoFurtherAheadThanTheDepthOrBudget) {
    struct TCase {
        size_t depth, budget, weight, mostAhead;
    };
    // Weights over the budget hold the producer to one waiting item.
    for (const TCase c : {TCase{4, 1000, 1, 4}, TCase{8, 10, 100, 1}}) {
        TAheadCounter counter;
        TReadAhead<std::string> ahead(
            50, c.depth, c.budget,
            [&](size_t i) {
                counter.Produced();
                return std::to_string(i);
            },
            [&](const std::string&) { return c.weight; });
        for (size_t i = 0; i < 50; ++i) {
            if (i % 10 == 0) std::this_thread::sleep_for(std::chrono::milliseconds(5));
            EXPECT_EQ(ahead.Take(), std::to_string(i));
            ++counter.taken;
        }
        EXPECT_EQ(counter.produced, 50u);
        // One more than the bound: an item may be made while the last one
        // waits to be counted as taken.
        EXPECT_LE(counter.mostAhead, c.mostAhead + 1) << "depth " << c.depth;
        EXPECT_THROW(ahead.Take(), std::out_of_range);
    }
}

TEST(ReadAhead, AFailureIsRaisedAtItsItemAndTheOthersStillCome) {
    TReadAhead<int> ahead(4, 2, 100,
                          [](size_t i) {
                              if (i == 1) throw std::runtime_error("item 1 failed");
                              return static_cast<int>(i);
                          },
                          {});
    EXPECT_EQ(ahead.Take(), 0);
    try {
        ahead.Take();
        FAIL() << "no failure at item 1";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "item 1 failed");
    }
    EXPECT_EQ(ahead.Take(), 2);
    EXPECT_EQ(ahead.Take(), 3);
}

TEST(ReadAhead, StoppingEarlyLeavesTheRestUnmade) {
    std::atomic<size_t> produced{0};
    {
        TReadAhead<size_t> ahead(1000, 2, 100,
                                 [&](size_t i) {
                                     ++produced;
                                     return i;
                                 },
                                 {});
        EXPECT_EQ(ahead.Take(), 0u);
    } // stopped here, as a cancelled batch stops it
    EXPECT_LT(produced, 10u);
}

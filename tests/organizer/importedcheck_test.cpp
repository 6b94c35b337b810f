// The listing's "ya importada" check on its worker thread: the items it finds
// are those FindImportedItems finds, nothing of a listing that is gone is
// delivered, and a compare several GB long stops when asked.
#include "organizer/batch.h"
#include "organizer/cardimport.h"
#include "organizer/importedcheck.h"
#include "organizer/importedcopies.h"
#include "platform/datetime.h"
#include "platform/filedates.h"
#include "support/card_tree.h"
#include "support/folder_helpers.h"
#include "support/media_builder.h"
#include "support/open_counter.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>

using namespace lumbrel;
using test::BytesRead;
using test::OpenHere;
namespace fs = std::filesystem;

namespace {

using TFound = std::vector<std::pair<uint64_t, size_t>>;

// A camera file whose compare reads zeros fast, but takes seconds.
constexpr int64_t kBig = int64_t(6) << 30;

// Up to a generous bound, for the slow sanitizer builds; false when it never held.
template <class F> bool WaitFor(F condition) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

class ImportedCheckTest : public ::testing::Test {
protected:
    void SetUp() override {
        tzset();
        fs::create_directories(src);
        fs::create_directories(dst);
        test::MakeCardPicture(src + "/IMG_0001.JPG", test::kCardShot1, "shot 1");
        test::WriteFileBytes(src + "/IMG_0005.CR2",
                             test::TiffRaw({"Canon", "Canon EOS 5D Mark IV", "2019:07:14 18:30:05",
                                            "42", "+02:00"}));
        test::WriteFileBytes(src + "/MVI_0011.AVI", std::string("RIFF\x10\0\0\0AVI LIST", 16));
        SetFileDate(src + "/MVI_0011.AVI", EncodeDateTime(2015, 6, 7, 8, 9, 10, 0));
        test::WriteFileBytes(ini, "[opcions]\nnom_a_gravar={yyyy}{mm}{dd}_{hh}{nn}{ss}.jpg\n");
        cams.CreateDataSet();
        IBatchObserver observer;
        TBatch batch(settings, cams, {}, observer);
        batch.SetImportOptions(options, "*.jpg");
        ASSERT_EQ(batch.Run(Items()).Copied, 3);
        // Not imported: a new picture, and other bytes under a copied name.
        test::MakeCardPicture(src + "/IMG_0002.JPG", test::kCardShot2, "shot 2");
        test::WriteFileBytes(src + "/MVI_0011.AVI", std::string("RIFF\x10\0\0\0AVI LIST+", 17));
        SetFileDate(src + "/MVI_0011.AVI", EncodeDateTime(2015, 6, 7, 8, 9, 10, 0));
    }
    std::vector<std::string> Items() const {
        return ListSourcePictures(src, "*.jpg", options).Items;
    }
    std::vector<TImportedCheckJob> Plan(const std::vector<std::string>& items,
                                        size_t first = 0) const {
        return PlanImportedChecks(settings, cams, items, first, options, "*.jpg");
    }
    // A camera file of size bytes of zeros, sparse, with its copy in the
    // destination (another sparse file of the size): its job. None when the
    // file system cannot hold it.
    std::optional<TImportedCheckJob> BigImported(int64_t size) {
        const std::string path = src + "/BIG.AVI";
        if (!Sparse(path, size)) return std::nullopt;
        SetFileDate(path, EncodeDateTime(2016, 1, 2, 3, 4, 5, 0));
        std::vector<TImportedCheckJob> jobs = Plan({"BIG.AVI"});
        if (jobs.size() != 1 || !Sparse(jobs[0].Check.Target, size)) return std::nullopt;
        return jobs[0];
    }
    static bool Sparse(const std::string& path, int64_t size) {
        const int fd = open(path.c_str(), O_CREAT | O_WRONLY | O_TRUNC | O_CLOEXEC, 0644);
        if (fd < 0) return false;
        const bool made = ftruncate(fd, size) == 0;
        close(fd);
        return made;
    }

    test::TEnvVar zone{"TZ", "UTC"};
    test::TempDir dir;
    std::string src = dir / "card", dst = dir / "dst", ini = dir / "Lumbrel.ini";
    const TImportOptions options{.SkipImported = true, .AllFiles = true};
    const TBatchSettings settings{ini, src, dst, {"Pere Vila", true}};
    TCameraTable cams;

    std::mutex mutex;
    TFound found;
    TImportedCheckQueue::TDeliver Collect() {
        return [this](uint64_t generation, size_t index) {
            const std::lock_guard<std::mutex> lock(mutex);
            found.emplace_back(generation, index);
        };
    }
    TFound Found() {
        const std::lock_guard<std::mutex> lock(mutex);
        return found;
    }
    // What was delivered once the queue is done.
    TFound WhenDone(const TImportedCheckQueue& queue) {
        EXPECT_TRUE(WaitFor([&] { return queue.Pending() == 0; }));
        return Found();
    }
};

TEST_F(ImportedCheckTest, FindsTheItemsFindImportedItemsFinds) {
    const std::vector<std::string> items = Items();
    ASSERT_EQ(items, (std::vector<std::string>{"IMG_0001.JPG", "IMG_0002.JPG", "IMG_0005.CR2",
                                               "MVI_0011.AVI"}));
    const std::vector<std::string> expected =
        FindImportedItems(settings, cams, items, options, "*.jpg");
    ASSERT_EQ(expected, (std::vector<std::string>{"IMG_0001.JPG", "IMG_0005.CR2"}));
    TImportedCheckQueue queue(Collect());
    const uint64_t generation = queue.Start();
    // Planned a few at a time, as the window plans them between events.
    queue.Add(generation, Plan({items.begin(), items.begin() + 2}, 0));
    queue.Add(generation, Plan({items.begin() + 2, items.end()}, 2));
    std::vector<std::string> marked;
    for (const auto& [g, index] : WhenDone(queue)) {
        EXPECT_EQ(g, generation);
        marked.push_back(items.at(index));
    }
    std::sort(marked.begin(), marked.end());
    EXPECT_EQ(marked, expected);
}

TEST_F(ImportedCheckTest, NothingPlannedWithAnEmptyDestination) {
    fs::remove_all(dst);
    fs::create_directories(dst);
    EXPECT_TRUE(Plan(Items()).empty());
}

// A new listing while a big compare runs: the compare stops, and nothing of
// the old listing is delivered, neither it nor the jobs queued behind it.
TEST_F(ImportedCheckTest, ANewListingGetsNothingOfTheOldOne) {
    const std::vector<std::string> items = Items();
    const std::optional<TImportedCheckJob> big = BigImported(kBig);
    if (!big) GTEST_SKIP() << "No room for a sparse file here";
    const int64_t readBefore = BytesRead();
    TImportedCheckQueue queue(Collect());
    const uint64_t old = queue.Start();
    queue.Add(old, {*big});
    queue.Add(old, Plan(items));
    ASSERT_TRUE(WaitFor([&] { return OpenHere(big->Source); }));
    const uint64_t generation = queue.Start();
    EXPECT_NE(generation, old);
    // Jobs of the old listing added late are dropped too.
    queue.Add(old, Plan(items));
    queue.Add(generation, Plan(items));
    EXPECT_EQ(WhenDone(queue), (TFound{{generation, 0}, {generation, 2}}));
    // The big compare was left: its bytes were not all read.
    if (readBefore >= 0) {
        EXPECT_LT(BytesRead() - readBefore, kBig);
    }
}

TEST_F(ImportedCheckTest, GoingStopsABigCompare) {
    const std::optional<TImportedCheckJob> big = BigImported(kBig);
    if (!big) GTEST_SKIP() << "No room for a sparse file here";
    const int64_t readBefore = BytesRead();
    auto queue = std::make_unique<TImportedCheckQueue>(Collect());
    const uint64_t generation = queue->Start();
    queue->Add(generation, {*big});
    ASSERT_TRUE(WaitFor([&] { return OpenHere(big->Source); }));
    EXPECT_EQ(queue->Pending(), 1u);
    // Joins the worker, which leaves the compare within a read.
    queue.reset();
    EXPECT_TRUE(Found().empty());
    // Left within a few reads, not read to the end.
    if (readBefore >= 0) {
        EXPECT_LT(BytesRead() - readBefore, kBig);
    }
}

} // namespace

// The bytes a batch reports as it goes: the sources' total first, then each
// picture's size once it is handled, in each destination.
#include "organizer/batch.h"
#include "organizer/batchmeter.h"
#include "organizer/cardimport.h"
#include "organizer/importoptions.h"
#include "support/card_tree.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <vector>

using namespace lumbrel;
namespace fs = std::filesystem;

namespace {

// Drives a real batch over a small card and checks the running byte counts it reports, then checks
// the progress text made from such counts. The fixture builds the card, destination, backup and a
// list of pictures with their summed size; each test runs the batch once through Run and reads the
// reports kept by the recorder, which can also ask the batch to stop. The meter tests need no
// batch: they pass in counts and times by hand, so no clock is involved.
class TBytesRecorder : public IBatchObserver {
public:
    void Transferred(const TBatchBytes& bytes) override { Reports.push_back(bytes); }
    // Judged on the latest report, so with StopAfter at 1 the opening report (0 files done) lets
    // the batch go on and the next one stops it. A negative value never stops.
    bool CancelRequested() override { return StopAfter >= 0 && FilesDone() >= StopAfter; }
    int FilesDone() const { return Reports.empty() ? 0 : Reports.back().FilesDone; }
    std::vector<TBatchBytes> Reports;
    int StopAfter = -1;
};

class BatchBytesTest : public ::testing::Test {
protected:
    void SetUp() override {
        test::MakeCard(card);
        fs::create_directory(dst);
        fs::create_directory(bak);
        test::WriteFileBytes(ini,
                             std::string("[opcions]\nnom_a_gravar=") + test::kCardTemplate + "\n");
        cams.CreateDataSet();
        items = ListSourcePictures(card, "*.jpg", options).Items;
        // Sums the listed pictures only; companions copied beside them are not in the expected
        // total.
        for (const std::string& item : items)
            total += static_cast<int64_t>(fs::file_size(card + "/" + item));
    }
    void Run(const std::string& backup) {
        TBatchSettings s{ini, card, dst, {"Pere Vila", true}};
        s.BackupFolder = backup;
        // The batch lives only for this call, but its reports stay in the fixture's observer for
        // the test to read.
        TBatch batch(s, cams, {}, observer);
        batch.SetImportOptions(options, "*.jpg");
        batch.Run(items);
    }

    // Must stay the first member: the paths below are initialised from it, in declaration order.
    test::TempDir dir;
    std::string card = dir / "card", dst = dir / "dst", bak = dir / "bak",
                ini = dir / "Lumbrel.ini";
    TImportOptions options{.Recursive = true, .Companions = true, .KeepGoing = true};
    std::vector<std::string> items;
    int64_t total = 0;
    TCameraTable cams;
    TBytesRecorder observer;
};

TEST_F(BatchBytesTest, TotalFirstThenEveryPictureUpToTheTotal) {
    ASSERT_GE(items.size(), 3u);
    Run("");
    const auto& r = observer.Reports;
    // One opening report plus one per picture. The loop below indexes items by report number less
    // one, so a mismatch has to end the test here.
    ASSERT_EQ(r.size(), items.size() + 1);
    EXPECT_EQ(r.front().TotalBytes, total);
    EXPECT_EQ(r.front().TotalFiles, static_cast<int>(items.size()));
    EXPECT_EQ(r.front().BytesDone, 0);
    EXPECT_EQ(r.front().FilesDone, 0);
    EXPECT_FALSE(r.front().HasBackup);
    for (size_t i = 1; i < r.size(); ++i) {
        EXPECT_EQ(r[i].FilesDone, static_cast<int>(i));
        // Report i covers items[i - 1], so the step between two neighbouring reports is exactly
        // that picture's size.
        EXPECT_EQ(r[i].BytesDone - r[i - 1].BytesDone,
                  static_cast<int64_t>(fs::file_size(card + "/" + items[i - 1])));
        EXPECT_EQ(r[i].BackupBytesDone, 0);
    }
    // The damaged picture fails, and is handled all the same: the end is the total.
    EXPECT_EQ(r.back().BytesDone, total);
    EXPECT_EQ(r.back().FilesDone, r.back().TotalFiles);
}

TEST_F(BatchBytesTest, TheBackupCountsItsOwn) {
    Run(bak);
    const auto& r = observer.Reports;
    ASSERT_FALSE(r.empty());
    EXPECT_TRUE(r.front().HasBackup);
    // The backup has counters of its own, which reach the same total as the destination's.
    EXPECT_EQ(r.back().BackupBytesDone, total);
    EXPECT_EQ(r.back().BackupFilesDone, static_cast<int>(items.size()));
}

TEST_F(BatchBytesTest, AStoppedBatchEndsShortOfTheTotal) {
    observer.StopAfter = 1;
    Run("");
    const auto& r = observer.Reports;
    // The opening report and the first picture's; the stop request is honoured before a second
    // picture is handled.
    ASSERT_EQ(r.size(), 2u);
    EXPECT_EQ(r.back().FilesDone, 1);
    EXPECT_EQ(r.back().BytesDone, static_cast<int64_t>(fs::file_size(card + "/" + items[0])));
    EXPECT_LT(r.back().BytesDone, total);
}

TEST_F(BatchBytesTest, AFileGoneBeforeTheStartCountsNothing) {
    // Read before the removal, since file_size throws for a missing file. The list and total from
    // SetUp still include this picture.
    const int64_t gone = static_cast<int64_t>(fs::file_size(card + "/" + items[0]));
    fs::remove(card + "/" + items[0]);
    Run("");
    const auto& r = observer.Reports;
    ASSERT_FALSE(r.empty());
    // The missing file still counts as a file to handle, but adds no bytes, so both counters can
    // reach their totals.
    EXPECT_EQ(r.front().TotalFiles, static_cast<int>(items.size()));
    EXPECT_EQ(r.front().TotalBytes, total - gone);
    EXPECT_EQ(r.back().BytesDone, r.front().TotalBytes);
    EXPECT_EQ(r.back().FilesDone, r.front().TotalFiles);
}

// What the front ends show of those reports.
TEST(BatchMeterTest, ShownAFewTimesASecondWithTheFirstAndTheLast) {
    TBatchMeter meter;
    EXPECT_EQ(meter.Text(0), "");
    // 100 << 20 is 104857600 bytes, shown as 100,0 MB: the meter's MB is 2^20 bytes.
    TBatchBytes b{.TotalBytes = 100 << 20, .TotalFiles = 4};
    EXPECT_TRUE(meter.Update(b, 0));
    b.BytesDone = 25 << 20;
    b.FilesDone = 1;
    // Only 0.1 s after the report shown at 0, so too early to show again.
    EXPECT_FALSE(meter.Update(b, 0.1));
    b.BytesDone = 50 << 20;
    b.FilesDone = 2;
    EXPECT_TRUE(meter.Update(b, TBatchMeter::kShowEverySeconds + 0.1));
    b.BytesDone = 100 << 20;
    b.FilesDone = 4;
    // Just 0.1 s after the last one shown, yet accepted because all 4 files are done; otherwise
    // the text could stay short of the end.
    EXPECT_TRUE(meter.Update(b, TBatchMeter::kShowEverySeconds + 0.2)); // the last
    // 100 MB over the 10 s since the first update gives 10,0 MB/s, with nothing left to wait for.
    EXPECT_EQ(meter.Text(10), "100,0 MB de 100,0 MB · 4 de 4 archivos · 10,0 MB/s · quedan 0 s");
}

TEST(BatchMeterTest, EachDestinationAndNoSpeedLostToAPause) {
    TBatchMeter meter;
    TBatchBytes b{.TotalBytes = 100 << 20, .TotalFiles = 2, .HasBackup = true};
    meter.Update(b, 0);
    meter.Pause(0);
    // The meter must subtract 0 to 100 from its elapsed time: 106 - 100 = 6 s, 60 MB / 6 s = 10
    // MB/s, and the 40 MB left take 4 s. With the pause counted, the speed would drop to about 0,6
    // MB/s.
    meter.Resume(100); // a hundred seconds paused
    b.BytesDone = b.BackupBytesDone = 60 << 20;
    b.FilesDone = b.BackupFilesDone = 1;
    meter.Update(b, 106);
    // Six seconds worked, not 106.
    EXPECT_EQ(meter.Text(106), "Destino: 60,0 MB de 100,0 MB · 1 de 2 archivos · 10,0 MB/s · "
                               "quedan 4 s — Copia: 60,0 MB de 100,0 MB · 1 de 2 archivos · "
                               "10,0 MB/s · quedan 4 s");
}

} // namespace

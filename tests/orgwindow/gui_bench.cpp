// The window's speed, driven by bench/gui-batch: disabled in the test run, it
// times and prints, it checks only that the work was done.
#include "qt_environment.h"

#include "orgwindow/previewimage.h"
#include "orgwindow/thumbnailgrid.h"

#include <QAction>
#include <QLineEdit>
#include <QListWidget>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <set>
#include <string>

using namespace lumbrel;

namespace {

using TClock = std::chrono::steady_clock;

double SecondsSince(TClock::time_point start) {
    return std::chrono::duration<double>(TClock::now() - start).count();
}

// The longest gap between the ticks of a timer on the window's thread, from
// Start to Stop: with 0 ms it fires once a pass of the event loop.
class TPauseProbe {
public:
    explicit TPauseProbe(int intervalMs) {
        timer_.setInterval(intervalMs);
        QObject::connect(&timer_, &QTimer::timeout, [this] {
            const TClock::time_point now = TClock::now();
            longest_ = std::max(longest_, std::chrono::duration<double>(now - last_).count());
            last_ = now;
        });
    }
    void Start() {
        last_ = TClock::now();
        timer_.start();
    }
    void Stop() { timer_.stop(); }
    double LongestSeconds() const { return longest_; }

private:
    QTimer timer_;
    TClock::time_point last_ = TClock::now();
    double longest_ = 0;
};

// The folder holding the bench's Lumbrel.ini, as if the program stood there.
TOrgPhotoOptions BenchOptions() {
    // NOLINTNEXTLINE(concurrency-mt-unsafe): no test thread sets the environment
    const char* dir = std::getenv("LUMBREL_BENCH_DIR");
    TOrgPhotoOptions options;
    options.ExecutablePath = std::string(dir ? dir : "") + "/Lumbrel";
    return options;
}

TEST(DISABLED_GuiBench, Batch) {
    // NOLINTNEXTLINE(concurrency-mt-unsafe): no test thread sets the environment
    ASSERT_NE(std::getenv("LUMBREL_BENCH_DIR"), nullptr);
    TfOrgPhoto w(BenchOptions());
    w.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
    w.NuevoAutor->setText("Anna Puig");
    test::Presenter().Messages.clear();
    test::Presenter().Errors.clear();
    const int count = w.Origenes->count();
    const TClock::time_point start = TClock::now();
    test::RunBatch(w);
    const double seconds = SecondsSince(start);
    ASSERT_EQ(test::Presenter().Messages.size(), 1);
    EXPECT_TRUE(test::Presenter().Messages[0].startsWith(QString::fromUtf8("Proceso terminado.")))
        << test::Presenter().Messages[0].toStdString();
    EXPECT_TRUE(test::Presenter().Errors.isEmpty())
        << test::Presenter().Errors.join("; ").toStdString();
    EXPECT_EQ(w.Destinos->count(), count);
    std::printf("gui-batch: %d pictures in %.3f s\n", count, seconds);
    w.close();
}

TEST(DISABLED_GuiBench, OpenFolder) {
    // NOLINTNEXTLINE(concurrency-mt-unsafe): no test thread sets the environment
    ASSERT_NE(std::getenv("LUMBREL_BENCH_DIR"), nullptr);
    const TClock::time_point start = TClock::now();
    TfOrgPhoto w(BenchOptions());
    w.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
    QCoreApplication::processEvents();
    const double seconds = SecondsSince(start);
    EXPECT_TRUE(test::Presenter().Errors.isEmpty());
    EXPECT_GT(w.Origenes->count(), 0);
    EXPECT_FALSE(w.Image1->Picture().isNull());
    std::printf("gui-open: %d pictures listed, first previewed, in %.3f s\n", w.Origenes->count(),
                seconds);
    w.close();
}

// The resident memory of the process, in megabytes.
double ResidentMegabytes() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmRSS:", 0) == 0) return std::stod(line.substr(6)) / 1024.0;
    return 0;
}

// The thumbnail view over the bench's folder (VistaMiniaturas=1): the time
// from the listed folder to its first screen of thumbnails and to all of
// them, and the longest gap between the ticks of a 10 ms timer on the
// window's thread meanwhile.
TEST(DISABLED_GuiBench, Thumbnails) {
    // NOLINTNEXTLINE(concurrency-mt-unsafe): no test thread sets the environment
    ASSERT_NE(std::getenv("LUMBREL_BENCH_DIR"), nullptr);
    TPauseProbe ticker(10);
    const TClock::time_point open = TClock::now();
    TfOrgPhoto w(BenchOptions());
    // The folder is listed (the window made).
    const TClock::time_point start = TClock::now();
    const double listing = std::chrono::duration<double>(start - open).count();
    // A desktop-sized window: a few rows of thumbnails on screen.
    w.resize(1280, 800);
    w.show();
    ticker.Start();
    TThumbnailGrid* grid = w.MiniaturasOrigen;
    ASSERT_TRUE(grid->Active());
    ASSERT_GT(grid->Expected(), 0);
    auto visibleDone = [&] {
        const QRect view = grid->viewport()->rect();
        int shown = 0;
        for (int row = 0; row < grid->model()->rowCount(); ++row) {
            const QRect cell = grid->visualRect(grid->model()->index(row, 0));
            if (cell.top() >= view.bottom()) break;
            if (!cell.intersects(view)) continue;
            ++shown;
            if (!grid->HasThumbnail(row) && grid->Problem(row).isEmpty()) return 0;
        }
        return shown;
    };
    int firstScreen = 0;
    while ((firstScreen = visibleDone()) == 0 && SecondsSince(start) < 60)
        QTest::qWait(1);
    const double first = SecondsSince(start);
    while (grid->Received() < grid->Expected() && SecondsSince(start) < 120)
        QTest::qWait(1);
    const double all = SecondsSince(start);
    ticker.Stop();
    EXPECT_EQ(grid->Received(), grid->Expected());
    EXPECT_TRUE(test::Presenter().Errors.isEmpty());
    std::printf("gui-thumbs-list: %d pictures listed and the window made in %.3f s\n",
                w.Origenes->count(), listing);
    std::printf("gui-thumbs-first: first screen (%d thumbnails) %.3f s after the window was "
                "made, %.3f s after it was asked for\n",
                firstScreen, first, first + listing);
    std::printf("gui-thumbs-all: %d thumbnails %.3f s after the window was made, %.3f s after "
                "it was asked for\n",
                grid->Received(), all, all + listing);
    std::printf("gui-thumbs-stall: longest gap of a 10 ms timer on the window's thread %.1f ms\n",
                ticker.LongestSeconds() * 1000);
    std::printf("gui-thumbs-memory: resident %.0f MB\n", ResidentMegabytes());
    w.close();
}

// The thumbnail view over a folder of mixed camera files (JPEG, RAW, HEIC,
// video; VistaMiniaturas=1, TotsElsArxius=1): the time from the window asked
// for to the first screen of tiles answered (a thumbnail, or a kind's tile
// without a picture, or a problem) and to every tile, and the longest gap
// between two passes of the window thread's event loop meanwhile (a 0 ms
// timer fires once a pass). LUMBREL_BENCH_LABEL names the run in the lines.
TEST(DISABLED_GuiBench, MixedThumbnails) {
    // NOLINTNEXTLINE(concurrency-mt-unsafe): no test thread sets the environment
    ASSERT_NE(std::getenv("LUMBREL_BENCH_DIR"), nullptr);
    // NOLINTNEXTLINE(concurrency-mt-unsafe): no test thread sets the environment
    const char* labelEnv = std::getenv("LUMBREL_BENCH_LABEL");
    const std::string label = labelEnv ? labelEnv : "mixed";
    const TClock::time_point asked = TClock::now();
    TfOrgPhoto w(BenchOptions());
    w.resize(1280, 800);
    TThumbnailGrid* grid = w.MiniaturasOrigen;
    std::set<int> answered;
    QObject::connect(grid, &TThumbnailGrid::ThumbnailReceived,
                     [&answered](int row) { answered.insert(row); });
    TPauseProbe pass(0);
    w.show();
    pass.Start();
    ASSERT_TRUE(grid->Active());
    ASSERT_GT(grid->Expected(), 0);
    // The rows the viewport shows, all answered: their count, else 0.
    auto screenDone = [&] {
        const QRect view = grid->viewport()->rect();
        int shown = 0;
        for (int row = 0; row < grid->model()->rowCount(); ++row) {
            if (!grid->visualRect(grid->model()->index(row, 0)).intersects(view)) continue;
            if (!answered.contains(row)) return 0;
            ++shown;
        }
        return shown;
    };
    int firstScreen = 0;
    while ((firstScreen = screenDone()) == 0 && SecondsSince(asked) < 60)
        QTest::qWait(1);
    const double first = SecondsSince(asked);
    while (grid->Received() < grid->Expected() && SecondsSince(asked) < 300)
        QTest::qWait(1);
    const double all = SecondsSince(asked);
    pass.Stop();
    EXPECT_GT(firstScreen, 0);
    EXPECT_EQ(grid->Received(), grid->Expected());
    EXPECT_TRUE(test::Presenter().Errors.isEmpty())
        << test::Presenter().Errors.join("; ").toStdString();
    int pictures = 0, problems = 0;
    for (int row = 0; row < grid->model()->rowCount(); ++row) {
        pictures += grid->HasThumbnail(row) ? 1 : 0;
        problems += grid->Problem(row).isEmpty() ? 0 : 1;
    }
    std::printf("%s-first: first screen (%d tiles) %.3f s after the window was asked for\n",
                label.c_str(), firstScreen, first);
    std::printf("%s-all: %d tiles (%d with a picture, %d with a problem) %.3f s after it was "
                "asked for\n",
                label.c_str(), grid->Received(), pictures, problems, all);
    std::printf("%s-stall: longest gap between event loop passes %.1f ms\n", label.c_str(),
                pass.LongestSeconds() * 1000);
    std::printf("%s-memory: resident %.0f MB\n", label.c_str(), ResidentMegabytes());
    w.close();
}

// With "Omitir ya importadas" and every camera file (OmetreImportades=1,
// TotsElsArxius=1), over a folder whose files are all in the destination:
// the time from the window asked for to every item marked "Ya está en el
// destino", and the longest gap between two passes of the window thread's
// event loop meanwhile (a 0 ms timer fires once a pass). LUMBREL_BENCH_LABEL
// names the run in the lines.
TEST(DISABLED_GuiBench, ImportedMarks) {
    // NOLINTNEXTLINE(concurrency-mt-unsafe): no test thread sets the environment
    ASSERT_NE(std::getenv("LUMBREL_BENCH_DIR"), nullptr);
    // NOLINTNEXTLINE(concurrency-mt-unsafe): no test thread sets the environment
    const char* labelEnv = std::getenv("LUMBREL_BENCH_LABEL");
    const std::string label = labelEnv ? labelEnv : "marks";
    const TClock::time_point asked = TClock::now();
    TfOrgPhoto w(BenchOptions());
    TPauseProbe pass(0);
    w.show();
    pass.Start();
    const int count = w.Origenes->count();
    ASSERT_GT(count, 0);
    const QString tip = QString::fromUtf8("Ya está en el destino");
    auto marked = [&] {
        int n = 0;
        for (int row = 0; row < count; ++row)
            n += w.Origenes->item(row)->toolTip() == tip ? 1 : 0;
        return n;
    };
    while (marked() < count && SecondsSince(asked) < 600)
        QTest::qWait(1);
    const double all = SecondsSince(asked);
    pass.Stop();
    EXPECT_EQ(marked(), count);
    EXPECT_TRUE(test::Presenter().Errors.isEmpty())
        << test::Presenter().Errors.join("; ").toStdString();
    std::printf("%s-all: %d of %d items marked %.3f s after the window was asked for\n",
                label.c_str(), marked(), count, all);
    std::printf("%s-stall: longest gap between event loop passes %.1f ms\n", label.c_str(),
                pass.LongestSeconds() * 1000);
    w.close();
}

} // namespace

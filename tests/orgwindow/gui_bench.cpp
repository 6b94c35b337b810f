// The window's speed, driven by bench/gui-batch: disabled in the test run, it
// times and prints, it checks only that the work was done.
#include "qt_environment.h"

#include "orgwindow/previewimage.h"

#include <QAction>
#include <QLineEdit>
#include <QListWidget>
#include <QTest>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>

using namespace lumbrel;

namespace {

using TClock = std::chrono::steady_clock;

double SecondsSince(TClock::time_point start) {
    return std::chrono::duration<double>(TClock::now() - start).count();
}

// The folder holding the bench's Lumbrel.ini, as if the program stood there.
TOrgPhotoOptions BenchOptions() {
    const char* dir = std::getenv("LUMBREL_BENCH_DIR");
    TOrgPhotoOptions options;
    options.ExecutablePath = std::string(dir ? dir : "") + "/Lumbrel";
    return options;
}

TEST(DISABLED_GuiBench, Batch) {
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

} // namespace

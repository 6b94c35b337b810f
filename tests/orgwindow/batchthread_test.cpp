// The window's batch thread: reports reach the window's thread in order, an
// answer is awaited with what it raised, and stopping releases the thread.
#include "qt_environment.h"

#include "orgwindow/batchthread.h"
#include "platform/exceptions.h"

#include <QCoreApplication>
#include <QSignalSpy>
#include <QTest>
#include <QThread>

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <vector>

using namespace lumbrel;

namespace {

bool OnWindowThread() {
    return QThread::currentThread() == QCoreApplication::instance()->thread();
}

TEST(BatchThread, ReportsRunInOrderOnTheWindowsThread) {
    TBatchThread thread;
    std::vector<int> order;
    bool allOnWindowThread = true;
    bool answered = false, ended = false;
    thread.Start([&] {
        for (int i = 0; i < 3; ++i)
            thread.Post([&, i] {
                order.push_back(i);
                allOnWindowThread = allOnWindowThread && OnWindowThread();
            });
        answered = thread.Call([&] { order.push_back(3); });
        thread.Post([&] {
            thread.Join();
            ended = true;
        });
    });
    ASSERT_SOON(ended, 5000);
    EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3}));
    EXPECT_TRUE(allOnWindowThread);
    EXPECT_TRUE(answered);
}

TEST(BatchThread, CallRaisesOnTheBatchsThreadWhatTheWindowRaised) {
    TBatchThread thread;
    std::string caught;
    bool ended = false;
    thread.Start([&] {
        try {
            thread.Call([] { throw EInOutError("cannot show it"); });
        } catch (const EInOutError& e) {
            caught = e.what();
        }
        thread.Post([&] { ended = true; });
    });
    ASSERT_SOON(ended, 5000);
    thread.Join();
    EXPECT_EQ(caught, "cannot show it");
}

// The window's thread never returns to its event loop here: the call stays
// unanswered until Stop releases it, and then never runs.
TEST(BatchThread, StopReleasesAnUnansweredCallAndDropsReports) {
    bool ran = false;
    std::atomic<bool> answered = true;
    {
        TBatchThread thread;
        std::atomic<bool> calling = false;
        thread.Start([&] {
            calling = true;
            answered = thread.Call([&] { ran = true; });
            thread.Post([&] { ran = true; });
        });
        while (!calling)
            QThread::msleep(1);
        thread.Stop();
        QCoreApplication::processEvents();
    }
    EXPECT_FALSE(answered);
    EXPECT_FALSE(ran);
}

} // namespace

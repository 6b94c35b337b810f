// What the window test programs share: the application object set up once per
// program, a message presenter that answers at once, and a temp folder that
// is the current directory while a test runs.
#pragma once

#include "support/test_support.h"
#include "uicommon/messages.h"

#include <QStringList>
#include <QTest>

#include <functional>
#include <ostream>
#include <string>

class QWidget;

namespace lumbrel::test {

// Answers every message box at once and remembers what it said.
class TRecordingPresenter : public IMessagePresenter {
public:
    void ShowMessage(const QString& text) override { Messages << text; }
    void ShowError(const QString& text) override { Errors << text; }
    // Answers "Reintentar" while Retries is above zero, counting down.
    bool AskRetry(const QString& text, const QString&) override {
        Questions << text;
        if (Answer) return Answer();
        if (Retries <= 0) return false;
        --Retries;
        return true;
    }
    // Answers with the button captioned as the first of Answers (taken off
    // the list), or escape when the list is empty.
    int Ask(const QString& text, const QStringList& buttons, int escape) override {
        if (Asking) Asking();
        Asked << text;
        AskedButtons << buttons.join(QLatin1Char('/'));
        if (Answers.isEmpty()) return escape;
        const auto i = buttons.indexOf(Answers.takeFirst());
        return i < 0 ? escape : static_cast<int>(i);
    }
    QStringList Questions;
    int Retries = 0;
    QStringList Asked, AskedButtons, Answers;
    // Called at every Ask, before it answers.
    std::function<void()> Asking;
    // When set, gives the answer instead of Retries.
    std::function<bool()> Answer;
    QStringList Messages;
    QStringList Errors;
};

TRecordingPresenter& Presenter();

// Registers the Qt environment of a test program: offscreen, a per-user
// settings folder of its own, the application named by setUpApplication, and
// Presenter() answering the message boxes. Call once, at static init.
bool RegisterQtEnvironment(const char* programName, void (*setUpApplication)());

// A temp folder that is also the current directory (the table file's name
// resolves against it), with the settings file Lumbrel.ini in it. Each test
// starts with a presenter that has heard nothing.
class TWindowTestFolder {
public:
    TWindowTestFolder();
    ~TWindowTestFolder();
    TWindowTestFolder(const TWindowTestFolder&) = delete;
    TWindowTestFolder& operator=(const TWindowTestFolder&) = delete;

    std::string Path() const { return dir_.Path().string(); }
    std::string Ini() const { return dir_ / "Lumbrel.ini"; }
    std::string Table() const { return dir_ / "Cams.zzz"; }
    std::string operator/(const std::string& name) const { return dir_ / name; }

private:
    TempDir dir_;
    std::string oldDir_;
};

// Shows the window and waits until it is active.
void ShowActive(QWidget* window);

} // namespace lumbrel::test

// Readable QStrings in test failures.
inline void PrintTo(const QString& s, std::ostream* os) {
    *os << '"' << s.toStdString() << '"';
}

// Waits, the window's events running, until the condition holds or the time
// is up, then asserts it. Qt's QTRY_* macros report to Qt's own test log,
// which no gtest reads: a wait that failed with them would pass.
#define ASSERT_SOON(condition, milliseconds)                                                       \
    ASSERT_TRUE(QTest::qWaitFor([&]() -> bool { return (condition); }, milliseconds))              \
        << #condition << ": still false after " << (milliseconds) << " ms"
#define ASSERT_SOON_EQ(actual, expected, milliseconds)                                             \
    do {                                                                                           \
        static_cast<void>(QTest::qWaitFor([&] { return (actual) == (expected); }, milliseconds));  \
        ASSERT_EQ(actual, expected) << "still different after " << (milliseconds) << " ms";        \
    } while (false)

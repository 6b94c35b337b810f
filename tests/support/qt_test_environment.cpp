/*
 * Runs a window test program around one application object and one shared message presenter.
 * Registration hands googletest an environment, which builds the application before the tests run
 * and destroys it after them. In between, each window test folder makes its own directory current
 * and clears the presenter, so no recorded message or queued answer carries over.
 */
#include "support/qt_test_environment.h"

#include "uicommon/application.h"

#include <QTest>
#include <QWidget>

#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include <unistd.h>

namespace lumbrel::test {

namespace {
class TQtEnvironment : public ::testing::Environment {
public:
    TQtEnvironment(const char* programName, void (*setUpApplication)())
        : setUpApplication_(setUpApplication) {
        // name_ starts zeroed and its last byte is not written, so a name over 31 characters is
        // cut but still terminated.
        std::strncpy(name_, programName, sizeof name_ - 1);
    }
    void SetUp() override {
        if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
        // A window whose own folder cannot take the settings falls back to the
        // per-user file: never the real one of whoever runs the tests.
        configHome_ = std::make_unique<TempDir>();
        qputenv("XDG_CONFIG_HOME", QByteArray::fromStdString(configHome_->Path().string()));
        // Qt goes on using argc and argv after construction, so both are members that outlive the
        // application.
        app_ = std::make_unique<TLumbrelApplication>(argc_, argv_);
        setUpApplication_();
        SetMessagePresenter(&Presenter());
    }
    void TearDown() override {
        SetMessagePresenter(nullptr);
        app_.reset();
    }

private:
    void (*setUpApplication_)();
    int argc_ = 1;
    char name_[32] = {};
    char* argv_[2] = {name_, nullptr};
    std::unique_ptr<TLumbrelApplication> app_;
    std::unique_ptr<TempDir> configHome_;
};
} // namespace

bool RegisterQtEnvironment(const char* programName, void (*setUpApplication)()) {
    ::testing::AddGlobalTestEnvironment(new TQtEnvironment(programName, setUpApplication));
    // Returning a value lets a static variable's initializer make the call.
    return true;
}

TRecordingPresenter& Presenter() {
    static TRecordingPresenter presenter;
    return presenter;
}

TWindowTestFolder::TWindowTestFolder() {
    char buffer[4096];
    // oldDir_ stays empty when getcwd fails, and the destructor then does not change back.
    if (getcwd(buffer, sizeof buffer)) oldDir_ = buffer;
    if (chdir(dir_.Path().c_str()) != 0) ADD_FAILURE() << "cannot enter " << dir_.Path();
    Presenter().Messages.clear();
    Presenter().Errors.clear();
    Presenter().Questions.clear();
    Presenter().Retries = 0;
    Presenter().Answer = nullptr;
    Presenter().Asked.clear();
    Presenter().AskedButtons.clear();
    Presenter().Answers.clear();
    Presenter().Asking = nullptr;
}

// This body runs before dir_ is destroyed, so the process steps out before TempDir removes the
// folder.
TWindowTestFolder::~TWindowTestFolder() {
    if (!oldDir_.empty() && chdir(oldDir_.c_str()) != 0) ADD_FAILURE() << "cannot go back";
}

void ShowActive(QWidget* window) {
    window->show();
    window->activateWindow();
    EXPECT_TRUE(QTest::qWaitForWindowActive(window));
}

} // namespace lumbrel::test

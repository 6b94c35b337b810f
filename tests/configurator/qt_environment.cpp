#include "qt_environment.h"

#include "uicommon/application.h"

#include <QTest>

#include <gtest/gtest.h>

#include <unistd.h>

namespace lumbrel::test {

namespace {
class TQtEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
        // A window whose own folder cannot take the settings falls back to the
        // per-user file: never the real one of whoever runs the tests.
        configHome_ = std::make_unique<TempDir>();
        qputenv("XDG_CONFIG_HOME", QByteArray::fromStdString(configHome_->Path().string()));
        app_ = std::make_unique<TLumbrelApplication>(argc_, argv_);
        SetUpConfiguratorApplication();
        SetMessagePresenter(&Presenter());
    }
    void TearDown() override {
        SetMessagePresenter(nullptr);
        app_.reset();
    }

private:
    int argc_ = 1;
    char name_[32] = "configurator_tests";
    char* argv_[2] = {name_, nullptr};
    std::unique_ptr<TLumbrelApplication> app_;
    std::unique_ptr<TempDir> configHome_;
};

[[maybe_unused]] ::testing::Environment* const environment =
    ::testing::AddGlobalTestEnvironment(new TQtEnvironment);
} // namespace

TRecordingPresenter& Presenter() {
    static TRecordingPresenter presenter;
    return presenter;
}

TConfiguratorFolder::TConfiguratorFolder() {
    char buffer[4096];
    if (getcwd(buffer, sizeof buffer)) oldDir_ = buffer;
    if (chdir(dir_.Path().c_str()) != 0) ADD_FAILURE() << "cannot enter " << dir_.Path();
    Presenter().Messages.clear();
    Presenter().Errors.clear();
    Presenter().Questions.clear();
    Presenter().Retries = 0;
    Presenter().Answer = nullptr;
}

TConfiguratorFolder::~TConfiguratorFolder() {
    if (!oldDir_.empty() && chdir(oldDir_.c_str()) != 0) ADD_FAILURE() << "cannot go back";
}

std::unique_ptr<TfNomArxiu> TConfiguratorFolder::OpenWindow(const std::string& iniPath) const {
    auto window = std::make_unique<TfNomArxiu>(iniPath.empty() ? Ini() : iniPath);
    window->show();
    window->activateWindow();
    EXPECT_TRUE(QTest::qWaitForWindowActive(window.get()));
    return window;
}

} // namespace lumbrel::test

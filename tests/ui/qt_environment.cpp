/*
 * Prepares the process and the disk for the window tests. A googletest environment builds one
 * application object for the whole run and sends message boxes to a shared recorder. Each test
 * then creates a folder object, which becomes the current directory and empties that recorder, and
 * opens its window over it. The window must be destroyed before the folder object, whose chooser
 * it may point to.
 */
#include "qt_environment.h"

#include "uicommon/application.h"

#include <QListWidget>
#include <QTest>

#include <gtest/gtest.h>

#include <filesystem>

#include <unistd.h>

namespace lumbrel::test {

namespace {
class TQtEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        // Set before the application exists, because Qt chooses its platform while constructing
        // it. A value given from outside is kept.
        if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
        // A window whose own folder cannot take the settings falls back to the
        // per-user file: never the real one of whoever runs the tests.
        configHome_ = std::make_unique<TempDir>();
        qputenv("XDG_CONFIG_HOME", QByteArray::fromStdString(configHome_->Path().string()));
        app_ = std::make_unique<TLumbrelApplication>(argc_, argv_);
        SetUpOrganizerApplication();
        SetMessagePresenter(&Presenter());
    }
    void TearDown() override {
        // The presenter goes back to real boxes before the application object is destroyed.
        SetMessagePresenter(nullptr);
        app_.reset();
    }

private:
    // QApplication keeps references to argc and argv, so they must outlive it; being declared
    // before app_, they are destroyed after it.
    int argc_ = 1;
    char name_[32] = "ui_tests";
    char* argv_[2] = {name_, nullptr};
    std::unique_ptr<TLumbrelApplication> app_;
    std::unique_ptr<TempDir> configHome_;
};

// The initializer registers the environment before the tests run. Googletest takes ownership, so
// nothing here deletes it.
[[maybe_unused]] ::testing::Environment* const environment =
    ::testing::AddGlobalTestEnvironment(new TQtEnvironment);
} // namespace

TRecordingPresenter& Presenter() {
    static TRecordingPresenter presenter;
    return presenter;
}

TOrganizerFolder::TOrganizerFolder() {
    char buffer[4096];
    // If this fails, oldDir_ stays empty and the destructor does not try to go back.
    if (getcwd(buffer, sizeof buffer)) oldDir_ = buffer;
    if (chdir(dir_.Path().c_str()) != 0) ADD_FAILURE() << "cannot enter " << dir_.Path();
    std::filesystem::create_directory(Origen());
    std::filesystem::create_directory(Destino());
    Presenter().Messages.clear();
    Presenter().Errors.clear();
    Presenter().Questions.clear();
    Presenter().Retries = 0;
    Presenter().Answer = nullptr;
}

TOrganizerFolder::~TOrganizerFolder() {
    // The body runs before dir_ is destroyed, so the process has left the folder by then.
    if (!oldDir_.empty() && chdir(oldDir_.c_str()) != 0) ADD_FAILURE() << "cannot go back";
}

void TOrganizerFolder::WriteSettings(const std::string& extra) const {
    WriteFileBytes(Ini(), "[opcions]\nCarpetaOrigen=" + Origen() + "\nCarpetaDesti=" + Destino() +
                              "\n" + extra);
}

void TOrganizerFolder::CopySamples(const std::string& folder,
                                   const std::vector<std::string>& names) const {
    for (const std::string& name : names)
        std::filesystem::copy_file(DataFile("samples/" + name), folder + "/" + name);
}

std::unique_ptr<TfOrgPhoto> TOrganizerFolder::OpenWindow(TOrgPhotoOptions options) {
    // Only options the test left unset are filled in.
    if (options.ExecutablePath.empty()) options.ExecutablePath = Exe();
    if (!options.FolderChooser) options.FolderChooser = &Chooser;
    auto window = std::make_unique<TfOrgPhoto>(std::move(options));
    window->show();
    window->activateWindow();
    EXPECT_TRUE(QTest::qWaitForWindowActive(window.get()));
    return window;
}

QStringList Items(const QListWidget* list) {
    QStringList items;
    for (int i = 0; i < list->count(); ++i)
        items << list->item(i)->text();
    return items;
}

} // namespace lumbrel::test

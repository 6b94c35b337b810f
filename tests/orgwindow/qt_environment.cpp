/*
 * Prepares the Qt application for the organizer window tests and gives them their shared steps.
 * The two constants at the top exist for what their initializers do before main; a
 * LUMBREL_THUMBNAILER already in the environment is kept. A test writes settings and source files,
 * then opens the window over them, and RunBatch triggers the batch and waits in the event loop for
 * its end.
 */
#include "qt_environment.h"

#include "uicommon/messages.h"

#include <QAction>
#include <QListWidget>
#include <QSignalSpy>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>

namespace lumbrel::test {

namespace {
[[maybe_unused]] const bool registered =
    RegisterQtEnvironment("orgwindow_tests", SetUpOrganizerApplication);
// The windows' HEIF and movie thumbnails come from this build's helper; set
// before main, while one thread runs.
[[maybe_unused]] const bool helperSet =
    setenv("LUMBREL_THUMBNAILER", LUMBREL_THUMBNAILER, 0) == 0; // NOLINT(concurrency-mt-unsafe)
} // namespace

TOrganizerFolder::TOrganizerFolder() {
    // create_directory makes one level only, so the base class must already have made the folder
    // around these.
    std::filesystem::create_directory(Origen());
    std::filesystem::create_directory(Destino());
}

void TOrganizerFolder::WriteSettings(const std::string& extra) const {
    WriteFileBytes(Ini(), "[opcions]\nCarpetaOrigen=" + Origen() + "\nCarpetaDesti=" + Destino() +
                              "\n" + extra);
}

void TOrganizerFolder::CopySamples(const std::string& folder,
                                   const std::vector<std::string>& names) const {
    for (const std::string& name : names)
        std::filesystem::copy_file(DataFile("samples/" + name),
                                   std::filesystem::path(folder) / name);
}

std::unique_ptr<TfOrgPhoto> TOrganizerFolder::OpenWindow(TOrgPhotoOptions options) {
    // Only what the test left unset is filled in. The window gets a pointer to Chooser, so this
    // folder must outlive it.
    if (options.ExecutablePath.empty()) options.ExecutablePath = Exe();
    if (!options.FolderChooser) options.FolderChooser = &Chooser;
    // Each list is cut from its caption to the next blank line. The search starts at + 2 to step
    // over the caption's own two line breaks; for the last list it finds nothing, and the huge
    // count makes erase cut to the end.
    if (!ReportWindow && !options.ShowReport)
        options.ShowReport = [](std::string text) {
            // Without the lists of copies, which the report window's tests read.
            for (const char* caption :
                 {"\n\nCopiados en el destino:", "\n\nCopiados en la carpeta de copia:",
                  "\n\nSe copiarían en el destino:", "\n\nSe copiarían en la carpeta de copia:"})
                if (const size_t at = text.find(caption); at != std::string::npos)
                    text.erase(at, text.find("\n\n", at + 2) - at);
            MessagePresenter().ShowMessage(QString::fromStdString(text));
        };
    auto window = std::make_unique<TfOrgPhoto>(std::move(options));
    ShowActive(window.get());
    return window;
}

QStringList Items(const QListWidget* list) {
    QStringList items;
    for (int i = 0; i < list->count(); ++i)
        items << list->item(i)->text();
    return items;
}

void WaitForBatch(TfOrgPhoto& window) {
    if (!window.BatchRunning()) return;
    QSignalSpy finished(&window, &TfOrgPhoto::BatchFinished);
    // The end comes through the event loop, so it cannot have passed yet.
    EXPECT_TRUE(finished.wait(120000)) << "the batch did not end";
    EXPECT_FALSE(window.BatchRunning());
}

void RunBatch(TfOrgPhoto& window) {
    window.Miro->trigger();
    WaitForBatch(window);
}

} // namespace lumbrel::test

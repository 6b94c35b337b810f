#include "qt_environment.h"

#include <QListWidget>

#include <filesystem>

namespace lumbrel::test {

namespace {
[[maybe_unused]] const bool registered =
    RegisterQtEnvironment("orgwindow_tests", SetUpOrganizerApplication);
} // namespace

TOrganizerFolder::TOrganizerFolder() {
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
        std::filesystem::copy_file(DataFile("samples/" + name), folder + "/" + name);
}

std::unique_ptr<TfOrgPhoto> TOrganizerFolder::OpenWindow(TOrgPhotoOptions options) {
    if (options.ExecutablePath.empty()) options.ExecutablePath = Exe();
    if (!options.FolderChooser) options.FolderChooser = &Chooser;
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

} // namespace lumbrel::test

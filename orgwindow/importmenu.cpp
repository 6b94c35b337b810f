#include "orgwindow/importmenu.h"

#include <QAction>
#include <QSignalBlocker>

#include <exception>
#include <utility>

namespace lumbrel {

namespace {
QString FromUtf8(const char* text) {
    return QString::fromUtf8(text);
}
} // namespace

TImportMenu::TImportMenu(std::string iniPath, std::function<void()> changed,
                         std::function<void(const std::function<void()>&)> report, QWidget* parent)
    : QMenu(FromUtf8(importmenu::kTitle), parent), iniPath_(std::move(iniPath)),
      changed_(std::move(changed)), report_(std::move(report)) {
    using namespace importbox;
    Subcarpetas = AddOption(kSubcarpetas, &TImportOptions::Recursive);
    Acompanantes = AddOption(kAcompanantes, &TImportOptions::Companions);
    OmitirImportadas = AddOption(kOmitirImportadas, &TImportOptions::SkipImported);
    TodosLosArchivos = AddOption(kTodosArchivos, &TImportOptions::AllFiles);
    ArchivoXmp = AddOption(kArchivoXmp, &TImportOptions::Sidecars);
    // The file may have changed in the configurator since the last look.
    connect(this, &QMenu::aboutToShow, this, [this] { report_([this] { Reread(); }); });
    report_([this] { Reread(); });
}

QAction* TImportMenu::AddOption(const TImportBox& box, bool TImportOptions::*option) {
    QAction* action = addAction(FromUtf8(box.Caption));
    action->setObjectName(FromUtf8(box.Name));
    action->setStatusTip(FromUtf8(box.Hint));
    action->setCheckable(true);
    connect(action, &QAction::toggled, this,
            [this, option](bool on) { report_([&] { Toggled(option, on); }); });
    return action;
}

void TImportMenu::Reread() {
    const TImportOptions o = ReadImportOptions(iniPath_);
    const std::pair<QAction*, bool> ticks[] = {{Subcarpetas, o.Recursive},
                                               {Acompanantes, o.Companions},
                                               {OmitirImportadas, o.SkipImported},
                                               {TodosLosArchivos, o.AllFiles},
                                               {ArchivoXmp, o.Sidecars}};
    for (const auto& [action, on] : ticks) {
        const QSignalBlocker quiet(action);
        action->setChecked(on);
    }
}

void TImportMenu::Toggled(bool TImportOptions::*option, bool on) {
    // Read afresh: the other options stay as the file holds them.
    TImportOptions o = ReadImportOptions(iniPath_);
    o.*option = on;
    try {
        WriteImportOptions(iniPath_, o);
    } catch (...) {
        // Not written: the tick says what the file holds.
        Reread();
        throw;
    }
    if (changed_) changed_();
}

} // namespace lumbrel

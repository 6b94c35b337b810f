/*
 * Builds a checkable item for each option row flagged for the menu and keeps its tick in step with
 * the settings file. Opening the menu copies the file's values into the ticks; toggling an item
 * reads the file again, changes that one option, writes it back and then calls changed_. Both
 * paths run inside report_.
 */
#include "orgwindow/importmenu.h"

#include "uicommon/texts.h"

#include <QAction>
#include <QSignalBlocker>

#include <exception>
#include <utility>

namespace lumbrel {

TImportMenu::TImportMenu(std::string iniPath, std::function<void()> changed,
                         std::function<void(const std::function<void()>&)> report, QWidget* parent)
    : QMenu(QText(TText::WindowImportMenu), parent), iniPath_(std::move(iniPath)),
      changed_(std::move(changed)), report_(std::move(report)) {
    // By reference, since items_ keeps the row's address; a copy would leave it dangling.
    for (const TImportOption& row : kImportOptions)
        if (row.InMenu) items_.emplace_back(&row, AddOption(row));
    // These lookups search items_, so they must follow the loop that fills it.
    Subcarpetas = ActionOf(&TImportOptions::Recursive);
    Acompanantes = ActionOf(&TImportOptions::Companions);
    OmitirImportadas = ActionOf(&TImportOptions::SkipImported);
    TodosLosArchivos = ActionOf(&TImportOptions::AllFiles);
    ArchivoXmp = ActionOf(&TImportOptions::Sidecars);
    // The file may have changed in the configurator since the last look.
    connect(this, &QMenu::aboutToShow, this, [this] { report_([this] { Reread(); }); });
    report_([this] { Reread(); });
}

QAction* TImportMenu::AddOption(const TImportOption& row) {
    QAction* action = addAction(QText(row.Caption));
    action->setObjectName(QString::fromLatin1(row.Name));
    action->setStatusTip(QText(row.Hint));
    action->setCheckable(true);
    connect(action, &QAction::toggled, this,
            [this, field = row.Field](bool on) { report_([&] { Toggled(field, on); }); });
    return action;
}

QAction* TImportMenu::ActionOf(bool TImportOptions::*field) const {
    for (const auto& [row, action] : items_)
        if (row->Field == field) return action;
    return nullptr;
}

void TImportMenu::Reread() {
    const TImportOptions o = ReadImportOptions(iniPath_);
    for (const auto& [row, action] : items_) {
        // setChecked emits toggled when the tick changes; unblocked, that would run Toggled and
        // write the file during a mere reread.
        const QSignalBlocker quiet(action);
        action->setChecked(o.*row->Field);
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
        // Passed on so that report_ receives the failure and changed_ is not called.
        throw;
    }
    if (changed_) changed_();
}

} // namespace lumbrel

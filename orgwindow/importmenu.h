// The "Importación" menu of the organizer: the card import options marked
// for it in kImportOptions as checkable items, bound to the same settings
// keys as the configurator's boxes, so a card can be imported without
// opening it.
#pragma once

#include "organizer/importoptions.h"

#include <QMenu>

#include <functional>
#include <string>
#include <utility>
#include <vector>

class QAction;

namespace lumbrel {

class TImportMenu : public QMenu {
public:
    // changed runs after an item was toggled and written (the window relists);
    // it and the writing may raise: report runs what raises.
    TImportMenu(std::string iniPath, std::function<void()> changed,
                std::function<void(const std::function<void()>&)> report,
                QWidget* parent = nullptr);

    QAction* Subcarpetas = nullptr;
    QAction* Acompanantes = nullptr;
    QAction* OmitirImportadas = nullptr;
    QAction* TodosLosArchivos = nullptr;
    QAction* ArchivoXmp = nullptr;

    // The ticks as the settings file holds them now.
    void Reread();

private:
    QAction* AddOption(const TImportOption& row);
    // The item of the option held in field; nullptr when the menu has none.
    QAction* ActionOf(bool TImportOptions::*field) const;
    void Toggled(bool TImportOptions::*option, bool on);

    // The menu's rows of kImportOptions, each with its item.
    std::vector<std::pair<const TImportOption*, QAction*>> items_;

    std::string iniPath_;
    std::function<void()> changed_;
    std::function<void(const std::function<void()>&)> report_;
};

} // namespace lumbrel

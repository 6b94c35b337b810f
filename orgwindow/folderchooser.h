// The folder choosers behind "Carpeta origen" and "Carpeta destino": one
// small interface, so tests can answer them without a display.
#pragma once

#include <QString>

class QWidget;

namespace lumbrel {

class IFolderChooser {
public:
    virtual ~IFolderChooser() = default;
    // Shows a folder chooser starting in startFolder. Returns false when the
    // user cancelled; otherwise chosen holds the folder.
    virtual bool ChooseFolder(const QString& title, const QString& startFolder, bool allowNewFolder,
                              QString& chosen) = 0;
};

// QFileDialog in directory mode over parent.
class TFileDialogFolderChooser : public IFolderChooser {
public:
    explicit TFileDialogFolderChooser(QWidget* parent) : parent_(parent) {}
    bool ChooseFolder(const QString& title, const QString& startFolder, bool allowNewFolder,
                      QString& chosen) override;

private:
    QWidget* parent_;
};

} // namespace lumbrel

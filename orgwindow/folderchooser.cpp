/*
 * Asks for a folder with a modal QFileDialog and writes chosen only after acceptance with a
 * selection, so a cancelled call leaves the caller's string as it was.
 */
#include "orgwindow/folderchooser.h"

#include <QFileDialog>

namespace lumbrel {

bool TFileDialogFolderChooser::ChooseFolder(const QString& title, const QString& startFolder,
                                            bool allowNewFolder, QString& chosen) {
    QFileDialog dialog(parent_, title, startFolder);
    dialog.setFileMode(QFileDialog::Directory);
    dialog.setOption(QFileDialog::ShowDirsOnly);
    // Qt's own dialog, since only it honours ReadOnly (no new-folder button).
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    dialog.setOption(QFileDialog::ReadOnly, !allowNewFolder);
    if (dialog.exec() != QDialog::Accepted) return false;
    const QStringList files = dialog.selectedFiles();
    // Acceptance alone is not enough: first() needs a non-empty list.
    if (files.isEmpty()) return false;
    chosen = files.first();
    return true;
}

} // namespace lumbrel

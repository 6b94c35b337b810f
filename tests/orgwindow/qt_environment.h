// The folder chooser the organizer window tests answer with, and the window
// opened over a temp folder, on the shared Qt test environment.
#pragma once

#include "orgwindow/orgphoto.h"
#include "support/qt_test_environment.h"

#include <memory>
#include <string>
#include <vector>

class QListWidget;

namespace lumbrel::test {

// Answers the folder choosers with Answer (empty: cancel) and remembers how
// they were asked.
class TAnsweringChooser : public IFolderChooser {
public:
    struct TCall {
        QString Title, StartFolder;
        bool AllowNewFolder;
    };
    bool ChooseFolder(const QString& title, const QString& startFolder, bool allowNewFolder,
                      QString& chosen) override {
        Calls.push_back({title, startFolder, allowNewFolder});
        if (Answer.isEmpty()) return false;
        chosen = Answer;
        return true;
    }
    QString Answer;
    std::vector<TCall> Calls;
};

// The window test folder where the window's executable would stand, with
// subfolders origen/ and destino/.
class TOrganizerFolder : public TWindowTestFolder {
public:
    TOrganizerFolder();

    std::string Exe() const { return *this / "Lumbrel"; }
    std::string Origen() const { return *this / "origen"; }
    std::string Destino() const { return *this / "destino"; }

    // A settings file with both folders (and extra lines).
    void WriteSettings(const std::string& extra = {}) const;
    // Copies samples from the test data into folder.
    void CopySamples(const std::string& folder, const std::vector<std::string>& names) const;

    TAnsweringChooser Chooser;
    // False: a batch's report goes to the presenter as a message, where most
    // tests read it (without the lists of copies at its end); true: to the
    // report window.
    bool ReportWindow = false;
    // The window over this folder, shown and active.
    std::unique_ptr<TfOrgPhoto> OpenWindow(TOrgPhotoOptions options = {});
};

QStringList Items(const QListWidget* list);

// Waits until the window has cleaned up after its batch (at once when none runs).
void WaitForBatch(TfOrgPhoto& window);
// "Procesar", then WaitForBatch.
void RunBatch(TfOrgPhoto& window);

} // namespace lumbrel::test

// The application object, the message presenter and the folder chooser the
// organizer window tests share, and a window opened over a temp folder.
#pragma once

#include "organizer/ui/orgphoto.h"
#include "support/test_support.h"
#include "uicommon/messages.h"

#include <QStringList>

#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

namespace lumbrel::test {

// Answers every message box at once and remembers what it said.
class TRecordingPresenter : public IMessagePresenter {
public:
    void ShowMessage(const QString& text) override { Messages << text; }
    void ShowError(const QString& text) override { Errors << text; }
    // Answers "Reintentar" while Retries is above zero, counting down.
    bool AskRetry(const QString& text, const QString&) override {
        Questions << text;
        if (Answer) return Answer();
        if (Retries <= 0) return false;
        --Retries;
        return true;
    }
    QStringList Questions;
    int Retries = 0;
    // When set, gives the answer instead of Retries.
    std::function<bool()> Answer;
    QStringList Messages;
    QStringList Errors;
};

TRecordingPresenter& Presenter();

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

// A temp folder that is also the current directory (the table file's name
// resolves against it), where the window's executable would stand: the
// settings file is Lumbrel.ini in it. Subfolders origen/ and destino/.
class TOrganizerFolder {
public:
    TOrganizerFolder();
    ~TOrganizerFolder();
    TOrganizerFolder(const TOrganizerFolder&) = delete;
    TOrganizerFolder& operator=(const TOrganizerFolder&) = delete;

    std::string Path() const { return dir_.Path().string(); }
    std::string Exe() const { return dir_ / "Lumbrel"; }
    std::string Ini() const { return dir_ / "Lumbrel.ini"; }
    std::string Table() const { return dir_ / "Cams.zzz"; }
    std::string Origen() const { return dir_ / "origen"; }
    std::string Destino() const { return dir_ / "destino"; }
    std::string operator/(const std::string& name) const { return dir_ / name; }

    // A settings file with both folders (and extra lines).
    void WriteSettings(const std::string& extra = {}) const;
    // Copies samples from the test data into folder.
    void CopySamples(const std::string& folder, const std::vector<std::string>& names) const;

    TAnsweringChooser Chooser;
    // The window over this folder, shown and active.
    std::unique_ptr<TfOrgPhoto> OpenWindow(TOrgPhotoOptions options = {});

private:
    TempDir dir_;
    std::string oldDir_;
};

QStringList Items(const QListWidget* list);

} // namespace lumbrel::test

// Readable QStrings in test failures.
inline void PrintTo(const QString& s, std::ostream* os) {
    *os << '"' << s.toStdString() << '"';
}

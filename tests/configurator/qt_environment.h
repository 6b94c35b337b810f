// The application object and the message presenter the configurator tests
// share, and a window opened over a temp folder.
#pragma once

#include "configurator/nomarxiu.h"
#include "support/test_support.h"
#include "uicommon/messages.h"

#include <QStringList>

#include <functional>
#include <memory>
#include <ostream>
#include <string>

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

// A temp folder that is also the current directory (the table file's name
// resolves against it), with the settings file Lumbrel.ini in it.
class TConfiguratorFolder {
public:
    TConfiguratorFolder();
    ~TConfiguratorFolder();
    TConfiguratorFolder(const TConfiguratorFolder&) = delete;
    TConfiguratorFolder& operator=(const TConfiguratorFolder&) = delete;

    std::string Ini() const { return dir_ / "Lumbrel.ini"; }
    std::string Table() const { return dir_ / "Cams.zzz"; }
    std::string operator/(const std::string& name) const { return dir_ / name; }
    // The window over this folder's settings, shown and active.
    std::unique_ptr<TfNomArxiu> OpenWindow(const std::string& iniPath = {}) const;

private:
    TempDir dir_;
    std::string oldDir_;
};

} // namespace lumbrel::test

// Readable QStrings in test failures.
inline void PrintTo(const QString& s, std::ostream* os) {
    *os << '"' << s.toStdString() << '"';
}

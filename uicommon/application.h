// The application object of a window program and its error report: a failure
// that escapes an event handler ends that handler only; its message is shown
// in a message box and the program goes on.
#pragma once

#include <QApplication>

#include <exception>
#include <utility>

namespace lumbrel {

class TLumbrelApplication : public QApplication {
    Q_OBJECT
public:
    // Also loads Qt's Spanish texts (qtbase_es), so that dialogs and standard
    // buttons speak the windows' language; without them Qt's English stays.
    TLumbrelApplication(int& argc, char** argv);
    // Anything that escapes an event's delivery goes to ReportException.
    bool notify(QObject* receiver, QEvent* event) override;
};

// Control characters (C0, DEL, C1) as \xNN: a file name in a message cannot
// break its lines or hide its end.
QString ShowControlCharacters(const QString& text);

// The error report: shows the failure's message through the message presenter.
void ReportException(std::exception_ptr error) noexcept;

// Runs one event handler. Qt's signal and event machinery must not be unwound
// by an exception, so handlers run through here and a failure goes to the
// error report. Returns false when the handler failed.
template <class F> bool RunHandler(F&& handler) noexcept {
    try {
        std::forward<F>(handler)();
        return true;
    } catch (...) {
        ReportException(std::current_exception());
        return false;
    }
}

} // namespace lumbrel

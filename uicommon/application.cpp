/*
 * Keeps exceptions from unwinding through Qt's event delivery: notify catches what a receiver
 * throws, and ReportException turns it into text and shows it through the current presenter.
 */
#include "uicommon/application.h"

#include "organizer/usertexts.h"
#include "uicommon/messages.h"
#include "uicommon/texts.h"

#include <QLibraryInfo>
#include <QTranslator>

#include <utility>

namespace lumbrel {

TLumbrelApplication::TLumbrelApplication(int& argc, char** argv) : QApplication(argc, argv) {
    auto* qtTexts = new QTranslator(this);
    // Installed only once loaded; the application owns the translator either way.
    if (qtTexts->load(QStringLiteral("qtbase_es"),
                      QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
        installTranslator(qtTexts);
}

bool TLumbrelApplication::notify(QObject* receiver, QEvent* event) {
    try {
        return QApplication::notify(receiver, event);
    } catch (...) {
        ReportException(std::current_exception());
        return false;
    }
}

// Line feeds and tabs count as control characters too: a tab becomes \x09, the zero coming from
// the padding, so an exception's text is reported as a single line.
QString ShowControlCharacters(const QString& text) {
    QString shown;
    shown.reserve(text.size());
    for (const QChar c : text) {
        if (c.unicode() < 0x20 || (c.unicode() >= 0x7F && c.unicode() <= 0x9F))
            shown += QStringLiteral("\\x") +
                     QString::number(c.unicode(), 16).toUpper().rightJustified(2, QLatin1Char('0'));
        else
            shown += c;
    }
    return shown;
}

void ReportException(std::exception_ptr error) noexcept {
    QString text;
    try {
        std::rethrow_exception(std::move(error));
    } catch (const std::exception& e) {
        text = ShowControlCharacters(QString::fromStdString(UserText(e)));
    } catch (...) {
        text = QText(TText::UnknownError);
    }
    // An exception leaving a noexcept function would end the program, so a presenter that throws
    // is silenced here.
    try {
        MessagePresenter().ShowError(text);
    } catch (...) {
        // Nothing is left to report a failing report with.
    }
}

} // namespace lumbrel

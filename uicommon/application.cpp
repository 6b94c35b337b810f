#include "uicommon/application.h"

#include "uicommon/messages.h"

#include <QLibraryInfo>
#include <QTranslator>

namespace lumbrel {

TLumbrelApplication::TLumbrelApplication(int& argc, char** argv) : QApplication(argc, argv) {
    auto* qtTexts = new QTranslator(this);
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

void ReportException(std::exception_ptr error) noexcept {
    QString text;
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        text = QString::fromUtf8(e.what());
    } catch (...) {
        text = QStringLiteral("Unknown error");
    }
    try {
        MessagePresenter().ShowError(text);
    } catch (...) {
        // Nothing is left to report a failing report with.
    }
}

} // namespace lumbrel

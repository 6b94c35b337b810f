#include "uicommon/windowhelpers.h"

#include "uicommon/messages.h"

#include <QApplication>

#include <exception>

namespace lumbrel {

QAction* NewAction(QObject* owner, const TActionText& text) {
    auto* action = new QAction(ToQString(text.Caption), owner);
    action->setObjectName(QString::fromLatin1(text.Name));
    SetHint(action, text.Hint);
    return action;
}

void CloseRetryingTableSave(const std::function<void()>& close,
                            const std::function<void()>& giveUp) {
    for (;;) {
        try {
            close();
            return;
        } catch (const std::exception& e) {
            if (MessagePresenter().AskRetry(
                    ToQString(e.what()) + ToQString("\n\nNo se pudo guardar la tabla de cámaras."),
                    ToQString(messages::kCloseWithoutSaving)))
                continue;
        }
        giveUp();
        return;
    }
}

void TBusyCursor::Begin() {
    if (count_++ == 0) QApplication::setOverrideCursor(Qt::WaitCursor);
}

void TBusyCursor::End() {
    if (count_ == 0) return;
    if (--count_ == 0) QApplication::restoreOverrideCursor();
}

} // namespace lumbrel

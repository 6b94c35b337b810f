#include "uicommon/messages.h"

#include <QApplication>
#include <QMessageBox>
#include <QPushButton>

namespace lumbrel {

namespace {
void ShowBox(QMessageBox::Icon icon, const QString& text) {
    QMessageBox box(icon, QGuiApplication::applicationDisplayName(), text, QMessageBox::Ok,
                    QApplication::activeWindow());
    // Messages carry file names and metadata: never let them be read as markup.
    box.setTextFormat(Qt::PlainText);
    box.exec();
}

IMessagePresenter* presenter = nullptr;
} // namespace

void TMessageBoxPresenter::ShowMessage(const QString& text) {
    ShowBox(QMessageBox::NoIcon, text);
}

void TMessageBoxPresenter::ShowError(const QString& text) {
    ShowBox(QMessageBox::Critical, text);
}

bool TMessageBoxPresenter::AskRetry(const QString& text, const QString& giveUp) {
    QMessageBox box(QMessageBox::Warning, QGuiApplication::applicationDisplayName(), text,
                    QMessageBox::NoButton, QApplication::activeWindow());
    box.setTextFormat(Qt::PlainText);
    QPushButton* retry =
        box.addButton(QString::fromUtf8(messages::kRetry), QMessageBox::AcceptRole);
    box.addButton(giveUp, QMessageBox::DestructiveRole);
    box.setDefaultButton(retry);
    box.exec();
    return box.clickedButton() == retry;
}

IMessagePresenter& MessagePresenter() {
    static TMessageBoxPresenter boxes;
    return presenter ? *presenter : boxes;
}

void SetMessagePresenter(IMessagePresenter* p) {
    presenter = p;
}

} // namespace lumbrel

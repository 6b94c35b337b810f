/*
 * Asks and tells the user things in modal boxes, or lets a replacement do so. Callers go through
 * MessagePresenter, which returns the object set with SetMessagePresenter, or a built-in box
 * presenter while none is set. Each box blocks in exec until it is answered, and the two asking
 * methods then turn the clicked button into their result.
 */
#include "uicommon/messages.h"

#include <QApplication>
#include <QMessageBox>
#include <QPushButton>

#include <algorithm>
#include <vector>

namespace lumbrel {

namespace {
void ShowBox(QMessageBox::Icon icon, const QString& text) {
    QMessageBox box(icon, QGuiApplication::applicationDisplayName(), text, QMessageBox::Ok,
                    QApplication::activeWindow());
    // Messages carry file names and metadata: never let them be read as markup.
    box.setTextFormat(Qt::PlainText);
    box.exec();
}

// Borrowed, so whoever sets it must reset it before destroying the object.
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
    // Any outcome other than the retry button counts as giving up.
    return box.clickedButton() == retry;
}

int TMessageBoxPresenter::Ask(const QString& text, const QStringList& buttons, int escape) {
    QMessageBox box(QMessageBox::Question, QGuiApplication::applicationDisplayName(), text,
                    QMessageBox::NoButton, QApplication::activeWindow());
    box.setTextFormat(Qt::PlainText);
    std::vector<QPushButton*> added;
    for (const QString& caption : buttons)
        added.push_back(box.addButton(caption, QMessageBox::ActionRole));
    if (!added.empty()) box.setDefaultButton(added.front());
    // An index outside the list, such as -1, leaves the choice of escape button to Qt.
    if (escape >= 0 && escape < static_cast<int>(added.size()))
        box.setEscapeButton(added[static_cast<size_t>(escape)]);
    box.exec();
    // The position in added is the answer: with three captions, clicking the second gives 1. For
    // an empty list Qt supplies its own OK button, which is not in added, so the result is escape.
    const auto chosen = std::find(added.begin(), added.end(), box.clickedButton());
    return chosen == added.end() ? escape : static_cast<int>(chosen - added.begin());
}

IMessagePresenter& MessagePresenter() {
    static TMessageBoxPresenter boxes;
    return presenter ? *presenter : boxes;
}

void SetMessagePresenter(IMessagePresenter* p) {
    presenter = p;
}

} // namespace lumbrel

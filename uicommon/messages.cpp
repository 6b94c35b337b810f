/*
 * Shows modal messages and questions and returns the user's answer. Callers reach the boxes
 * through MessagePresenter, which picks the presenter set last or, with none set, the built-in
 * one. Plain messages and errors share ShowBox, which moves long texts into a scrolling dialog;
 * the two questions build their own boxes and don't switch. A call into the built-in boxes returns
 * only when the box is closed.
 */
#include "uicommon/messages.h"

#include "uicommon/texts.h"

#include <QApplication>
#include <QDialog>
#include <QDialogButtonBox>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QVBoxLayout>

#include <algorithm>
#include <vector>

namespace lumbrel {

namespace {
// A message of more lines than this goes into a scrolled text: a box that
// grew past the screen would hide its own button.
constexpr int kBoxLines = 24;

// The dialog lives on the stack and owns the widgets made with new below, so they go when it does;
// exec blocks until then.
void ShowLongText(const QString& text) {
    QDialog dialog(QApplication::activeWindow());
    dialog.setWindowTitle(QGuiApplication::applicationDisplayName());
    auto* layout = new QVBoxLayout(&dialog);
    auto* view = new QPlainTextEdit(&dialog);
    view->setObjectName(QStringLiteral("MessageText"));
    // Plain text: file names and metadata are never read as markup.
    view->setPlainText(text);
    view->setReadOnly(true);
    layout->addWidget(view);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok, &dialog);
    QObject::connect(buttons, &QDialogButtonBox::accepted, &dialog, &QDialog::accept);
    layout->addWidget(buttons);
    // As wide as the lines want and at most two thirds of the screen each way.
    const QRect screen = dialog.screen()->availableGeometry();
    const QFontMetrics metrics(view->font());
    // The longest line sets the width: on a screen 1920 pixels wide, 500 pixels of text give 580,
    // while 1500 are held to 1280. The height doesn't depend on how many lines there are.
    int width = 0;
    for (const QString& line : text.split(QLatin1Char('\n')))
        width = std::max(width, metrics.horizontalAdvance(line));
    dialog.resize(std::min(width + 80, screen.width() * 2 / 3),
                  std::min(metrics.lineSpacing() * kBoxLines + 120, screen.height() * 2 / 3));
    // OK has the focus instead of the text, so the keyboard can close the dialog at once.
    buttons->button(QDialogButtonBox::Ok)->setFocus();
    dialog.exec();
}

void ShowBox(QMessageBox::Icon icon, const QString& text) {
    // Counts breaks, not lines: 23 breaks are 24 lines and stay in the box, 24 breaks go to the
    // scrolled text, which shows no icon.
    if (text.count(QLatin1Char('\n')) >= kBoxLines) {
        ShowLongText(text);
        return;
    }
    QMessageBox box(icon, QGuiApplication::applicationDisplayName(), text, QMessageBox::Ok,
                    QApplication::activeWindow());
    // Messages carry file names and metadata: never let them be read as markup.
    box.setTextFormat(Qt::PlainText);
    box.exec();
}

// Null stands for the built-in boxes. A presenter set here is not owned and must outlive its use.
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
    QPushButton* retry = box.addButton(QText(TText::RetryCaption), QMessageBox::AcceptRole);
    box.addButton(giveUp, QMessageBox::DestructiveRole);
    box.setDefaultButton(retry);
    box.exec();
    // Only a click on the retry button counts as yes; closing the box any other way means giving
    // up.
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
    // An escape outside the list, such as -1, ties no button to the Escape key but is still what
    // the caller gets when no listed button was chosen.
    if (escape >= 0 && escape < static_cast<int>(added.size()))
        box.setEscapeButton(added[static_cast<size_t>(escape)]);
    box.exec();
    // The position in the list is the answer: with three buttons and escape 2, the first gives 0,
    // and the Escape key acts as the third and gives 2.
    const auto chosen = std::find(added.begin(), added.end(), box.clickedButton());
    return chosen == added.end() ? escape : static_cast<int>(chosen - added.begin());
}

// Looked up anew on each call, so a change of presenter takes effect with the next message. The
// built-in one is made on first use and lasts until the program ends.
IMessagePresenter& MessagePresenter() {
    static TMessageBoxPresenter boxes;
    return presenter ? *presenter : boxes;
}

void SetMessagePresenter(IMessagePresenter* p) {
    presenter = p;
}

} // namespace lumbrel

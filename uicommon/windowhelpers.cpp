/*
 * Gives windows their shared pieces: list items that keep a file name's exact bytes behind a
 * printable text, the program's icon and desktop name, actions built from table entries, a close
 * that can be retried, and a counted wait cursor.
 */
#include "uicommon/windowhelpers.h"

#include "organizer/usertexts.h"
#include "platform/format.h"
#include "uicommon/messages.h"
#include "uicommon/texts.h"

#include <QApplication>
#include <QIcon>

#include <exception>

namespace lumbrel {

namespace {
// Where an item keeps the bytes of a name its text cannot hold.
constexpr int kNameBytesRole = Qt::UserRole + 1;
} // namespace

QString ShownName(const std::string& name) {
    return ToQString(PrintableName(name));
}

void SetItemName(QListWidgetItem* item, const std::string& name) {
    const std::string shown = PrintableName(name);
    item->setText(ToQString(shown));
    // The bytes are stored only when the text differs from them. Otherwise the role is cleared: a
    // reused item would still hold its earlier name, and ItemName prefers the stored bytes to the
    // text.
    if (shown != name)
        item->setData(kNameBytesRole, QByteArray(name.data(), static_cast<qsizetype>(name.size())));
    else
        item->setData(kNameBytesRole, QVariant());
}

std::string ItemName(const QListWidgetItem* item) {
    const QVariant bytes = item->data(kNameBytesRole);
    return bytes.isValid() ? bytes.toByteArray().toStdString() : item->text().toStdString();
}

void SetUpDesktopIdentity(const char* desktopId) {
    const QString id = QString::fromLatin1(desktopId);
    QGuiApplication::setDesktopFileName(id);
    // PNG renditions of the installed SVG icon are built in, so the window
    // has its icon without an icon theme or an SVG plugin.
    QIcon icon;
    // Both sizes go into one icon, so Qt can pick the nearer one; the id must match the resource
    // names, as in ":/icons/org.lumbrel.Lumbrel-48.png".
    for (const int size : {48, 128})
        icon.addFile(QStringLiteral(":/icons/%1-%2.png").arg(id).arg(size), QSize(size, size));
    QGuiApplication::setWindowIcon(icon);
}

QAction* NewAction(QObject* owner, const TCatalogueAction& action) {
    auto* made = new QAction(QText(action.Caption), owner);
    made->setObjectName(QString::fromLatin1(action.Name));
    SetHint(made, action.Hint);
    return made;
}

QAction* NewAction(QObject* owner, const TActionText& text) {
    auto* action = new QAction(ToQString(text.Caption), owner);
    action->setObjectName(QString::fromLatin1(text.Name));
    SetHint(action, text.Hint);
    return action;
}

// A retry goes round the loop and calls close again, so close must bear being run after a failure.
// giveUp runs at most once and outside the try, so its own exceptions reach the caller instead of
// asking again.
void CloseRetryingTableSave(const std::function<void()>& close,
                            const std::function<void()>& giveUp) {
    for (;;) {
        try {
            close();
            return;
        } catch (const std::exception& e) {
            if (MessagePresenter().AskRetry(QText(TText::TableNotSaved, {UserText(e)}),
                                            QText(TText::CloseWithoutSavingCaption)))
                continue;
        }
        giveUp();
        return;
    }
}

// Qt stacks override cursors, so only the outermost Begin sets one: Begin, Begin, End, End counts
// 1, 2, 1, 0 and restores at 0.
void TBusyCursor::Begin() {
    if (count_++ == 0) QApplication::setOverrideCursor(Qt::WaitCursor);
}

void TBusyCursor::End() {
    // Without this the count would drop to -1, and the next Begin would show no wait cursor.
    if (count_ == 0) return;
    if (--count_ == 0) QApplication::restoreOverrideCursor();
}

} // namespace lumbrel

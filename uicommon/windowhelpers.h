// Small pieces both windows build their widgets with: text conversion, hints,
// actions from a constant table, and the wait cursor held while busy.
#pragma once

#include "uicommon/texts.h"

#include <QAction>
#include <QListWidgetItem>
#include <QString>

#include <functional>
#include <string>

namespace lumbrel {

// The core's strings are UTF-8, as are the windows' literal texts.
inline QString ToQString(const std::string& text) {
    return QString::fromStdString(text);
}
inline QString ToQString(const char* text) {
    return QString::fromUtf8(text);
}

// A file name as a window shows it: bytes that are not UTF-8 (an old card's
// Latin-1) and control characters as \xNN.
QString ShownName(const std::string& name);
// Shows the name in the item; its bytes are kept apart when the text shown
// is not them, so that ItemName gives back what the folder gave.
void SetItemName(QListWidgetItem* item, const std::string& name);
// The name an item holds, as SetItemName got it (else its text).
std::string ItemName(const QListWidgetItem* item);

// Ties the program's windows to its menu entry: the desktop file name
// (Wayland's app id, a dock's grouping) and the icon every window shows,
// both named by desktopId ("org.lumbrel.Lumbrel").
void SetUpDesktopIdentity(const char* desktopId);

// An action's object name, caption and hint, kept as constexpr data in the
// window's header so tests can find and check the action.
struct TActionText {
    const char* Name;
    const char* Caption;
    const char* Hint; // "short|long", or one text for both; empty: none
};
// The same with its texts from the catalogue (TText::Count: no hint). The
// organizer window's actions move here with their texts.
struct TCatalogueAction {
    const char* Name;
    TText Caption;
    TText Hint = TText::Count;
};

// A hint "short|long": the tooltip gets the short part, the status bar the
// long one; a hint without a bar gives both.
template <class T> void SetHint(T* target, const QString& text) {
    if (text.isEmpty()) return;
    const qsizetype bar = text.indexOf(QLatin1Char('|'));
    target->setToolTip(bar < 0 ? text : text.left(bar));
    target->setStatusTip(bar < 0 ? text : text.mid(bar + 1));
}
template <class T> void SetHint(T* target, const char* hint) {
    SetHint(target, ToQString(hint));
}
template <class T> void SetHint(T* target, TText hint) {
    SetHint(target, QText(hint));
}

// An action named, captioned and hinted from its table entry.
QAction* NewAction(QObject* owner, const TActionText& text);
QAction* NewAction(QObject* owner, const TCatalogueAction& action);

// Closing a window that writes the camera table: runs close until it ends
// without a failure; after a failure it asks whether to try again or leave
// without the table, and then runs giveUp. The window never keeps the user
// in. A failure that is not a std::exception goes to the caller.
void CloseRetryingTableSave(const std::function<void()>& close,
                            const std::function<void()>& giveUp);

// The wait cursor while any work runs; nested Begin/End pairs keep it until
// the outermost ends. An End without a Begin does nothing.
class TBusyCursor {
public:
    void Begin();
    void End();
    int Count() const { return count_; }

private:
    int count_ = 0;
};

} // namespace lumbrel

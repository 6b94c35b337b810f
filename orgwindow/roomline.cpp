/*
 * Compares a folder's free space with the bytes needed and shows both in a label, red when short,
 * or hides it when the free space is unknown.
 */
#include "orgwindow/roomline.h"

#include "organizer/places.h"
#include "organizer/transfertext.h"

#include <QPalette>

#include <cstdint>
#include <exception>

namespace lumbrel {

TRoomLine::TRoomLine(TText caption, QWidget* parent) : QLabel(parent), caption_(Text(caption)) {
    setTextFormat(Qt::PlainText);
    hide();
}

void TRoomLine::Update(const std::string& folder, int64_t neededBytes) {
    // Stands for "not known": it stays when FreeBytesOf raises, and hides the line below.
    int64_t free = INT64_MAX;
    try {
        if (!folder.empty()) free = FreeBytesOf(folder);
    } catch (const std::exception&) {
        // The checks at "Procesar" say why; here nothing is known.
    }
    // Cleared before the early return, so a hidden line never reports Short().
    short_ = false;
    if (folder.empty() || free == INT64_MAX) {
        hide();
        return;
    }
    short_ = RoomWanted(neededBytes) > free;
    setText(QString::fromStdString(RoomText(caption_, free, neededBytes)));
    QPalette colours = palette();
    // The normal colour comes from the parent, as this label's own palette may still be red.
    colours.setColor(QPalette::WindowText,
                     short_ ? QColor(Qt::red)
                            : parentWidget()->palette().color(QPalette::WindowText));
    setPalette(colours);
    show();
}

} // namespace lumbrel

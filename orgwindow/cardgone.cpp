/*
 * Updates the window when a card's mount is gone: withdraws the offer of that card and, if the
 * current source was on it, lists the sources again and tells the user.
 */
#include "organizer/naming.h"
#include "orgwindow/cardwatch.h"
#include "orgwindow/orgphoto.h"
#include "platform/files.h"
#include "uicommon/application.h"
#include "uicommon/messages.h"
#include "uicommon/texts.h"

#include <QListWidget>
#include <QPushButton>

namespace lumbrel {

void TfOrgPhoto::CardGone(const std::string& mountPoint) {
    const auto onIt = [&](const std::string& path) {
        return !path.empty() && (path == mountPoint || IsInsideFolder(path, mountPoint));
    };
    // Comes before the batch test, so the offer goes away even while a batch runs.
    if (onIt(offeredCard_)) {
        offeredCard_.clear();
        TarjetaDetectada->hide();
    }
    // A batch finds out for itself (what it left on the card is its report's).
    if (batchRunning_ || !onIt(SourceFolder()) || Origenes->count() == 0) return;
    ListSourceFiles();
    SelectFirstSource();
    MessagePresenter().ShowMessage(
        QText(TText::WindowCardGone,
              {ShowControlCharacters(ToQString(ExtractFileName(mountPoint))).toStdString()}));
}

} // namespace lumbrel

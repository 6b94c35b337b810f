// The organizer window's progress panel during a batch: bytes, speed and
// time left, and "Pausar"/"Reanudar".
#include "orgwindow/batchthread.h"
#include "orgwindow/orgphoto.h"
#include "uicommon/texts.h"
#include "uicommon/windowhelpers.h"

#include <QLabel>
#include <QPushButton>

namespace lumbrel {

namespace {
double MeterNow() {
    return TBatchMeter::Now();
}
} // namespace

void TfOrgPhoto::Transferred(const TBatchBytes& bytes) {
    batchThread_->Post([this, bytes] {
        // A few texts a second, whatever the pictures' pace.
        if (meter_.Update(bytes, MeterNow()))
            Transferencia->setText(ToQString(meter_.Text(MeterNow())));
    });
}

void TfOrgPhoto::PausarExecute() {
    if (!batchRunning_) return;
    if (pause_.Paused()) {
        pause_.Resume();
        meter_.Resume(MeterNow());
        Pausar->setText(QText(TText::WindowPause));
        Transferencia->setText(ToQString(meter_.Text(MeterNow())));
    } else {
        // The picture being copied is finished first: the batch is held
        // when it asks whether to go on.
        pause_.Pause();
        meter_.Pause(MeterNow());
        Pausar->setText(QText(TText::WindowResume));
        Transferencia->setText(QText(TText::WindowPausedTransfer, {meter_.Text(MeterNow())}));
    }
}

} // namespace lumbrel

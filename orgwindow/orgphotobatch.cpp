// The organizer window's batch: its checks and questions before it starts,
// its thread, what it reports as it goes, and its end.
#include "orgwindow/orgphoto.h"

#include "organizer/cardimport.h"
#include "organizer/places.h"
#include "organizer/settings.h"
#include "organizer/usertexts.h"
#include "orgwindow/batchthread.h"
#include "orgwindow/importmenu.h"
#include "orgwindow/previewimage.h"
#include "orgwindow/selectingincode.h"
#include "platform/files.h"
#include "uicommon/application.h"
#include "uicommon/messages.h"
#include "uicommon/texts.h"
#include "uicommon/windowhelpers.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QProgressBar>
#include <QPushButton>

#include <exception>
#include <string>
#include <vector>

namespace lumbrel {

namespace {

// A report the window can no longer take: it is going, the batch ends here.
class EWindowGone : public std::exception {
public:
    const char* what() const noexcept override { return "The window closed during the batch"; }
};
} // namespace

std::string AlreadyInDestinationText(size_t count) {
    return Text(count == 1 ? TText::WindowAlreadyInDestinationOne
                           : TText::WindowAlreadyInDestinationMany,
                {std::to_string(count)});
}

void TfOrgPhoto::CancelarExecute() {
    if (!batchRunning_) return;
    cancelRequested_ = true;
    // A paused batch stops at once.
    pause_.Wake();
}

void TfOrgPhoto::SetBatchControls(bool running) {
    batchRunning_ = running;
    for (QAction* action : {AbroORigen, AbroDestino, MismoDestino, AbroCopia})
        action->setEnabled(!running);
    Miro->setEnabled(!running && !TickedItems().empty());
    Copia->setEnabled(!running);
    CodigoTrabajo->setEnabled(!running);
    AbroRuta->setEnabled(!running);
    QuitoRuta->setEnabled(!running && track_ != nullptr);
    NuevoAutor->setEnabled(!running);
    ReemplazarAutor->setEnabled(!running);
    IncluirSubcarpetas->setEnabled(!running);
    TarjetaDetectada->setEnabled(!running);
    MarcarTodas->setEnabled(!running);
    DesmarcarTodas->setEnabled(!running);
    GraboAutor->setEnabled(!running && !NuevoAutor->text().isEmpty());
    // The batch took the options when it started; the list stays as it listed.
    if (Importacion) Importacion->setEnabled(!running);
}

void TfOrgPhoto::MiroExecute() {
    if (batchRunning_) return;
    TImportOptions import = ImportOptions();
    if (!CheckPlacesBeforeBatch(import)) return;
    if (!AskAboutImported(import)) return;
    busy_.Begin();
    cancelRequested_ = false;
    stoppedByUser_ = false;
    SetBatchControls(true);
    // The batch changes the destination; the list is checked anew after it.
    CancelImportedCheck();
    try {
        StartBatch(import);
    } catch (...) {
        // No thread to run it: cleaned up at once.
        const std::exception_ptr failure = std::current_exception();
        RunHandler([&] { EndBatch({}, failure, import); });
        emit BatchFinished();
    }
}

TBatchSettings TfOrgPhoto::BatchSettings() const {
    TBatchSettings settings;
    settings.IniPath = iniPath_;
    settings.SourceFolder = SourceFolder();
    settings.TargetFolder = TargetFolder();
    settings.Author = {NuevoAutor->text().toStdString(), ReemplazarAutor->isChecked()};
    settings.Flush = options_.Flush;
    settings.BackupFolder = ExpandFolderText(Copia->text().toStdString());
    settings.Verify = !settings.BackupFolder.empty() && verifyCopies_;
    const TPlanSettings plan = PlanSettings();
    settings.CopyData = plan.Data;
    settings.Track = track_;
    settings.MaxGapSeconds = plan.MaxGapSeconds;
    return settings;
}

bool TfOrgPhoto::CheckPlacesBeforeBatch(const TImportOptions& import) {
    // No destination chosen yet (a first start): asked for now.
    if (TargetFolder().empty()) ChooseDestino();
    if (TargetFolder().empty()) return false;
    // Copies into the very tree that is listed would be listed next time.
    if (import.Recursive && IsSameFolder(SourceFolder(), TargetFolder())) {
        const int answer = MessagePresenter().Ask(
            QText(TText::WindowSameFolderRecursive),
            {QText(TText::WindowChooseOtherDestination), QText(TText::WindowCancel)}, 1);
        if (answer != 0) return false;
        ChooseDestino();
        if (IsSameFolder(SourceFolder(), TargetFolder())) return false;
    }
    TBatchPlaces where;
    where.IniPath = iniPath_;
    where.Source = SourceFolder();
    where.Destination = TargetFolder();
    where.Backup = ExpandFolderText(Copia->text().toStdString());
    where.Recursive = import.Recursive;
    where.Items = TickedItems();
    where.Mask = fileMask_;
    where.Import = import;
    TPlacesCheck check;
    {
        const TBusyScope busy(busyHooks_);
        try {
            check = CheckBatchPlaces(where);
        } catch (const EPlaceRefused& e) {
            // Said once, before anything is written.
            MessagePresenter().ShowMessage(ShowControlCharacters(ToQString(UserText(e))));
            return false;
        }
        MakeBatchFolders(check);
    }
    backupOnSameDisk_ = check.BackupOnSameDisk;
    if (backupOnSameDisk_)
        ShowFeedback(QText(TText::WindowSameDiskWarning, {Text(TText::BackupOnSameDisk)}));
    // Not remembered, the folder is taken as it is next time: the batch goes on.
    try {
        RememberFolderDisks(where);
    } catch (const std::exception&) {
    }
    return true;
}

bool TfOrgPhoto::AskAboutImported(TImportOptions& import) {
    const std::vector<std::string> items = TickedItems();
    if (import.SkipImported || items.empty()) return true;
    std::vector<std::string> imported;
    {
        const TBusyScope busy(busyHooks_);
        imported = FindImportedItems(BatchSettings(), cams_, items, import, fileMask_);
    }
    if (imported.empty()) return true;
    const int answer =
        MessagePresenter().Ask(ToQString(AlreadyInDestinationText(imported.size())),
                               {QText(TText::WindowSkipImported), QText(TText::WindowCopyAgain),
                                QText(TText::WindowCancel)},
                               2);
    if (answer == 0) import.SkipImported = true;
    return answer == 0 || answer == 1;
}

void TfOrgPhoto::StartBatch(const TImportOptions& import) {
    Image1->hide();
    Estat->show();
    previewSource_.clear();
    NombreDestino->clear();
    // The number of pictures is taken once: the lists do not change while
    // the folder commands are disabled.
    // Only the ticked items are copied.
    std::vector<std::string> items = TickedItems(&batchRows_);
    Progres->setMaximum(static_cast<int>(items.size()));
    Progres->setValue(0);
    prog1->clear();
    Transferencia->clear();
    meter_ = {};
    pause_.Resume();
    Pausar->setText(QText(TText::WindowPause));

    // Everything the batch reads of the window is taken here: its thread
    // touches no widget.
    batchThread_->Start([this, settings = BatchSettings(), items = std::move(items), import,
                         mask = fileMask_]() mutable {
        TBatchResult result;
        std::exception_ptr failure;
        TBatch batch(
            std::move(settings), cams_,
            [this](const std::string& path, std::span<const uint8_t> head) {
                if (!batchThread_->Call([this, &path, head] { LoadPicture(path, head); }))
                    throw EWindowGone();
            },
            *this);
        try {
            batch.SetImportOptions(import, mask);
            result = batch.Run(items);
        } catch (...) {
            failure = std::current_exception();
            // The counts so far and, above all, a failed flush are still told.
            result = batch.LastResult();
        }
        // Moved: the window's thread alone holds the error from here on.
        batchThread_->Post(
            [this, result = std::move(result), failure = std::move(failure), import] {
                batchThread_->Join();
                RunHandler([&] { EndBatch(result, failure, import); });
                emit BatchFinished();
            });
    });
}

void TfOrgPhoto::EndBatch(const TBatchResult& result, std::exception_ptr failure,
                          const TImportOptions& import) {
    // The user stopped at this failure, having read it in the question.
    if (failure && stoppedByUser_) failure = nullptr;
    const TBatchEnd end = failure || stoppedByUser_ ? TBatchEnd::beStopped
                          : result.Cancelled        ? TBatchEnd::beCancelled
                                                    : TBatchEnd::beFinished;
    // Every end tells the counts, what was verified and what the source
    // still holds; an error it stopped at is reported after.
    try {
        ShowBatchEnd(result, import, end);
    } catch (...) {
        if (!failure) failure = std::current_exception();
    }
    // The clean-up runs on every path; when the batch itself failed, its
    // error is the one reported.
    std::exception_ptr cleanupFailure;
    try {
        RefreshAfterBatch();
    } catch (...) {
        cleanupFailure = std::current_exception();
    }
    Estat->hide();
    Image1->show();
    SetBatchControls(false);
    busy_.End();
    if (settingsPending_ && !closeAfterBatch_) RunHandler([this] { SettingsChanged(); });
    if (closeAfterBatch_) {
        closeAfterBatch_ = false;
        QMetaObject::invokeMethod(this, &QWidget::close, Qt::QueuedConnection);
    }
    if (failure) std::rethrow_exception(failure);
    if (cleanupFailure) std::rethrow_exception(cleanupFailure);
}

void TfOrgPhoto::ShowBatchEnd(const TBatchResult& result, const TImportOptions& import,
                              TBatchEnd end) {
    // Closing the window says nothing more (but a failed flush): the user is leaving.
    if (closeAfterBatch_) {
        if (!result.FlushFailure.empty())
            MessagePresenter().ShowMessage(ToQString(FlushFailureText(result)));
        return;
    }
    TReportOptions report;
    report.End = end;
    // Card import, or pictures passed over: the counts of every outcome.
    report.EveryOutcome = import != TImportOptions{} || result.Failed > 0 ||
                          result.NotVerified > 0 || end == TBatchEnd::beStopped;
    // A window that stays: every line of every list, scrolled and searched there.
    report.MaxLines = 0;
    report.ListCopies = true;
    report.BackupOnSameDisk = backupOnSameDisk_;
    lastReport_ = BatchReportText(result, report);
    UltimoInforme->setEnabled(true);
    if (options_.ShowReport)
        options_.ShowReport(lastReport_);
    else
        UltimoInformeExecute();
}

void TfOrgPhoto::UltimoInformeExecute() {
    if (lastReport_.empty()) return;
    if (!Informe) Informe = new TReportWindow(this, options_.ChooseReportFile);
    Informe->SetReport(lastReport_);
    Informe->show();
    Informe->raise();
    Informe->activateWindow();
}

void TfOrgPhoto::RefreshAfterBatch() {
    ListSourceFiles();
    QCoreApplication::processEvents();
    ListDestinationFiles();
    SelectFirstSource();
    QCoreApplication::processEvents();
}

void TfOrgPhoto::LoadPicture(const std::string& path, std::span<const uint8_t> head) {
    if (head.empty())
        Image1->LoadFromFile(path, previewOrientation_);
    else
        Image1->CheckHead(path, head, previewOrientation_);
    if (options_.PictureLoaded) options_.PictureLoaded(path);
}

void TfOrgPhoto::SelectItem(int index) {
    batchThread_->Post([this, index] {
        const TSelectingInCode inCode(selectingInCode_);
        // The batch counts the ticked items only.
        if (index >= 0 && static_cast<size_t>(index) < batchRows_.size() &&
            batchRows_[static_cast<size_t>(index)] < Origenes->count())
            SelectRow(Origenes, batchRows_[static_cast<size_t>(index)]);
    });
}

void TfOrgPhoto::Progress(int position, int count) {
    batchThread_->Post([this, position, count] {
        Progres->setMaximum(count);
        Progres->setValue(position);
        prog1->setText(ToQString(ProgressText(position, count)));
    });
}

void TfOrgPhoto::Status(const std::string& text) {
    batchThread_->Post([this, text] { prog1->setText(ToQString(text)); });
}

void TfOrgPhoto::Preview(const std::string& sourcePath, std::span<const uint8_t> head) {
    // A picture that cannot be shown fails in the batch.
    if (!batchThread_->Call([this, &sourcePath, head] { ShowBatchPreview(sourcePath, head); }))
        throw EWindowGone();
}

void TfOrgPhoto::PreviewFile(const std::string& sourcePath, const TMediaInfo& info) {
    if (!batchThread_->Call([this, &sourcePath, &info] { ShowBatchFilePreview(sourcePath, info); }))
        throw EWindowGone();
}

bool TfOrgPhoto::CancelRequested() {
    pause_.Hold(cancelRequested_);
    return cancelRequested_;
}

TFailureDecision TfOrgPhoto::DecideOnFailure(const std::string&, const std::string& message) {
    int answer = 2;
    // A window that is going answers "Detener".
    batchThread_->Call([this, &message, &answer] {
        // The user is asked: the arrow, not the wait cursor, while the box is up.
        QApplication::setOverrideCursor(Qt::ArrowCursor);
        answer = MessagePresenter().Ask(ShowControlCharacters(ToQString(message)),
                                        {QText(TText::WindowSkipPicture),
                                         QText(TText::WindowSkipAll), QText(TText::WindowStop)},
                                        2);
        QApplication::restoreOverrideCursor();
        if (answer != 0 && answer != 1) stoppedByUser_ = true;
    });
    switch (answer) {
    case 0:
        return TFailureDecision::fdSkip;
    case 1:
        return TFailureDecision::fdSkipAll;
    default:
        return TFailureDecision::fdStop;
    }
}

} // namespace lumbrel

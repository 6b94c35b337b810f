// The organizer window's folders and their lists: choosing, listing, the
// ticks of what to copy and the marks of what the destination holds.
#include "orgwindow/orgphoto.h"

#include "organizer/cardimport.h"
#include "organizer/importedcheck.h"
#include "organizer/importoptions.h"
#include "organizer/places.h"
#include "organizer/settings.h"
#include "orgwindow/batchthread.h"
#include "orgwindow/cardwatch.h"
#include "orgwindow/roomline.h"
#include "orgwindow/selectingincode.h"
#include "orgwindow/thumbnailgrid.h"
#include "platform/dirlist.h"
#include "platform/files.h"
#include "platform/format.h"
#include "platform/newfile.h"
#include "uicommon/application.h"
#include "uicommon/texts.h"
#include "uicommon/windowhelpers.h"

#include <QAction>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QScopedValueRollback>
#include <QStackedWidget>
#include <QStatusBar>
#include <QStyle>
#include <QTimer>

#include <algorithm>
#include <string>
#include <vector>

namespace lumbrel {

namespace {
std::string SelectedName(const QListWidget* list) {
    const QListWidgetItem* item = list->currentItem();
    return item && item->isSelected() ? ItemName(item) : std::string();
}

void FillList(QListWidget* list, const std::vector<std::string>& names, bool ticked = false) {
    list->clear();
    QStringList items;
    items.reserve(static_cast<qsizetype>(names.size()));
    // Names shown otherwise than their bytes (not UTF-8, control
    // characters) keep those bytes in their item.
    std::vector<std::pair<int, const std::string*>> escaped;
    for (const std::string& name : names) {
        // A running batch's lock is no picture of the folder.
        if (name == TFolderLock::kFileName) continue;
        const std::string shown = PrintableName(name);
        if (shown != name) escaped.emplace_back(static_cast<int>(items.size()), &name);
        items << ToQString(shown);
    }
    list->addItems(items);
    for (const auto& [row, name] : escaped)
        SetItemName(list->item(row), *name);
    if (!ticked) return;
    // Everything listed is copied unless the user unticks it.
    for (int i = 0; i < list->count(); ++i)
        list->item(i)->setCheckState(Qt::Checked);
}

} // namespace

std::string ToCopyText(size_t ticked, size_t listed) {
    if (listed == 0) return {};
    return Text(ticked == 1 ? TText::WindowToCopyOne : TText::WindowToCopyMany,
                {std::to_string(ticked), std::to_string(listed)});
}

std::string TfOrgPhoto::SourceFolder() const {
    return Origen->text().toStdString();
}

std::string TfOrgPhoto::TargetFolder() const {
    return Desti->text().toStdString();
}

void TfOrgPhoto::ChooseOrigen() {
    AbroORigenBeforeExecute();
    QString chosen;
    if (options_.FolderChooser->ChooseFolder(QText(TText::WindowSourceTitle),
                                             ToQString(abroORigenFolder_), false, chosen))
        AbroORigenAccept(chosen.toStdString());
}

void TfOrgPhoto::ChooseDestino() {
    AbroDestinoBeforeExecute();
    QString chosen;
    const std::string start = abroDestinoFolder_.empty() ? StartFolder() : abroDestinoFolder_;
    if (options_.FolderChooser->ChooseFolder(QText(TText::WindowDestinationTitle), ToQString(start),
                                             true, chosen)) {
        // Chosen anew: taken on whatever disk it is now.
        ForgetFolderDisk(iniPath_, places::kDiscoDesti);
        AbroDestinoAccept(chosen.toStdString());
    }
}

void TfOrgPhoto::ChooseCopia() {
    QString chosen;
    const QString start = Copia->text().isEmpty() ? ToQString(TargetFolder()) : Copia->text();
    if (options_.FolderChooser->ChooseFolder(QText(TText::WindowBackupTitle), start, true,
                                             chosen)) {
        ForgetFolderDisk(iniPath_, places::kDiscoCopia);
        Copia->setText(chosen);
    }
}

void TfOrgPhoto::AbroORigenBeforeExecute() {
    abroORigenFolder_ = SourceFolder();
}

void TfOrgPhoto::AbroDestinoBeforeExecute() {
    abroDestinoFolder_ = TargetFolder();
}

void TfOrgPhoto::AbroORigenAccept(const std::string& folder) {
    const TBusyScope busy(busyHooks_);
    Origen->setText(ToQString(folder));
    ListSourceFiles();
    SelectFirstSource();
}

void TfOrgPhoto::AbroDestinoAccept(const std::string& folder) {
    const TBusyScope busy(busyHooks_);
    Desti->setText(ToQString(folder));
    ListDestinationFiles();
    {
        const TSelectingInCode inCode(selectingInCode_);
        if (Destinos->count() > 0) Destinos->setCurrentRow(0);
    }
    DestinosClick();
}

void TfOrgPhoto::MismoDestinoExecute() {
    abroDestinoFolder_ = SourceFolder();
    AbroDestinoAccept(abroDestinoFolder_);
}

void TfOrgPhoto::ListSourceFiles() {
    const TBusyScope busy(busyHooks_);
    const TSelectingInCode inCode(selectingInCode_);
    // Card import: the folders below when asked; the files left out are counted.
    const TImportOptions import = ImportOptions();
    listedImport_ = import;
    const TSourceListing listing = ListSourcePictures(SourceFolder(), fileMask_, import);
    {
        const QScopedValueRollback filling(fillingSources_, true);
        FillList(Origenes, listing.Items, true);
    }
    UpdateToCopy();
    {
        // The grid's tiles, in the list's order, every camera file's; a
        // picture's companions (its RAW twin) join its tile.
        const std::string folder = IncludeTrailingPathDelimiter(SourceFolder());
        std::vector<std::string> paths;
        std::vector<std::vector<std::string>> companions;
        paths.reserve(static_cast<size_t>(Origenes->count()));
        TCompanionFinder finder(fileMask_, SourceFolder());
        for (int i = 0; i < Origenes->count(); ++i) {
            paths.push_back(folder + ItemName(Origenes->item(i)));
            if (import.Companions && MatchesMask(ExtractFileName(paths.back()), fileMask_)) {
                companions.resize(paths.size());
                companions.back() = finder.Find(paths.back());
            }
        }
        MiniaturasOrigen->SetListing(std::move(paths), companions);
    }
    StartImportedCheck();
    // Nothing listed here, but the folders below hold pictures (a card's
    // root): said, with the offer to list them.
    const bool below =
        listing.Items.empty() && !import.Recursive && HasPicturesBelow(SourceFolder(), fileMask_);
    NoListados->setText(below ? QText(TText::WindowPicturesBelow)
                              : ToQString(NotListedText(listing.NotListed)));
    IncluirSubcarpetas->setProperty("offered", below);
    IncluirSubcarpetas->setVisible(below && statusBar()->currentMessage().isEmpty());
    // The picture still shown may no longer be listed: it names no copy.
    previewSource_.clear();
    NombreDestino->clear();
    // A folder without permission lists nothing, which must not pass for empty.
    CheckFolderReadable(SourceFolder());
}

void TfOrgPhoto::ListDestinationFiles() {
    const TBusyScope busy(busyHooks_);
    const TSelectingInCode inCode(selectingInCode_);
    // No destination yet: nothing to show (an empty text is no folder).
    if (TargetFolder().empty()) {
        Destinos->clear();
        UpdateRoom();
        return;
    }
    // The folders a template made are shown too, the newest first.
    FillList(Destinos, ListDestinationCopies(TargetFolder()));
    UpdateRoom();
}

TImportOptions TfOrgPhoto::ImportOptions() const {
    TImportOptions import = ReadImportOptions(iniPath_);
    if (!recursiveFolder_.empty() && recursiveFolder_ == SourceFolder()) import.Recursive = true;
    return import;
}

void TfOrgPhoto::ImportOptionsChanged() {
    if (batchRunning_) return;
    const TBusyScope busy(busyHooks_);
    ListSourceFiles();
    SelectFirstSource();
}

void TfOrgPhoto::IncluirSubcarpetasExecute() {
    const TBusyScope busy(busyHooks_);
    recursiveFolder_ = SourceFolder();
    ListSourceFiles();
    SelectFirstSource();
}

std::vector<std::string> TfOrgPhoto::TickedItems(std::vector<int>* rows) const {
    std::vector<std::string> items;
    if (rows) rows->clear();
    for (int i = 0; i < Origenes->count(); ++i) {
        const QListWidgetItem* item = Origenes->item(i);
        if (item->checkState() != Qt::Checked) continue;
        items.push_back(ItemName(item));
        if (rows) rows->push_back(i);
    }
    return items;
}

void TfOrgPhoto::UpdateToCopy() {
    size_t ticked = 0;
    for (int i = 0; i < Origenes->count(); ++i)
        if (Origenes->item(i)->checkState() == Qt::Checked) ++ticked;
    ACopiar->setText(ToQString(ToCopyText(ticked, static_cast<size_t>(Origenes->count()))));
    // Nothing ticked: "Procesar" would have nothing to do.
    Miro->setEnabled(ticked > 0 && !batchRunning_);
    UpdateRoom();
}

void TfOrgPhoto::UpdateRoom() {
    TBatchPlaces ticked;
    ticked.Source = SourceFolder();
    ticked.Items = TickedItems();
    ticked.Mask = fileMask_;
    ticked.Import = ImportOptions();
    const int64_t needed = BytesNeeded(ticked);
    EspacioDestino->Update(TargetFolder(), needed);
    EspacioCopia->Update(ExpandFolderText(Copia->text().toStdString()), needed);
}

void TfOrgPhoto::SetAllTicks(bool ticked) {
    {
        const QScopedValueRollback filling(fillingSources_, true);
        for (int i = 0; i < Origenes->count(); ++i)
            Origenes->item(i)->setCheckState(ticked ? Qt::Checked : Qt::Unchecked);
    }
    UpdateToCopy();
}

void TfOrgPhoto::MarcarTodasExecute() {
    SetAllTicks(true);
}

void TfOrgPhoto::DesmarcarTodasExecute() {
    SetAllTicks(false);
}

void TfOrgPhoto::ToggleSelectedTicks() {
    if (batchRunning_) return;
    const QList<QListWidgetItem*> selected = Origenes->selectedItems();
    if (selected.isEmpty()) return;
    const bool allTicked = std::all_of(selected.begin(), selected.end(), [](auto* item) {
        return item->checkState() == Qt::Checked;
    });
    {
        const QScopedValueRollback filling(fillingSources_, true);
        for (QListWidgetItem* item : selected)
            item->setCheckState(allTicked ? Qt::Unchecked : Qt::Checked);
    }
    UpdateToCopy();
}

void TfOrgPhoto::VerMiniaturasExecute(bool thumbnails) {
    VistasOrigen->setCurrentWidget(thumbnails ? static_cast<QWidget*>(MiniaturasOrigen)
                                              : static_cast<QWidget*>(Origenes));
    MiniaturasOrigen->SetActive(thumbnails);
    if (Origenes->currentItem()) {
        const QModelIndex current = Origenes->currentIndex();
        if (thumbnails)
            MiniaturasOrigen->scrollTo(current);
        else
            Origenes->scrollTo(current);
    }
}

void TfOrgPhoto::OfferCard(const TCardVolume& card) {
    offeredCard_ = card.dcimPath;
    TarjetaDetectada->setText(QText(TText::WindowCardFound,
                                    {ShowControlCharacters(ToQString(card.label)).toStdString()}));
    TarjetaDetectada->show();
}

void TfOrgPhoto::TarjetaDetectadaExecute() {
    if (batchRunning_ || offeredCard_.empty()) return;
    const std::string dcim = std::exchange(offeredCard_, std::string());
    TarjetaDetectada->hide();
    const TBusyScope busy(busyHooks_);
    // A card's pictures lie in the folders below DCIM.
    recursiveFolder_ = dcim;
    Origen->setText(ToQString(dcim));
    ListSourceFiles();
    SelectFirstSource();
}

void TfOrgPhoto::StartImportedCheck() {
    importedNext_ = 0;
    if (ImportOptions().SkipImported && Origenes->count() > 0) {
        if (!importedCheck_)
            importedCheck_ =
                std::make_unique<TImportedCheckQueue>([this](uint64_t generation, size_t row) {
                    // On the worker: the mark is set on the window's thread.
                    importedInbox_->Post([this, generation, row] {
                        RunHandler([&] { MarkImported(generation, row); });
                    });
                });
        importedGeneration_ = importedCheck_->Start();
        importedTimer_->start(0);
    } else {
        CancelImportedCheck();
    }
}

void TfOrgPhoto::CancelImportedCheck() {
    importedTimer_->stop();
    importedGeneration_ = 0;
    if (importedCheck_) importedCheck_->Cancel();
}

void TfOrgPhoto::CheckImportedStep() {
    // The batch reads the table and the destination meanwhile: after it
    // the folder is listed again and checked anew.
    if (batchRunning_) {
        importedTimer_->start(100);
        return;
    }
    if (!cams_.Active() || !importedCheck_ || importedNext_ >= Origenes->count()) return;
    const int first = importedNext_;
    const int end = std::min(Origenes->count(), first + orgphoto::kImportedCheckStep);
    importedNext_ = end;
    std::vector<std::string> names;
    for (int row = first; row < end; ++row)
        names.push_back(ItemName(Origenes->item(row)));
    try {
        // A head read each: the compare, which may read gigabytes, is the worker's.
        importedCheck_->Add(importedGeneration_,
                            PlanImportedChecks(BatchSettings(), cams_, names, size_t(first),
                                               ImportOptions(), fileMask_));
    } catch (const std::exception&) {
        // Only a mark: the batch reports what cannot be read.
    }
    if (importedNext_ < Origenes->count()) importedTimer_->start(0);
}

bool TfOrgPhoto::CheckingImported() const {
    return importedTimer_->isActive() || (importedCheck_ && importedCheck_->Pending() > 0);
}

void TfOrgPhoto::MarkImported(uint64_t generation, size_t row) {
    // A find of a list that was refilled, or of a check dropped, marks nothing.
    if (generation != importedGeneration_ || row >= size_t(Origenes->count())) return;
    const QScopedValueRollback filling(fillingSources_, true);
    QListWidgetItem* item = Origenes->item(int(row));
    // A damaged picture's warning stays the mark that matters.
    if (item->toolTip().isEmpty()) {
        item->setIcon(style()->standardIcon(QStyle::SP_DialogApplyButton));
        item->setToolTip(QText(TText::WindowImportedTip));
    }
    MiniaturasOrigen->SetImported(int(row), true);
}

void TfOrgPhoto::SelectFirstSource() {
    {
        const TSelectingInCode inCode(selectingInCode_);
        if (Origenes->count() > 0) SelectRow(Origenes, 0);
    }
    // Nothing of the previous folder stays on screen.
    if (Origenes->count() == 0) ClearPreview();
    OrigenesClick();
}

void TfOrgPhoto::OrigenesClick() {
    if (Origenes->count() == 0) return;
    const std::string name = SelectedName(Origenes);
    if (name.empty()) return;
    Destinos->clearSelection();
    const std::string path = IncludeTrailingPathDelimiter(SourceFolder()) + name;
    BrowsePreview(path);
    previewSource_ = path;
    UpdateTargetName();
}

void TfOrgPhoto::DestinosClick() {
    if (Destinos->count() == 0) return;
    const std::string name = SelectedName(Destinos);
    if (name.empty()) return;
    Origenes->clearSelection();
    BrowsePreview(IncludeTrailingPathDelimiter(TargetFolder()) + name);
    previewSource_.clear();
    UpdateTargetName();
}

} // namespace lumbrel

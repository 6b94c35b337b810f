// The organizer window's preview: the picture, its camera and author, the
// name and position its copy would get; the author and tracks they depend on.
#include "orgwindow/orgphoto.h"

#include "metadata/picture.h"
#include "organizer/cameraauthors.h"
#include "organizer/cardimport.h"
#include "organizer/importoptions.h"
#include "organizer/naming.h"
#include "organizer/pictureinfo.h"
#include "organizer/settings.h"
#include "organizer/usertexts.h"
#include "orgwindow/capturetext.h"
#include "orgwindow/previewimage.h"
#include "platform/dirlist.h"
#include "platform/files.h"
#include "platform/newfile.h"
#include "platform/streams.h"
#include "uicommon/application.h"
#include "uicommon/messages.h"
#include "uicommon/texts.h"
#include "uicommon/windowhelpers.h"

#include <QAction>
#include <QCheckBox>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>

#include <string>
#include <vector>

namespace lumbrel {

// The metadata read for the preview, over the file's bytes it may point into.
struct TfOrgPhoto::TPreviewRead {
    std::string Path;
    std::shared_ptr<TMemoryStream> File;
    TPictureMetadata Metadata;
};

void TfOrgPhoto::ClearPreview() {
    for (QLabel* label : {ElAuthor, Marca, Camara, Captura})
        label->clear();
    shownCameraKey_.clear();
    Image1->Clear();
    previewSource_.clear();
    NombreDestino->clear();
}

bool TfOrgPhoto::IsFileItem(const std::string& path) const {
    return !MatchesMask(ExtractFileName(path), fileMask_) && ImportOptions().AllFiles;
}

void TfOrgPhoto::ShowPreviewFailure(const std::string& path, const std::exception& e) {
    // Nothing of the previous picture may seem to belong to this one.
    for (QLabel* label : {ElAuthor, Marca, Camara, Captura})
        label->clear();
    shownCameraKey_.clear();
    Image1->ShowProblem(QText(TText::WindowCannotShow,
                              {ShownName(ExtractFileName(path)).toStdString(),
                               ShowControlCharacters(ToQString(UserText(e))).toStdString()}));
}

void TfOrgPhoto::ShowFilePreview(const std::string& path) {
    TPlannedFile file;
    try {
        file = PlanAnyFile(path, PlanSettings(), cams_, true);
    } catch (const std::exception& e) {
        ShowPreviewFailure(path, e);
        throw;
    }
    previewOrientation_ = 1;
    Marca->setText(ToQString(file.Info.Make));
    Camara->setText(ToQString(file.Info.Model));
    shownCameraKey_ = CameraKey(file.Info.Make, file.Info.Model);
    ElAuthor->clear();
    const QString capture = FormatCaptureTime(file.Info.Capture);
    Captura->setText(capture);
    // Nothing is written into it: what it is and when, in place of a picture.
    const QString caption = QText(TText::WindowFileCaption,
                                  {file.KindText, ShownName(ExtractFileName(path)).toStdString(),
                                   capture.toStdString(), file.TimeSourceText});
    Image1->ShowEmbedded(path, file.PreviewOffset, file.PreviewLength, caption);
}

TPlanSettings TfOrgPhoto::PlanSettings() const {
    TPlanSettings settings{
        iniPath_, TargetFolder(), {NuevoAutor->text().toStdString(), ReemplazarAutor->isChecked()}};
    TCopyData copyData = ReadCopyData(iniPath_);
    copyData.JobCode = CodigoTrabajo->text().toStdString();
    settings.Data = copyData;
    settings.Track = track_.get();
    settings.MaxGapSeconds = ReadMaxGapSeconds(iniPath_);
    return settings;
}

void TfOrgPhoto::ShowPreview(const std::string& path) {
    const TBusyScope busy(busyHooks_);
    previewRead_.reset();
    // Every camera file: one the mask does not list is copied as it is.
    if (IsFileItem(path)) {
        ShowFilePreview(path);
        return;
    }
    TPictureInfo info;
    try {
        auto read = std::make_shared<TPreviewRead>();
        read->Path = path;
        read->File = std::make_shared<TMemoryStream>();
        read->File->LoadFromFile(path);
        read->Metadata.ReadFromHead(*read->File);
        info = PictureInfoOf(read->Metadata, path);
        // A picture whose data cannot be shown still names its copy.
        previewRead_ = read;
        Image1->LoadFromMemory(path, read->File, info.Orientation);
    } catch (const std::exception& e) {
        ShowPreviewFailure(path, e);
        throw;
    }
    ShowPictureInfo(info);
}

void TfOrgPhoto::ShowBatchPreview(const std::string& path, std::span<const uint8_t> head) {
    if (head.empty() || IsFileItem(path)) {
        ShowPreview(path);
        return;
    }
    const TBusyScope busy(busyHooks_);
    TPictureInfo info;
    try {
        TMemoryStream bytes;
        bytes.Write(head.data(), static_cast<int64_t>(head.size()));
        bytes.SetPosition(0);
        TPictureMetadata metadata;
        metadata.ReadFromHead(bytes);
        info = PictureInfoOf(metadata, path);
        // The picture is hidden during a batch: only its headers are checked.
        Image1->CheckHead(path, head, info.Orientation);
    } catch (const std::exception& e) {
        ShowPreviewFailure(path, e);
        throw;
    }
    ShowPictureInfo(info);
}

void TfOrgPhoto::ShowPictureInfo(const TPictureInfo& info) {
    previewOrientation_ = info.Orientation;
    Marca->setText(ToQString(info.Make));
    Camara->setText(ToQString(info.Model));
    shownCameraKey_ = CameraKey(info.Make, info.Model);
    ElAuthor->setText(ToQString(info.Author));
    Captura->setText(FormatCaptureTime(info.Capture));
}

TCopyPlan TfOrgPhoto::PlanPreviewed() const {
    if (IsFileItem(previewSource_))
        return PlanAnyFile(previewSource_, PlanSettings(), cams_, true).Plan;
    if (previewRead_ && previewRead_->Path == previewSource_)
        return PlanCopy(previewRead_->Metadata, previewSource_, PlanSettings(), cams_);
    return PlanPicture(previewSource_, PlanSettings(), cams_).Plan;
}

void TfOrgPhoto::BrowsePreview(const std::string& path) {
    try {
        ShowPreview(path);
    } catch (const std::exception&) {
        // The panel says which picture and why; nobody asked for a box.
    }
}

void TfOrgPhoto::UpdateTargetName() {
    // Only a hint: when the name cannot be built now (the table is closed, the
    // file went away, no template) the label stays empty; the batch reports.
    std::string name;
    QString position;
    const std::string target = TargetFolder();
    // The position the copy will get, beside its name (with a track only).
    const auto showPosition = [&] {
        PosicionGps->setVisible(!position.isEmpty());
        PosicionGps->setText(position.isEmpty()
                                 ? QString()
                                 : QText(TText::WindowPosition, {position.toStdString()}));
    };
    if (!previewSource_.empty()) {
        try {
            const TCopyPlan plan = PlanPreviewed();
            position = !track_            ? QString()
                       : plan.Position    ? ToQString(PositionText(*plan.Position))
                       : plan.OwnPosition ? QText(TText::WindowOwnPosition)
                                          : QText(TText::WindowNoTrackPoint);
            // A name no copy can take names nothing here: the batch says why.
            CheckPlannedName(plan, previewSource_, target);
            name = plan.Name;
        } catch (const std::exception&) {
            name.clear();
        }
    }
    showPosition();
    if (name.empty()) {
        NombreDestino->clear();
        return;
    }
    if (SkippedAsImported()) {
        NombreDestino->setText(QText(TText::WindowTargetSkipped));
        return;
    }
    // The name may hold folders ("2008/05/..."), shown relative to the
    // destination. A taken name gets the number the copy would get.
    const std::string path = IncludeTrailingPathDelimiter(target) + name;
    if (NameTaken(path)) {
        try {
            name = ExtractFilePath(name) + ExtractFileName(MakeUniqueName(path));
        } catch (const std::exception&) {
            name.clear();
        }
    }
    NombreDestino->setText(QText(TText::WindowTargetName, {name}));
}

bool TfOrgPhoto::SkippedAsImported() const {
    const std::string folder = IncludeTrailingPathDelimiter(SourceFolder());
    if (previewSource_.rfind(folder, 0) != 0 || !ImportOptions().SkipImported) return false;
    try {
        return !FindImportedItems(BatchSettings(), cams_, {previewSource_.substr(folder.size())})
                    .empty();
    } catch (const std::exception&) {
        // Only a hint: the batch reports what cannot be read.
        return false;
    }
}

void TfOrgPhoto::NuevoAutorChange() {
    const bool hasText = !NuevoAutor->text().isEmpty();
    GraboAutor->setEnabled(hasText && !batchRunning_);
    ReemplazarAutor->setChecked(hasText);
    UpdateTargetName();
}

void TfOrgPhoto::GraboAutorExecute() {
    const std::string key = shownCameraKey_;
    const TRegistration result =
        RegisterCameraAuthor(cams_, key, NuevoAutor->text().toStdString(), busyHooks_);
    if (!result.Message.empty()) {
        MessagePresenter().ShowMessage(ToQString(result.Message));
        return;
    }
    const TCameraRow* row = cams_.Lookup(key);
    ShowFeedback(
        QText(TText::WindowCameraRegistered,
              {ShowControlCharacters(ToQString(row ? row->Camara : key)).toStdString(),
               ShowControlCharacters(ToQString(row ? row->Nom : std::string())).toStdString()}));
    UpdateTargetName();
}

void TfOrgPhoto::ChooseTracks() {
    const QStringList files =
        QFileDialog::getOpenFileNames(this, QText(TText::WindowTrackTitle),
                                      ToQString(SourceFolder()), QText(TText::WindowTrackFilter));
    if (files.isEmpty()) return;
    std::vector<std::string> paths;
    for (const QString& file : files)
        paths.push_back(file.toStdString());
    LoadTracks(paths);
}

void TfOrgPhoto::LoadTracks(const std::vector<std::string>& files) {
    std::shared_ptr<TGpsTrack> track;
    {
        const TBusyScope busy(busyHooks_);
        track = std::make_shared<TGpsTrack>();
        // All or nothing: a damaged file keeps the tracks that were there.
        for (const std::string& file : files)
            track->AddFile(file);
    }
    track_ = track;
    std::string names;
    for (const std::string& file : files)
        names += (names.empty() ? "" : ", ") + ExtractFileName(file);
    const size_t points = track->PointCount();
    RutaGps->setText(
        QText(points == 1 ? TText::WindowTracksOnePoint : TText::WindowTracksPoints,
              {ShowControlCharacters(ToQString(names)).toStdString(), std::to_string(points)}));
    QuitoRuta->setEnabled(!batchRunning_);
    UpdateTargetName();
}

void TfOrgPhoto::QuitoRutaExecute() {
    track_.reset();
    RutaGps->setText(QText(TText::WindowNoTrack));
    QuitoRuta->setEnabled(false);
    UpdateTargetName();
}

} // namespace lumbrel

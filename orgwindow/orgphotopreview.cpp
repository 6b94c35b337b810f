// The organizer window's preview: the picture, its camera and author, the
// name and position its copy would get; the author and tracks they depend on.
#include "orgwindow/orgphoto.h"

#include "metadata/mediafile.h"
#include "metadata/picture.h"
#include "organizer/cameraauthors.h"
#include "organizer/cardimport.h"
#include "organizer/copyplan.h"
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
#include <QScopeGuard>

#include <optional>
#include <string>
#include <vector>

namespace lumbrel {

// What the preview read of its picture: the copy's name and the imported
// check use it rather than the file.
struct TfOrgPhoto::TPreviewRead {
    std::string Path;
    // A JPEG's whole file (also a camera file that is one), which its
    // metadata may point into.
    std::shared_ptr<TMemoryStream> File;
    TPictureMetadata Metadata;
    // A camera file copied as it is: what was read of it.
    std::optional<TAnyFileRead> Any;
    // Such a file, open from its click until its copy's name is told: a card
    // must be free to go once it is shown.
    std::unique_ptr<TFileStream> Open;
};

void TfOrgPhoto::ClearPreview() {
    for (QLabel* label : {ElAuthor, Marca, Camara, Captura})
        label->clear();
    shownCameraKey_.clear();
    Image1->Clear();
    previewSource_.clear();
    previewRead_.reset();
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
    auto read = std::make_shared<TPreviewRead>();
    read->Path = path;
    TPlannedFile file;
    try {
        // Opened once: its kind and times, its metadata and bytes when it is
        // a JPEG, then its preview, all through the one open.
        read->Open = std::make_unique<TFileStream>(path, fmOpenRead);
        read->File = std::make_shared<TMemoryStream>();
        read->Any = ReadAnyFile(*read->Open, true, read->File.get());
        file = PlanAnyFile(*read->Any, path, PlanSettings(), cams_);
    } catch (const std::exception& e) {
        ShowPreviewFailure(path, e);
        throw;
    }
    previewRead_ = read;
    ShowFileInfo(file);
    const QString caption = FileCaption(path, file);
    if (read->Any->Metadata)
        Image1->ShowEmbedded(path, read->Any->Media, *read->File, 0, read->File->Size(),
                             read->Any->Metadata->Orientation(), caption);
    else
        Image1->ShowEmbedded(path, read->Any->Media, *read->Open, file.PreviewOffset,
                             file.PreviewLength, 1, caption);
}

void TfOrgPhoto::ShowFileInfo(const TPlannedFile& file) {
    previewOrientation_ = 1;
    Marca->setText(ToQString(file.Info.Make));
    Camara->setText(ToQString(file.Info.Model));
    shownCameraKey_ = CameraKey(file.Info.Make, file.Info.Model);
    ElAuthor->clear();
    Captura->setText(FormatCaptureTime(file.Info.Capture));
}

QString TfOrgPhoto::FileCaption(const std::string& path, const TPlannedFile& file) const {
    // Nothing is written into it: what it is and when, in place of a picture.
    return QText(TText::WindowFileCaption,
                 {file.KindText, ShownName(ExtractFileName(path)).toStdString(),
                  FormatCaptureTime(file.Info.Capture).toStdString(), file.TimeSourceText});
}

void TfOrgPhoto::ShowBatchFilePreview(const std::string& path, const TMediaInfo& info) {
    const TBusyScope busy(busyHooks_);
    previewRead_.reset();
    // The picture is hidden during a batch: what the batch read tells the rest.
    const TPlannedFile file = DescribeMediaFile(info, path);
    ShowFileInfo(file);
    Image1->ShowProblem(FileCaption(path, file));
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
        // No name is told during a batch: nothing stays open.
        if (previewRead_) previewRead_->Open.reset();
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

bool TfOrgPhoto::UncheckedPicturePreviewed() const {
    return ImportOptions().AllFiles && previewRead_ && previewRead_->Path == previewSource_ &&
           !previewRead_->Any && previewRead_->Metadata.HeightAfterScan();
}

TCopyPlan TfOrgPhoto::PlanPreviewed() const {
    const bool read = previewRead_ && previewRead_->Path == previewSource_;
    // Named as the batch names every file it copies as it is, a JPEG too.
    if (IsFileItem(previewSource_))
        return PlanMediaCopy(read && previewRead_->Any ? previewRead_->Any->Media
                                                       : ReadMediaInfo(previewSource_),
                             previewSource_, PlanSettings(), cams_);
    // A picture the decoder cannot check is one of those: the whole file is
    // in memory.
    if (UncheckedPicturePreviewed()) {
        previewRead_->File->SetPosition(0);
        return PlanMediaCopy(ReadMediaInfo(*previewRead_->File), previewSource_, PlanSettings(),
                             cams_);
    }
    if (read && !previewRead_->Any)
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
    // What the click opened serves its name and imported check only.
    const auto closeFile = qScopeGuard([this] {
        if (previewRead_) previewRead_->Open.reset();
    });
    std::string name, planned;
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
            planned = plan.Target;
        } catch (const std::exception&) {
            name.clear();
        }
    }
    showPosition();
    if (name.empty()) {
        NombreDestino->clear();
        return;
    }
    if (SkippedAsImported(planned)) {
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

bool TfOrgPhoto::SkippedAsImported(const std::string& target) const {
    const std::string folder = IncludeTrailingPathDelimiter(SourceFolder());
    if (previewSource_.rfind(folder, 0) != 0 || !ImportOptions().SkipImported) return false;
    try {
        // No copy under its name: nothing to compare, nothing read.
        if (!NameTaken(target)) return false;
        // Compared as the batch compares it: a camera file whole, a JPEG
        // from its scan on; from what the preview read when it can.
        const bool wholeFile = IsFileItem(previewSource_) || UncheckedPicturePreviewed();
        const TPreviewRead* read =
            previewRead_ && previewRead_->Path == previewSource_ ? previewRead_.get() : nullptr;
        // A JPEG's whole file is in memory.
        if (read && (!wholeFile || !read->Any || read->Any->Metadata))
            return HasImportedCopy(*read->File, target, wholeFile);
        if (read && read->Open) return HasImportedCopy(*read->Open, target, wholeFile);
        TFileStream source(previewSource_, fmOpenRead);
        return HasImportedCopy(source, target, wholeFile);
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

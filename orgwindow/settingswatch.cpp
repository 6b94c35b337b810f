#include "orgwindow/settingswatch.h"

#include "organizer/settings.h"
#include "orgwindow/importmenu.h"
#include "orgwindow/orgphoto.h"
#include "platform/files.h"

#include <QFileInfo>
#include <QFileSystemWatcher>
#include <QTimer>

#include <utility>

namespace lumbrel {

namespace {
QString FolderOf(const std::string& file) {
    return QFileInfo(QString::fromStdString(file)).absolutePath();
}
} // namespace

TSettingsWatch::TSettingsWatch(std::vector<std::string> files, std::function<void()> changed,
                               QObject* parent)
    : QObject(parent), files_(std::move(files)), changed_(std::move(changed)),
      watcher_(new QFileSystemWatcher(this)), settle_(new QTimer(this)) {
    settle_->setSingleShot(true);
    settle_->setInterval(settingswatch::kSettleMilliseconds);
    connect(settle_, &QTimer::timeout, this, [this] {
        Rewatch();
        if (changed_) changed_();
    });
    connect(watcher_, &QFileSystemWatcher::fileChanged, this, &TSettingsWatch::Event);
    connect(watcher_, &QFileSystemWatcher::directoryChanged, this, &TSettingsWatch::Event);
    Rewatch();
}

void TSettingsWatch::Rewatch() {
    for (const std::string& file : files_) {
        if (file.empty()) continue;
        const QString path = QString::fromStdString(file);
        const QString folder = FolderOf(file);
        // A file not there yet (never saved) is seen by its folder.
        if (!watcher_->directories().contains(folder) && DirectoryExists(folder.toStdString()))
            watcher_->addPath(folder);
        if (!watcher_->files().contains(path) && FileExists(file)) watcher_->addPath(path);
    }
}

void TSettingsWatch::Event(const QString& path) {
    // The folder of the files: any other file's change there is not ours.
    bool ours = false;
    for (const std::string& file : files_)
        ours = ours || path == QString::fromStdString(file) || path == FolderOf(file);
    if (ours) settle_->start();
}

void TfOrgPhoto::SettingsChanged() {
    // The batch took its settings when it started: applied after it.
    if (batchRunning_) {
        settingsPending_ = true;
        return;
    }
    settingsPending_ = false;
    const TOrganizerSettings s = ReadOrganizerSettingsAt(iniPath_, std::string());
    verifyCopies_ = s.VerifyCopies;
    if (Importacion) Importacion->Reread();
    // The rows the configurator saved, with the authors recorded here and
    // not saved yet kept.
    if (cams_.Active()) cams_.Reload();
    // Relisting drops the ticks: only for what changes the list.
    if (s.FileMask != fileMask_ || ImportOptions() != listedImport_) {
        fileMask_ = s.FileMask;
        ListSourceFiles();
        SelectFirstSource();
    } else {
        UpdateTargetName();
    }
}

} // namespace lumbrel

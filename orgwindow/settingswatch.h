// Follows files another program rewrites while the window is open (the
// settings file, the camera table). They are replaced by a rename on save,
// which drops a watched path: their folders are watched too, and the paths
// are added again after each change.
#pragma once

#include <QObject>

#include <functional>
#include <string>
#include <vector>

class QFileSystemWatcher;
class QTimer;

namespace lumbrel {

namespace settingswatch {
// A save is a burst of events (temp file written, renamed): one look after it.
constexpr int kSettleMilliseconds = 150;
} // namespace settingswatch

class TSettingsWatch : public QObject {
public:
    // changed runs once a burst of changes to any of files has settled; the
    // caller compares what it reads with what it holds (its own writes come
    // here too).
    TSettingsWatch(std::vector<std::string> files, std::function<void()> changed,
                   QObject* parent = nullptr);

private:
    void Rewatch();
    void Event(const QString& path);

    std::vector<std::string> files_;
    std::function<void()> changed_;
    QFileSystemWatcher* watcher_;
    QTimer* settle_;
};

} // namespace lumbrel

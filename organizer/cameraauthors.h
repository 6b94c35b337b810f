// When and how each program opens, fills and saves the camera-author table,
// the takeover of legacy camera sections from the settings file, and the
// registration of a camera with its author.
#pragma once

#include "organizer/busy.h"
#include "organizer/cameratable.h"

#include <string>

namespace lumbrel {

// True when the file holds the section "opcions": only such a file is a
// settings file of ours.
bool IsLumbrelSettingsFile(const std::string& iniPath);
// Moves every section of the settings file other than "opcions" and "ffff"
// into the table (name = camera key, keys Nom and Mot; a key the table holds
// already is not added again), only from a file holding "opcions". The rows
// are saved to tablePath first; the sections are erased only after that
// succeeded, so a failure loses nothing.
void MigrateLegacyCameras(TCameraTable& table, const std::string& iniPath,
                          const std::string& tablePath);
// After the table opened: an empty table takes over the legacy sections; a
// table with rows has the sections of the cameras it holds erased (what a
// migration that was stopped halfway left). Stale temporary files of a
// killed settings write are removed first.
void CamsAfterOpen(TCameraTable& table, const std::string& iniPath, const std::string& tablePath,
                   const TBusyHooks& busy = {});

// The organizer's opening: the table is bound to tablePath and loaded from
// it; when the file is missing an empty table bound to it is created
// instead. CamsAfterOpen follows. Closing the table (TCameraTable::Close)
// writes it back when it changed or its file is missing.
void OpenOrganizerCameraTable(TCameraTable& table, const std::string& tablePath,
                              const std::string& iniPath, const TBusyHooks& busy = {});

// For looking only (a preview, a dry run): the rows of the table file, not
// bound to it, and, when there are none, the legacy camera sections of the
// settings file, which stay where they are. Nothing is ever written.
void OpenCameraTableForReading(TCameraTable& table, const std::string& tablePath,
                               const std::string& iniPath);

// The configurator's table and its save points.
class TConfiguratorCameras {
public:
    TConfiguratorCameras(std::string iniPath, std::string tablePath, TBusyHooks busy = {});
    ~TConfiguratorCameras();
    TConfiguratorCameras(const TConfiguratorCameras&) = delete;
    TConfiguratorCameras& operator=(const TConfiguratorCameras&) = delete;

    TCameraTable& Cams() { return cams_; }
    const TCameraTable& Cams() const { return cams_; }

    std::string IniPath;
    std::string TablePath;
    // Set by "Guardar configuración", cleared at creation and by "Cancelar cambios".
    bool SaveTableOnClose = false;

    // An existing file is loaded (the table is then not bound to it); a
    // missing one gives an empty table bound to TablePath. CamsAfterOpen follows.
    void OpenCameraTable();
    // Every deletion writes the whole table at once.
    void CamsAfterDelete();
    // Just before closing: the whole table is written when SaveTableOnClose.
    void CamsBeforeClose();
    // Closes the table (BeforeClose, then the bound-table rule).
    void Close() { cams_.Close(); }

private:
    TCameraTable cams_;
    TBusyHooks busy_;
};

enum class TRegistrationResult { rrRegistered, rrNoCamera, rrAlreadyRegistered };

struct TRegistration {
    TRegistrationResult Result;
    // The message to show; empty when the camera was registered.
    std::string Message;
};

// The author text up to its first blank; empty when it holds none.
std::string RegisteredPseudonymOf(const std::string& author);
// Registers cameraKey with author (name) and its pseudonym, unless the key is
// empty or already in the table; the window shows the returned message.
TRegistration RegisterCameraAuthor(TCameraTable& table, const std::string& cameraKey,
                                   const std::string& author, const TBusyHooks& busy = {});

} // namespace lumbrel

#include "organizer/cameraauthors.h"

#include "organizer/settings.h"
#include "platform/files.h"
#include "platform/inifile.h"
#include "platform/unicode.h"

namespace lumbrel {

namespace {
void TakeLegacyCameras(TCameraTable& table, const std::string& iniPath, bool erase) {
    TIniFile ini(iniPath);
    for (const std::string& section : ini.ReadSections()) {
        if (SameText(section, settings::kSection) || SameText(section, settings::kReservedSection))
            continue;
        table.AppendRecord(section, ini.ReadString(section, "Nom", ""),
                           ini.ReadString(section, "Mot", ""));
        if (erase) ini.EraseSection(section);
    }
}
} // namespace

void MigrateLegacyCameras(TCameraTable& table, const std::string& iniPath) {
    TakeLegacyCameras(table, iniPath, true);
}

void OpenCameraTableForReading(TCameraTable& table, const std::string& tablePath,
                               const std::string& iniPath) {
    if (FileExists(tablePath))
        table.LoadFromFile(tablePath);
    else
        table.CreateDataSet();
    if (table.RecordCount() == 0) TakeLegacyCameras(table, iniPath, false);
}

void CamsAfterOpen(TCameraTable& table, const std::string& iniPath, const TBusyHooks& busy) {
    TBusyScope scope(busy);
    if (table.RecordCount() == 0) MigrateLegacyCameras(table, iniPath);
}

void OpenOrganizerCameraTable(TCameraTable& table, const std::string& tablePath,
                              const std::string& iniPath, const TBusyHooks& busy) {
    table.SetFileName(tablePath);
    if (FileExists(tablePath))
        table.Open();
    else
        table.CreateDataSet();
    CamsAfterOpen(table, iniPath, busy);
}

TConfiguratorCameras::TConfiguratorCameras(std::string iniPath, std::string tablePath,
                                           TBusyHooks busy)
    : IniPath(std::move(iniPath)), TablePath(std::move(tablePath)), busy_(std::move(busy)) {
    cams_.AfterDelete = [this] { CamsAfterDelete(); };
    cams_.BeforeClose = [this] { CamsBeforeClose(); };
}

TConfiguratorCameras::~TConfiguratorCameras() {
    cams_.AfterDelete = nullptr;
    cams_.BeforeClose = nullptr;
}

void TConfiguratorCameras::OpenCameraTable() {
    {
        TBusyScope scope(busy_);
        if (FileExists(TablePath)) {
            cams_.SetFileName("");
            cams_.LoadFromFile(TablePath);
        } else {
            cams_.SetFileName(TablePath);
            cams_.CreateDataSet();
        }
    }
    CamsAfterOpen(cams_, IniPath, busy_);
}

void TConfiguratorCameras::CamsAfterDelete() {
    cams_.SaveToFile(TablePath);
}

void TConfiguratorCameras::CamsBeforeClose() {
    if (SaveTableOnClose) cams_.SaveToFile(TablePath);
}

std::string RegisteredPseudonymOf(const std::string& author) {
    const size_t blank = author.find(' ');
    return blank == std::string::npos ? std::string() : author.substr(0, blank);
}

TRegistration RegisterCameraAuthor(TCameraTable& table, const std::string& cameraKey,
                                   const std::string& author, const TBusyHooks& busy) {
    if (cameraKey.empty()) return {TRegistrationResult::rrNoCamera, registration::kNoCameraMessage};
    TBusyScope scope(busy);
    if (table.Lookup(cameraKey))
        return {TRegistrationResult::rrAlreadyRegistered, registration::kAlreadyRegisteredMessage};
    table.AppendRecord(cameraKey, author, RegisteredPseudonymOf(author));
    return {TRegistrationResult::rrRegistered, {}};
}

} // namespace lumbrel

#include "organizer/cameraauthors.h"

#include "organizer/settings.h"
#include "platform/exceptions.h"
#include "platform/files.h"
#include "platform/inifile.h"
#include "platform/unicode.h"

namespace lumbrel {

bool IsLumbrelSettingsFile(const std::string& iniPath) {
    for (const std::string& section : TIniFile(iniPath).ReadSections())
        if (SameText(section, settings::kSection)) return true;
    return false;
}

namespace {
// The legacy camera sections; none unless the file is a settings file of
// ours, so another program's INI file is never taken for cameras.
std::vector<std::string> LegacySections(const std::string& iniPath) {
    std::vector<std::string> found;
    if (!IsLumbrelSettingsFile(iniPath)) return found;
    for (const std::string& section : TIniFile(iniPath).ReadSections()) {
        if (SameText(section, settings::kSection) || SameText(section, settings::kReservedSection))
            continue;
        found.push_back(section);
    }
    return found;
}

// Adds a row per legacy section whose camera the table does not hold yet.
void TakeLegacyCameras(TCameraTable& table, const std::vector<std::string>& sections,
                       const std::string& iniPath) {
    const TIniFile ini(iniPath);
    for (const std::string& section : sections)
        if (!table.Lookup(section))
            table.AppendRecord(section, ini.ReadString(section, "Nom", ""),
                               ini.ReadString(section, "Mot", ""));
}
} // namespace

void MigrateLegacyCameras(TCameraTable& table, const std::string& iniPath,
                          const std::string& tablePath) {
    const std::vector<std::string> sections = LegacySections(iniPath);
    if (sections.empty()) return;
    TakeLegacyCameras(table, sections, iniPath);
    // The rows reach the table file first; a failure here leaves every
    // section where it was.
    table.SaveToFile(tablePath);
    TIniFile ini(iniPath);
    try {
        for (const std::string& section : sections)
            ini.EraseSection(section);
    } catch (const EIniFileException&) {
        // A settings file that cannot be written keeps its sections; the rows
        // are safe in the table, and a table with rows migrates nothing more.
    }
}

void OpenCameraTableForReading(TCameraTable& table, const std::string& tablePath,
                               const std::string& iniPath) {
    if (FileExists(tablePath))
        table.LoadFromFile(tablePath);
    else
        table.CreateDataSet();
    if (table.RecordCount() == 0) TakeLegacyCameras(table, LegacySections(iniPath), iniPath);
}

void CamsAfterOpen(TCameraTable& table, const std::string& iniPath, const std::string& tablePath,
                   const TBusyHooks& busy) {
    TBusyScope scope(busy);
    if (table.RecordCount() == 0) MigrateLegacyCameras(table, iniPath, tablePath);
}

void OpenOrganizerCameraTable(TCameraTable& table, const std::string& tablePath,
                              const std::string& iniPath, const TBusyHooks& busy) {
    table.SetFileName(tablePath);
    if (FileExists(tablePath))
        table.Open();
    else
        table.CreateDataSet();
    CamsAfterOpen(table, iniPath, tablePath, busy);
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
    CamsAfterOpen(cams_, IniPath, TablePath, busy_);
}

void TConfiguratorCameras::CamsAfterDelete() {
    cams_.SaveToFile(TablePath);
}

void TConfiguratorCameras::CamsBeforeClose() {
    if (!SaveTableOnClose) return;
    cams_.CheckBrowseMode();
    // Nothing changed: nothing to write (an empty new table stays unwritten).
    if (cams_.Modified() || (cams_.RecordCount() > 0 && !FileExists(TablePath)))
        cams_.SaveToFile(TablePath);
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

#include "organizer/cameraauthors.h"

#include "organizer/catalogue.h"
#include "organizer/nametemplate.h"
#include "organizer/settings.h"
#include "platform/exceptions.h"
#include "platform/files.h"
#include "platform/inifile.h"
#include "platform/unicode.h"

#include <sys/stat.h>

namespace lumbrel {

namespace {
// Anything at all under that name: a folder or a FIFO is opened (and
// refused with its reason), never taken for a missing table.
bool TableNameTaken(const std::string& tablePath) {
    struct stat st;
    return stat(tablePath.c_str(), &st) == 0;
}
} // namespace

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
// The values are cut to their fields anyway, so a long one is taken cut.
void TakeLegacyCameras(TCameraTable& table, const std::vector<std::string>& sections,
                       const std::string& iniPath) {
    const TIniFile ini(iniPath);
    for (const std::string& section : sections)
        if (!table.Lookup(section))
            table.AppendRecord(section, ini.ReadStringCut(section, "Nom", ""),
                               ini.ReadStringCut(section, "Mot", ""));
}

// Erases sections from the settings file in one write. A settings file that
// cannot be written keeps them; the rows are safe in the table, and the
// next start tries again.
void EraseMigratedSections(const std::string& iniPath, const std::vector<std::string>& sections) {
    if (sections.empty()) return;
    try {
        TIniFile(iniPath).EraseSections(sections);
    } catch (const EIniFileException&) {
    }
}

// The legacy sections whose camera the table already holds: left behind by
// a migration that stopped between writing the table and erasing them.
std::vector<std::string> MigratedSections(const TCameraTable& table, const std::string& iniPath) {
    std::vector<std::string> migrated;
    for (const std::string& section : LegacySections(iniPath))
        if (table.Lookup(section)) migrated.push_back(section);
    return migrated;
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
    EraseMigratedSections(iniPath, sections);
}

void OpenCameraTableForReading(TCameraTable& table, const std::string& tablePath,
                               const std::string& iniPath) {
    if (TableNameTaken(tablePath))
        table.LoadFromFile(tablePath);
    else
        table.CreateDataSet();
    if (table.RecordCount() == 0) TakeLegacyCameras(table, LegacySections(iniPath), iniPath);
}

void CamsAfterOpen(TCameraTable& table, const std::string& iniPath, const std::string& tablePath,
                   const TBusyHooks& busy) {
    TBusyScope scope(busy);
    // Temporary files of a settings write that was killed (a migration's).
    RemoveStaleIniTemporaries(iniPath);
    if (table.RecordCount() == 0)
        MigrateLegacyCameras(table, iniPath, tablePath);
    else
        EraseMigratedSections(iniPath, MigratedSections(table, iniPath));
}

void OpenOrganizerCameraTable(TCameraTable& table, const std::string& tablePath,
                              const std::string& iniPath, const TBusyHooks& busy) {
    table.SetFileName(tablePath);
    if (TableNameTaken(tablePath))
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
        if (TableNameTaken(TablePath)) {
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
    return PseudonymOf(author, TTextWithoutBlank::NoPseudonym);
}

TRegistration RegisterCameraAuthor(TCameraTable& table, const std::string& cameraKey,
                                   const std::string& author, const TBusyHooks& busy) {
    if (cameraKey.empty())
        return {TRegistrationResult::rrNoCamera, std::string(Text(TText::CardNoCamera))};
    TBusyScope scope(busy);
    if (table.Lookup(cameraKey))
        return {TRegistrationResult::rrAlreadyRegistered,
                std::string(Text(TText::CardAlreadyRegistered))};
    table.AppendRecord(cameraKey, author, RegisteredPseudonymOf(author));
    return {TRegistrationResult::rrRegistered, {}};
}

} // namespace lumbrel

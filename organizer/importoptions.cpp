#include "organizer/importoptions.h"

#include "organizer/settings.h"
#include "platform/inifile.h"

namespace lumbrel {

namespace {
bool IsOn(const std::string& value) {
    return ParseOnOff(value).value_or(false);
}
} // namespace

TImportOptions ReadImportOptions(const std::string& iniPath) {
    const TIniFile ini(iniPath);
    TImportOptions o;
    for (const TImportOption& row : kImportOptions)
        o.*row.Field = IsOn(ini.ReadString(settings::kSection, row.Key, ""));
    return o;
}

void WriteImportOptions(const std::string& iniPath, const TImportOptions& options) {
    TIniFile ini(iniPath);
    // Only what changes is written: a file that never had the options keeps
    // its lines as they were while every box stays clear.
    for (const TImportOption& row : kImportOptions) {
        const bool on = options.*row.Field;
        if (IsOn(ini.ReadString(settings::kSection, row.Key, "")) != on)
            ini.WriteString(settings::kSection, row.Key, on ? "1" : "0");
    }
}

} // namespace lumbrel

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
    const auto read = [&](const char* key) {
        return IsOn(ini.ReadString(settings::kSection, key, ""));
    };
    TImportOptions o;
    o.Recursive = read(settings::kSubcarpetes);
    o.Companions = read(settings::kAcompanyants);
    o.SkipImported = read(settings::kOmetreImportades);
    o.KeepGoing = read(settings::kSeguirSiFalla);
    o.CorrectDates = read(settings::kCorregirDataCopia);
    o.AllFiles = read(settings::kTotsElsArxius);
    o.Sidecars = read(settings::kArxiuXMP);
    return o;
}

void WriteImportOptions(const std::string& iniPath, const TImportOptions& options) {
    TIniFile ini(iniPath);
    // Only what changes is written: a file that never had the options keeps
    // its lines as they were while every box stays clear.
    const auto write = [&](const char* key, bool on) {
        if (IsOn(ini.ReadString(settings::kSection, key, "")) != on)
            ini.WriteString(settings::kSection, key, on ? "1" : "0");
    };
    write(settings::kSubcarpetes, options.Recursive);
    write(settings::kAcompanyants, options.Companions);
    write(settings::kOmetreImportades, options.SkipImported);
    write(settings::kSeguirSiFalla, options.KeepGoing);
    write(settings::kCorregirDataCopia, options.CorrectDates);
    write(settings::kTotsElsArxius, options.AllFiles);
    write(settings::kArxiuXMP, options.Sidecars);
}

} // namespace lumbrel

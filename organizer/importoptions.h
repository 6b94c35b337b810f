// The camera-card import options: keys of [opcions], all off unless set,
// shared by the organizer, the configurator and lumbrel-cli.
#pragma once

#include <string>

namespace lumbrel {

namespace settings {
constexpr char kSubcarpetes[] = "Subcarpetes";           // list the folders below the source
constexpr char kAcompanyants[] = "Acompanyants";         // copy RAW, XMP, video of the same shot
constexpr char kOmetreImportades[] = "OmetreImportades"; // skip pictures already copied
constexpr char kSeguirSiFalla[] = "SeguirSiFalla";       // a failing picture does not end the batch
// The copy's capture dates (EXIF and XMP) moved by the camera's clock correction.
constexpr char kCorregirDataCopia[] = "CorregirDataCopia";
// Every other file the camera wrote (RAW alone, HEIC, video, ...) copied
// byte for byte, named by its own capture time.
constexpr char kTotsElsArxius[] = "TotsElsArxius";
// Those files' author and "Original:" note in an XMP sidecar beside the copy.
constexpr char kArxiuXMP[] = "ArxiuXMP";
} // namespace settings

struct TImportOptions {
    bool Recursive = false;
    bool Companions = false;
    bool SkipImported = false;
    bool KeepGoing = false;
    bool CorrectDates = false;
    bool AllFiles = false;
    bool Sidecars = false;
    bool operator==(const TImportOptions&) const = default;
};

// Read afresh from the settings file; a value ParseOnOff (settings.h) reads
// as on turns an option on, anything else leaves it off.
TImportOptions ReadImportOptions(const std::string& iniPath);
// Writes as "1" or "0" each key whose option differs from what the file
// holds (a missing key reads as off). Raises EIniFileException.
void WriteImportOptions(const std::string& iniPath, const TImportOptions& options);

} // namespace lumbrel

// The camera-card import options: keys of [opcions], all off unless set,
// shared by the organizer, the configurator and lumbrel-cli through one table.
#pragma once

#include "organizer/catalogue.h"

#include <cstddef>
#include <iterator>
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

// One card import option, as every reader knows it: the settings file by its
// key, the core by its field, lumbrel-cli by its flag, the configurator's box
// and the organizer's "Importación" menu by its name and texts. Adding an
// option is a field above, a row below and its texts in the catalogue.
struct TImportOption {
    const char* Key;             // the key of [opcions]
    bool TImportOptions::*Field; // where TImportOptions holds it
    const char* Flag;            // lumbrel-cli's --FLAG, and --no-FLAG that turns it off
    const char* Name;            // the object name of the configurator's box and the menu item
    TText Caption;               // the box's and the item's caption
    TText Hint;                  // their tooltip and status tip
    TText Usage;                 // its lines in lumbrel-cli's usage; %1 is the key
    bool InMenu;                 // also an item of the organizer's "Importación" menu
};

inline constexpr TImportOption kImportOptions[] = {
    {settings::kSubcarpetes, &TImportOptions::Recursive, "recursive", "Subcarpetas",
     TText::ImportSubfoldersCaption, TText::ImportSubfoldersHint, TText::CliUsageRecursive, true},
    {settings::kAcompanyants, &TImportOptions::Companions, "companions", "Acompanantes",
     TText::ImportCompanionsCaption, TText::ImportCompanionsHint, TText::CliUsageCompanions, true},
    {settings::kOmetreImportades, &TImportOptions::SkipImported, "skip-imported",
     "OmitirImportadas", TText::ImportSkipImportedCaption, TText::ImportSkipImportedHint,
     TText::CliUsageSkipImported, true},
    {settings::kSeguirSiFalla, &TImportOptions::KeepGoing, "keep-going", "SeguirSiFalla",
     TText::ImportKeepGoingCaption, TText::ImportKeepGoingHint, TText::CliUsageKeepGoing, false},
    {settings::kCorregirDataCopia, &TImportOptions::CorrectDates, "correct-dates", "CorregirFecha",
     TText::ImportCorrectDatesCaption, TText::ImportCorrectDatesHint, TText::CliUsageCorrectDates,
     false},
    {settings::kTotsElsArxius, &TImportOptions::AllFiles, "all-files", "TodosArchivos",
     TText::ImportAllFilesCaption, TText::ImportAllFilesHint, TText::CliUsageAllFiles, true},
    {settings::kArxiuXMP, &TImportOptions::Sidecars, "sidecars", "ArchivoXmp",
     TText::ImportSidecarsCaption, TText::ImportSidecarsHint, TText::CliUsageSidecars, true},
};
inline constexpr size_t kImportOptionCount = std::size(kImportOptions);

// Read afresh from the settings file; a value ParseOnOff (settings.h) reads
// as on turns an option on, anything else leaves it off.
TImportOptions ReadImportOptions(const std::string& iniPath);
// Writes as "1" or "0" each key whose option differs from what the file
// holds (a missing key reads as off). Raises EIniFileException.
void WriteImportOptions(const std::string& iniPath, const TImportOptions& options);

} // namespace lumbrel

// lumbrel-cli's command line: what it accepts, what each option says for
// the run, and the usage text.
#pragma once

#include "organizer/copydata.h"
#include "organizer/copyplan.h"
#include "organizer/gpstrack.h"
#include "organizer/importoptions.h"
#include "organizer/naming.h"

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace lumbrel::cli {

struct TOptions {
    std::string settings;
    std::string command;
    bool help = false;
    bool json = false;
    std::optional<std::string> author;
    bool keepAuthor = false;
    std::optional<std::string> source, dest, mask, nameTemplate, backup;
    std::optional<bool> verify;
    bool dryRun = false;
    bool quiet = false;
    bool verbose = false;
    std::vector<std::string> files;
    // The card import flags, by the rows of kImportOptions: unset keeps the
    // settings key.
    std::array<std::optional<bool>, kImportOptionCount> import;
    std::optional<int64_t> timeShift;
    // "Datos de la copia": unset keeps the settings key.
    std::optional<std::string> copyright, credit, keywords, job;
    std::optional<bool> replaceCopyright;
    std::vector<std::string> gpx;
    std::optional<int64_t> gpxGap;
};

// A command line the program does not accept: main says why, then the
// usage, and ends with status 2.
class EUsageError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The options of argv, checked against the command. Raises EUsageError.
TOptions ParseArguments(int argc, char** argv);

// The usage text of --help and of every usage error.
std::string UsageText();

// The settings file used without --settings.
std::string DefaultSettingsPath();

// The author field as the window would hold it after typing --author.
TAuthorField AuthorField(const TOptions& o);
// "Datos de la copia": the settings' keys, each replaced by its option.
TCopyData CopyDataOf(const TOptions& o, const std::string& iniPath);
// The settings' import options, each replaced by its flag.
TImportOptions ImportOptionsOf(const TOptions& o, const std::string& iniPath);
// The tracks of --gpx, read whole before any picture; none without.
std::shared_ptr<const TGpsTrack> TrackOf(const TOptions& o);

} // namespace lumbrel::cli

// lumbrel-cli: the organizer without a window. "show" reads pictures and
// tells what a batch would name them; "process" runs the batch of "Procesar".
#include "cli/options.h"
#include "cli/process.h"
#include "cli/show.h"
#include "organizer/cameraauthors.h"
#include "organizer/catalogue.h"
#include "organizer/settings.h"
#include "organizer/usertexts.h"
#include "platform/datetime.h"
#include "platform/dirlist.h"
#include "platform/exceptions.h"
#include "platform/files.h"
#include "platform/format.h"

#include <iostream>

using namespace lumbrel;
using namespace lumbrel::cli;

namespace {

int Run(const TOptions& o) {
    const std::string iniPath =
        o.settings.empty() ? DefaultSettingsPath() : ExpandFileName(o.settings);
    if (o.command == "settings-path") {
        std::cout << iniPath << "\n";
        return 0;
    }
    // Another program's INI file is never read for cameras nor written.
    if (FileExists(iniPath) && !IsLumbrelSettingsFile(iniPath))
        throw Exception(Text(TText::CliNotLumbrelSettings, {iniPath}));
    // The table may be written beside a per-user settings file not made yet.
    if (o.command == "process" && !o.dryRun) CreateUserSettingsFolder(iniPath);
    const TOrganizerSettings s = ReadOrganizerSettingsAt(iniPath, ExecutableFolder());
    return o.command == "show" ? Show(o, s) : Process(o, s);
}

} // namespace

int main(int argc, char** argv) {
    try {
        PinLocalTimeZone();
        TOptions o;
        try {
            o = ParseArguments(argc, argv);
        } catch (const EUsageError& e) {
            std::cerr << "lumbrel-cli: " << PrintableText(e.what()) << "\n\n" << UsageText();
            return 2;
        }
        // Inside: --help names the settings file, which may fail to be found.
        if (o.help) {
            std::cout << UsageText() << "\n"
                      << Text(TText::CliSettingsInUse, {DefaultSettingsPath()}) << "\n";
            return 0;
        }
        return Run(o);
    } catch (const std::exception& e) {
        // Errors name files and folders: shown as the other lines show them.
        std::cerr << PrintableText(UserText(e)) << "\n";
        return 1;
    }
}

// The settings file: any bytes read as Lumbrel.ini (the file is the user's
// to edit), every section and the organizer's keys read, then one key
// written and read back; every other section must survive the write.
#include "organizer/settings.h"
#include "platform/exceptions.h"
#include "platform/inifile.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

using namespace lumbrel;

namespace {

void Check(bool condition) {
    if (!condition) std::abort();
}

const std::string& FilePath() {
    static const std::string path = [] {
        char name[] = "/tmp/lumbrel-ini-fuzz-XXXXXX";
        const int fd = mkstemp(name);
        Check(fd >= 0);
        close(fd);
        return std::string(name);
    }();
    return path;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string& path = FilePath();
    FILE* f = std::fopen(path.c_str(), "wb");
    Check(f != nullptr);
    if (size > 0) Check(std::fwrite(data, 1, size, f) == size);
    std::fclose(f);

    TIniFile ini(path);
    try {
        const auto sections = ini.ReadSections();
        for (const std::string& section : sections) {
            // A value is read whole or refused, never cut.
            try {
                const std::string value = ini.ReadString(section, "nom_a_gravar", "");
                Check(value.size() <= TIniFile::MaxValueLength);
            } catch (const EIniValueTooLong&) {
                const size_t cut = ini.ReadStringCut(section, "nom_a_gravar", "").size();
                // Cut short of a character that would not fit whole.
                Check(cut <= TIniFile::MaxValueLength && cut + 3 >= TIniFile::MaxValueLength);
            }
        }
        try {
            ReadOrganizerSettingsAt(path, "/tmp");
        } catch (const EIniValueTooLong&) {
        }

        ini.WriteString("opcions", "CarpetaOrigen", "/fotos/origen");
        Check(ini.ReadString("opcions", "CarpetaOrigen", "") == "/fotos/origen");
        const auto after = ini.ReadSections();
        for (const std::string& section : sections) {
            bool kept = false;
            for (const std::string& s : after)
                kept = kept || s == section;
            Check(kept);
        }
    } catch (const Exception&) {
        // The system's own errors (an unwritable file) are answers, not findings.
    }
    return 0;
}

// What every copy carries beyond its author and comment: the copy's
// metadata template ("Datos de la copia"), keys of [opcions] all empty
// unless set, shared by the organizer, the configurator and lumbrel-cli.
#pragma once

#include "platform/datetime.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace lumbrel {

namespace settings {
// May hold {Autor} (the copy's author) and {yyyy} (the capture's year).
constexpr char kCopyright[] = "Copyright";
// "1": the template's copyright replaces one the picture has.
constexpr char kReemplacarCopyright[] = "ReemplacarCopyright";
constexpr char kCredit[] = "Credit";
constexpr char kParaulesClau[] = "ParaulesClau"; // keywords, "a;b;c"
constexpr char kCodiFeina[] = "CodiFeina";       // the shoot's job code; {codigo} in names
// Seconds two GPS track points may be apart for a position between them.
constexpr char kMaxSaltGPX[] = "MaxSaltGPX";
} // namespace settings

namespace gpx {
// Two points further apart than this are a gap: nothing is placed between
// them (five minutes; --gpx-gap, MaxSaltGPX).
constexpr int64_t kDefaultMaxGapSeconds = 300;
constexpr int64_t kLongestGapSeconds = 86400;
} // namespace gpx

struct TCopyData {
    std::string Copyright;
    bool ReplaceCopyright = false;
    std::string Credit;
    std::string Keywords;
    std::string JobCode;
    bool operator==(const TCopyData&) const = default;
};

// Read afresh from the settings file.
TCopyData ReadCopyData(const std::string& iniPath);
// Writes each key whose value differs from what the file holds. Raises
// EIniFileException.
void WriteCopyData(const std::string& iniPath, const TCopyData& data);
// The job code alone (the organizer's field).
void WriteJobCode(const std::string& iniPath, const std::string& jobCode);

// MaxSaltGPX: whole seconds from 0 to a day; the default for anything else.
int64_t ReadMaxGapSeconds(const std::string& iniPath);
// Written only when it differs from what the file gives. Raises EIniFileException.
void WriteMaxGapSeconds(const std::string& iniPath, int64_t seconds);

// The keywords of a "a;b;c" text: trimmed, empty ones and repeats dropped.
std::vector<std::string> SplitKeywords(std::string_view text);

// The copyright of one copy: {Autor} and {yyyy} (any case) replaced by the
// author and the capture's year; blanks at the end (a missing author) cut.
std::string FillCopyright(std::string_view tmpl, std::string_view author, TDateTime capture);

} // namespace lumbrel

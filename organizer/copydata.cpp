/*
 * Reads and writes the copy's metadata settings in an ini file and turns their text into usable
 * values. Each call opens the file anew and keeps nothing between calls. Writers compare with what
 * the file holds first and write just the keys that differ, while readers turn a missing key into
 * an empty text, off or the default gap.
 */
#include "organizer/copydata.h"

#include "organizer/nametemplate.h"
#include "organizer/settings.h"
#include "platform/format.h"
#include "platform/inifile.h"

#include <algorithm>
#include <charconv>

namespace lumbrel {

namespace {
// A value ParseOnOff does not recognise counts as off.
bool IsOn(std::string_view value) {
    return ParseOnOff(value).value_or(false);
}
} // namespace

TCopyData ReadCopyData(const std::string& iniPath) {
    const TIniFile ini(iniPath);
    const auto read = [&](const char* key) { return ini.ReadString(settings::kSection, key, ""); };
    TCopyData d;
    d.Copyright = read(settings::kCopyright);
    d.ReplaceCopyright = IsOn(read(settings::kReemplacarCopyright));
    d.Credit = read(settings::kCredit);
    d.Keywords = read(settings::kParaulesClau);
    d.JobCode = read(settings::kCodiFeina);
    return d;
}

void WriteCopyData(const std::string& iniPath, const TCopyData& data) {
    TIniFile ini(iniPath);
    // Only what changes is written: a file that never had the keys keeps
    // its lines while the fields stay empty.
    const auto write = [&](const char* key, const std::string& value) {
        if (ini.ReadString(settings::kSection, key, "") != value)
            ini.WriteString(settings::kSection, key, value);
    };
    write(settings::kCopyright, data.Copyright);
    // Compared as on or off and not as text, so a missing key with the option off adds no line,
    // and another accepted spelling of on is left as it is.
    if (IsOn(ini.ReadString(settings::kSection, settings::kReemplacarCopyright, "")) !=
        data.ReplaceCopyright)
        ini.WriteString(settings::kSection, settings::kReemplacarCopyright,
                        data.ReplaceCopyright ? "1" : "0");
    write(settings::kCredit, data.Credit);
    write(settings::kParaulesClau, data.Keywords);
    write(settings::kCodiFeina, data.JobCode);
}

void WriteJobCode(const std::string& iniPath, const std::string& jobCode) {
    TIniFile ini(iniPath);
    if (ini.ReadString(settings::kSection, settings::kCodiFeina, "") != jobCode)
        ini.WriteString(settings::kSection, settings::kCodiFeina, jobCode);
}

int64_t ReadMaxGapSeconds(const std::string& iniPath) {
    const TIniFile ini(iniPath);
    const std::string text(Trim(ini.ReadString(settings::kSection, settings::kMaxSaltGPX, "")));
    int64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // The whole trimmed text must be one number: "300s" leaves end before the last character and
    // gives the default, as do "-5" and 86401. Zero is accepted.
    if (text.empty() || error != std::errc() || end != text.data() + text.size() || value < 0 ||
        value > gpx::kLongestGapSeconds)
        return gpx::kDefaultMaxGapSeconds;
    return value;
}

void WriteMaxGapSeconds(const std::string& iniPath, int64_t seconds) {
    // A missing key reads as the default, so writing 300 then adds no line.
    if (ReadMaxGapSeconds(iniPath) == seconds) return;
    TIniFile(iniPath).WriteString(settings::kSection, settings::kMaxSaltGPX,
                                  std::to_string(seconds));
}

std::vector<std::string> SplitKeywords(std::string_view text) {
    std::vector<std::string> words;
    // The bound includes text.size() so that the last word is handled like the others; start then
    // passes the size and the loop ends. "sol; mar;;sol" gives "sol" and "mar", in order of first
    // appearance; repeats are matched with regard to case.
    for (size_t start = 0; start <= text.size();) {
        size_t end = text.find(';', start);
        if (end == std::string_view::npos) end = text.size();
        const std::string_view word = Trim(text.substr(start, end - start));
        if (!word.empty() && std::find(words.begin(), words.end(), word) == words.end())
            words.emplace_back(word);
        start = end + 1;
    }
    return words;
}

// With "{Autor} {yyyy}", no author and a capture in 2008, the text is " 2008" before the trim and
// "2008" after it.
std::string FillCopyright(std::string_view tmpl, std::string_view author, TDateTime capture) {
    // The year first: an author's text is never searched for placeholders.
    std::string text = ReplaceAllNoCase(tmpl, "{yyyy}", Format("%04d", DecodeDate(capture).year));
    text = ReplaceAllNoCase(text, "{Autor}", author);
    return std::string(Trim(text));
}

} // namespace lumbrel

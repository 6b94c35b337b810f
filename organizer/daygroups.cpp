#include "organizer/daygroups.h"

#include "organizer/cardimport.h"
#include "platform/files.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <string_view>

namespace lumbrel {

namespace {
// Sunday first, as DayOfWeek counts.
constexpr std::string_view kWeekdays[] = {"domingo", "lunes",   "martes", "miércoles",
                                          "jueves",  "viernes", "sábado"};
constexpr std::string_view kMonths[] = {"enero",      "febrero", "marzo",     "abril",
                                        "mayo",       "junio",   "julio",     "agosto",
                                        "septiembre", "octubre", "noviembre", "diciembre"};
constexpr std::string_view kHeifExtensions[] = {".heic", ".heif", ".avif", ".hif"};

std::string Lower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(), [](char c) {
        return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
    });
    return text;
}

std::string Count(int n, std::string_view one, std::string_view many) {
    return std::to_string(n) + " " + std::string(n == 1 ? one : many);
}
} // namespace

TDayItemKind DayItemKindOf(const std::string& path) {
    const std::string ext = Lower(ExtractFileExt(path));
    if (IsJpegExtension(ext)) return dkPhoto;
    if (std::find(std::begin(kHeifExtensions), std::end(kHeifExtensions), ext) !=
        std::end(kHeifExtensions))
        return dkPhoto;
    switch (CompanionKindOf(ext)) {
    case ckRaw:
        return dkPhoto;
    case ckVideo:
        return dkVideo;
    default:
        return dkOther;
    }
}

std::vector<TDayGroup> GroupByDay(const std::vector<TDayItem>& items) {
    // Keyed by the whole day; the unknown ones after every date.
    std::map<double, TDayGroup> days;
    TDayGroup unknown;
    for (size_t row = 0; row < items.size(); ++row) {
        const TDayItem& item = items[row];
        const bool known = item.Time > 0 && std::isfinite(item.Time);
        TDayGroup& group = known ? days[std::floor(item.Time)] : unknown;
        if (known) group.Day = std::floor(item.Time);
        group.Rows.push_back(row);
        switch (item.Kind) {
        case dkPhoto:
            ++group.Photos;
            break;
        case dkVideo:
            ++group.Videos;
            break;
        case dkOther:
            ++group.Others;
            break;
        }
    }
    std::vector<TDayGroup> groups;
    groups.reserve(days.size() + 1);
    for (auto& [day, group] : days)
        groups.push_back(std::move(group));
    if (!unknown.Rows.empty()) groups.push_back(std::move(unknown));
    return groups;
}

std::string DayHeaderText(const TDayGroup& group) {
    std::string text;
    if (group.Day > 0) {
        const TDateParts date = DecodeDate(group.Day);
        text = std::string(kWeekdays[(DayOfWeek(group.Day) + 6) % 7]) + ", " +
               std::to_string(date.day) + " de " + std::string(kMonths[(date.month + 11) % 12]) +
               " de " + std::to_string(date.year);
    } else {
        text = "Sin fecha";
    }
    std::string counts;
    const auto add = [&counts](int n, std::string_view one, std::string_view many) {
        if (n == 0) return;
        if (!counts.empty()) counts += ", ";
        counts += Count(n, one, many);
    };
    add(group.Photos, "foto", "fotos");
    add(group.Videos, "vídeo", "vídeos");
    add(group.Others, "archivo", "archivos");
    return counts.empty() ? text : text + " — " + counts;
}

} // namespace lumbrel

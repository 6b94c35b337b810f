/*
 * Sorts the rows of a listing into days and words each day's header. DayItemKindOf gives the kind
 * from a file's extension, GroupByDay counts the kinds while it collects row numbers, and
 * DayHeaderText turns one group's day and counts into text. Groups refer to items by their index
 * in the listing, so they hold only while that listing keeps its order.
 */
#include "organizer/daygroups.h"

#include "organizer/cardimport.h"
#include "organizer/catalogue.h"
#include "organizer/usertexts.h"
#include "platform/files.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <string_view>

namespace lumbrel {

namespace {
// Sunday first, as DayOfWeek counts.
constexpr TText kWeekdays[] = {TText::DaySunday,    TText::DayMonday,   TText::DayTuesday,
                               TText::DayWednesday, TText::DayThursday, TText::DayFriday,
                               TText::DaySaturday};
constexpr TText kMonths[] = {TText::MonthJanuary, TText::MonthFebruary, TText::MonthMarch,
                             TText::MonthApril,   TText::MonthMay,      TText::MonthJune,
                             TText::MonthJuly,    TText::MonthAugust,   TText::MonthSeptember,
                             TText::MonthOctober, TText::MonthNovember, TText::MonthDecember};
constexpr std::string_view kHeifExtensions[] = {".heic", ".heif", ".avif", ".hif"};

std::string Lower(std::string text) {
    // Changes ASCII letters only, which no locale can alter; other bytes pass through.
    std::transform(text.begin(), text.end(), text.begin(), [](char c) {
        return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
    });
    return text;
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
        // The test for above zero also turns away NaN, which as a map key would break the
        // ordering; isfinite turns away infinity.
        const bool known = item.Time > 0 && std::isfinite(item.Time);
        // The whole part of the time is the key, so 39598.43 and 39598.90 share day 39598. The
        // map's ascending keys give the date order.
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
    // Added last and only when it has rows, so an empty listing gives no groups.
    if (!unknown.Rows.empty()) groups.push_back(std::move(unknown));
    return groups;
}

std::string DayHeaderText(const TDayGroup& group) {
    std::string text;
    if (group.Day > 0) {
        const TDateParts date = DecodeDate(group.Day);
        // Both indexes turn a count from 1 into one from 0. For Friday, 30 May 2008, (6 + 6) % 7
        // is 5 and (5 + 11) % 12 is 4, the entries for Friday and May.
        text = Text(TText::DayHeaderDate,
                    {Text(kWeekdays[(DayOfWeek(group.Day) + 6) % 7]), std::to_string(date.day),
                     Text(kMonths[(date.month + 11) % 12]), std::to_string(date.year)});
    } else {
        text = Text(TText::DayHeaderNoDate);
    }
    std::string counts;
    const auto add = [&counts](int n, TText one, TText many) {
        if (n == 0) return;
        // The comma depends on what is already there, not on the kind, so a day with only videos
        // does not start with one.
        if (!counts.empty()) counts += ", ";
        counts += CountText(n, Text(one), Text(many));
    };
    add(group.Photos, TText::DayPhotoOne, TText::DayPhotoMany);
    add(group.Videos, TText::DayVideoOne, TText::DayVideoMany);
    add(group.Others, TText::DayOtherOne, TText::DayOtherMany);
    return counts.empty() ? text : Text(TText::DayHeaderCounts, {text, counts});
}

} // namespace lumbrel

// A listing grouped by the day its items were taken, and the Spanish header
// of each day ("viernes, 30 de mayo de 2008 — 42 fotos, 3 vídeos").
#pragma once

#include "platform/datetime.h"

#include <string>
#include <vector>

namespace lumbrel {

enum TDayItemKind { dkPhoto, dkVideo, dkOther };

// What a file counts as in a day's header, from its extension: JPEGs, RAWs
// and HEIF stills are photos, camera movies videos, the rest files.
TDayItemKind DayItemKindOf(const std::string& path);

struct TDayItem {
    // The capture time, else the file's time; 0 while it is not known.
    TDateTime Time = 0;
    TDayItemKind Kind = dkOther;
};

struct TDayGroup {
    // The day's date (time of day 0); 0 for the items whose time is unknown.
    TDateTime Day = 0;
    // The listing's rows of the day, in the listing's order.
    std::vector<size_t> Rows;
    int Photos = 0, Videos = 0, Others = 0;
};

// One group per day, the days in date order and the items without a time
// last; each group's rows keep the listing's order.
std::vector<TDayGroup> GroupByDay(const std::vector<TDayItem>& items);

// "viernes, 30 de mayo de 2008 — 42 fotos, 3 vídeos"; "1 foto", "2 archivos";
// kinds with no item left out. "Sin fecha" stands for the day of a group
// without a time.
std::string DayHeaderText(const TDayGroup& group);

} // namespace lumbrel

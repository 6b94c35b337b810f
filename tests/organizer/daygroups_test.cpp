// A listing grouped by capture day and each day's header.
#include "organizer/daygroups.h"

#include <gtest/gtest.h>

using namespace lumbrel;

namespace {

TDateTime At(int year, int month, int day, int hour) {
    return EncodeDateTime(year, month, day, hour, 0, 0, 0);
}

TEST(DayGroups, DaysInDateOrderRowsInListingOrder) {
    // Rows are indexes into this list. The items of 30 May are at 1, 3 and 5, taken at 23, 0 and
    // 15 hours, and the group keeps them as 1, 3, 5 and not by hour. Midnight belongs to the day
    // it starts.
    const std::vector<TDayItem> items = {
        {At(2008, 5, 31, 9), dkPhoto},
        {At(2008, 5, 30, 23), dkPhoto},
        {0, dkOther},
        {At(2008, 5, 30, 0), dkVideo},
        {At(2008, 5, 31, 20), dkPhoto},
        {At(2008, 5, 30, 15), dkPhoto},
    };
    const std::vector<TDayGroup> groups = GroupByDay(items);
    ASSERT_EQ(groups.size(), 3u);
    EXPECT_EQ(groups[0].Day, EncodeDate(2008, 5, 30));
    EXPECT_EQ(groups[0].Rows, (std::vector<size_t>{1, 3, 5}));
    EXPECT_EQ(groups[0].Photos, 2);
    EXPECT_EQ(groups[0].Videos, 1);
    EXPECT_EQ(groups[1].Rows, (std::vector<size_t>{0, 4}));
    // Items without a time come last.
    EXPECT_EQ(groups[2].Day, 0);
    // A time of 0 marks an item without a date; its group goes after the dated ones although 0 is
    // the smallest value.
    EXPECT_EQ(groups[2].Rows, (std::vector<size_t>{2}));
    EXPECT_TRUE(GroupByDay({}).empty());
}

// Kinds with a count of zero are left out, a count of one takes the singular, and day 0 gives "Sin
// fecha" in place of a date.
TEST(DayGroups, HeaderNamesTheDayAndCountsEachKind) {
    const struct {
        TDateTime Day;
        int Photos, Videos, Others;
        const char* Text;
    } cases[] = {
        {EncodeDate(2008, 5, 30), 42, 3, 0, "viernes, 30 de mayo de 2008 — 42 fotos, 3 vídeos"},
        {EncodeDate(2012, 3, 4), 1, 0, 0, "domingo, 4 de marzo de 2012 — 1 foto"},
        {EncodeDate(2024, 1, 1), 0, 1, 2, "lunes, 1 de enero de 2024 — 1 vídeo, 2 archivos"},
        {EncodeDate(2023, 12, 27), 0, 0, 1, "miércoles, 27 de diciembre de 2023 — 1 archivo"},
        {0, 2, 0, 0, "Sin fecha — 2 fotos"},
    };
    for (const auto& c : cases) {
        TDayGroup group;
        group.Day = c.Day;
        group.Photos = c.Photos;
        group.Videos = c.Videos;
        group.Others = c.Others;
        EXPECT_EQ(DayHeaderText(group), c.Text);
    }
}

// The case of the extension does not matter, and a file with an unknown extension or none counts
// as dkOther.
TEST(DayGroups, KindFromTheExtension) {
    EXPECT_EQ(DayItemKindOf("/c/DSC_0001.JPG"), dkPhoto);
    EXPECT_EQ(DayItemKindOf("/c/IMG_1.cr2"), dkPhoto);
    EXPECT_EQ(DayItemKindOf("/c/IMG_1.HEIC"), dkPhoto);
    EXPECT_EQ(DayItemKindOf("/c/MVI_1.MOV"), dkVideo);
    EXPECT_EQ(DayItemKindOf("/c/notas.txt"), dkOther);
    EXPECT_EQ(DayItemKindOf("/c/sin_extension"), dkOther);
}

} // namespace

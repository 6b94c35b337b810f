// The grid grouped by capture day: a header per day with its counts, and the
// header's tick that ticks the day's items in the list.
#include "qt_environment.h"

#include "orgwindow/thumbnailgrid.h"
#include "platform/jpegimage.h"
#include "support/folder_helpers.h"

#include <QAction>
#include <QLabel>
#include <QListWidget>
#include <QTest>

#include <gtest/gtest.h>

#include <utime.h>

using namespace lumbrel;

namespace {

QString U(const char* s) {
    return QString::fromUtf8(s);
}

// A picture without Exif: its day is its file's.
void WritePicture(const std::string& path, TDateTime modified) {
    TRgbImage pixels;
    pixels.width = 64;
    pixels.height = 48;
    pixels.pixels.assign(size_t{64} * 48 * 3, 90);
    const std::vector<uint8_t> encoded = EncodeJpeg(pixels, 90);
    test::WriteFileBytes(path, std::string(encoded.begin(), encoded.end()));
    utimbuf times{};
    times.actime = times.modtime = DateTimeToTimeT(modified);
    ASSERT_EQ(utime(path.c_str(), &times), 0);
}

TEST(DayGroups, TheGridHasAHeaderPerDayWhoseTickTicksTheDay) {
    test::TOrganizerFolder folder;
    folder.WriteSettings("Arxius_a_buscar=*.jpg\n");
    WritePicture(folder.Origen() + "/a.jpg", EncodeDateTime(2008, 5, 31, 10, 0, 0, 0));
    WritePicture(folder.Origen() + "/b.jpg", EncodeDateTime(2008, 5, 30, 12, 0, 0, 0));
    WritePicture(folder.Origen() + "/c.jpg", EncodeDateTime(2008, 5, 31, 18, 30, 0, 0));
    auto w = folder.OpenWindow();
    w->VerMiniaturas->trigger();
    TThumbnailGrid* grid = w->MiniaturasOrigen;
    ASSERT_SOON_EQ(grid->Received(), grid->Expected(), 20000);
    ASSERT_SOON_EQ(grid->DayCount(), 2, 5000);
    EXPECT_EQ(grid->DayHeader(0), U("viernes, 30 de mayo de 2008 — 1 foto"));
    EXPECT_EQ(grid->DayHeader(1), U("sábado, 31 de mayo de 2008 — 2 fotos"));
    EXPECT_EQ(grid->DayRows(1), (std::vector<int>{0, 2}));
    // The list keeps its order; each item sits under its day's header.
    EXPECT_EQ(test::Items(w->Origenes), (QStringList{"a.jpg", "b.jpg", "c.jpg"}));
    const auto top = [grid](int row) {
        return grid->visualRect(grid->model()->index(row, 0)).top();
    };
    EXPECT_GT(top(1), grid->DayHeaderRect(0).bottom());
    EXPECT_LT(top(1), grid->DayHeaderRect(1).top());
    EXPECT_GT(top(0), grid->DayHeaderRect(1).bottom());
    EXPECT_GE(top(2), top(0));

    EXPECT_EQ(w->ACopiar->text(), U("Se copiarán 3 de 3"));
    // Ticked all: the header's tick unticks the day, and ticks it again.
    QTest::mouseClick(grid->viewport(), Qt::LeftButton, {}, grid->DayHeaderRect(1).center());
    EXPECT_EQ(w->Origenes->item(0)->checkState(), Qt::Unchecked);
    EXPECT_EQ(w->Origenes->item(1)->checkState(), Qt::Checked);
    EXPECT_EQ(w->Origenes->item(2)->checkState(), Qt::Unchecked);
    EXPECT_EQ(w->ACopiar->text(), U("Se copiará 1 de 3"));
    // One of the day ticked by hand: the header ticks the whole day.
    w->Origenes->item(2)->setCheckState(Qt::Checked);
    QTest::mouseClick(grid->viewport(), Qt::LeftButton, {}, grid->DayHeaderRect(1).center());
    EXPECT_EQ(w->Origenes->item(0)->checkState(), Qt::Checked);
    EXPECT_EQ(w->Origenes->item(2)->checkState(), Qt::Checked);
    EXPECT_EQ(w->ACopiar->text(), U("Se copiarán 3 de 3"));
    w->close();
}

} // namespace

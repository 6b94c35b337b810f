// The source list as a grid of thumbnails: the list's own items (same model,
// same selection, same ticks), each with its thumbnail, file name and
// capture time, grouped under a header per capture day whose tick ticks the
// day. Thumbnails are made off the window's thread, the visible
// ones first, and only while the grid is shown.
#pragma once

#include "organizer/daygroups.h"
#include "organizer/thumbcache.h"
#include "organizer/thumbhelper.h"
#include "organizer/thumbnails.h"
#include "orgwindow/batchthread.h"

#include <QCache>
#include <QFontMetrics>
#include <QListView>
#include <QPixmap>
#include <QStringList>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class QListWidget;
class QTimer;

namespace lumbrel {

// A tile's caption for a text width: each line ("name", "time") elided in
// its middle to fit, the lines kept apart (line separators).
QString FitCaption(const QString& caption, const QFontMetrics& metrics, int width);

class TThumbnailGrid : public QListView {
    Q_OBJECT
public:
    static constexpr int kThumbnailSide = 160;

    // Shows list's items; list outlives the grid.
    explicit TThumbnailGrid(QListWidget* list, QWidget* parent = nullptr);
    ~TThumbnailGrid() override;

    // A new listing, one full path per list row in its order; an empty path
    // for an item that has no tile of its own. companions, when given, holds
    // each row's companion files (a JPEG's RAW twin): their badges join the
    // row's. What the previous listing still had to make is dropped.
    void SetListing(std::vector<std::string> paths,
                    const std::vector<std::vector<std::string>>& companions = {});
    // Thumbnails are made only while the grid is active (shown).
    void SetActive(bool active);
    bool Active() const { return active_; }
    // Rows whose copy is already in the destination (marked).
    void SetImported(int row, bool imported);

    // What a row shows.
    bool HasThumbnail(int row) const;
    QImage Thumbnail(int row) const;
    QString CaptureText(int row) const;
    // The badges over a row's tile: its kind's, then its companions'.
    QStringList Badges(int row) const;
    // Why a row has no thumbnail (a damaged picture, a decoder that failed
    // on it); empty otherwise.
    QString Problem(int row) const;
    bool Imported(int row) const;
    // The text under a row's thumbnail.
    QString Caption(int row) const;
    // Rows of this listing answered so far (thumbnails and problems).
    int Received() const { return received_; }
    // Rows of this listing that will get an answer.
    int Expected() const { return expected_; }
    // The placeholder shown until a thumbnail arrives.
    const QPixmap& Placeholder() const { return placeholder_; }
    // What a row with a problem shows instead: the placeholder with a "⚠".
    const QPixmap& WarningPlaceholder() const { return warning_; }
    // Its pixmap for painting: the thumbnail, else the warning or the
    // placeholder.
    QPixmap Picture(int row);

    // The capture days, in date order (the items without a time last).
    int DayCount() const { return static_cast<int>(groups_.size()); }
    QString DayHeader(int day) const;
    std::vector<int> DayRows(int day) const;
    // A day's header, where the viewport shows it.
    QRect DayHeaderRect(int day) const;
    // Ticks every item of the day; unticks them when all are ticked.
    void ToggleDay(int day);

    void doItemsLayout() override;

signals:
    // A thumbnail, or why there is none, arrived for row.
    void ThumbnailReceived(int row);

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void scrollContentsBy(int dx, int dy) override;

private:
    struct TCell {
        // The thumbnail, compressed (a few kilobytes, decoded when painted).
        std::vector<uint8_t> Jpeg;
        QString Capture;
        QString Problem;
        QStringList Badges;
        bool Imported = false;
    };
    void Receive(const TThumbnailResult& result, std::vector<uint8_t> jpeg);
    void StartQueue();
    // The rows on screen go first.
    void PrioritizeVisible();
    void Regroup();
    // Each day's header above its items, the items in the listing's order.
    void LayOutDays();

    QListWidget* list_;
    std::vector<std::string> paths_;
    std::vector<TCell> cells_;
    bool active_ = false;
    bool started_ = false;
    uint64_t generation_ = 0;
    int received_ = 0;
    int expected_ = 0;
    QPixmap placeholder_;
    QPixmap warning_;
    // Decoded thumbnails of the rows painted lately (cost in kilobytes).
    QCache<int, QPixmap> pixmaps_;
    QTimer* prioritizeTimer_ = nullptr;
    // Each row's day and kind; the days and their headers' places (in the
    // contents' coordinates).
    std::vector<TDayItem> dayItems_;
    std::vector<TDayGroup> groups_;
    std::vector<QRect> headerRects_;
    // Thumbnails arrive one by one: the days are regrouped once for a run.
    QTimer* regroupTimer_ = nullptr;
    bool layingOut_ = false;
    TThumbnailCache cache_;
    // The desktop's thumbnail cache, kept across runs.
    const TSharedThumbnails shared_{TSharedThumbnails::DefaultRoot()};
    // The decoders of HEIF files and movies, in processes of their own.
    std::unique_ptr<TThumbnailHelpers> helpers_;
    // Hands the workers' results to the window's thread.
    TBatchThread inbox_;
    // Last: its threads are joined before anything they use goes.
    std::unique_ptr<TThumbnailQueue> queue_;
};

} // namespace lumbrel

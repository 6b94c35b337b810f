/*
 * Shows a list widget's items as tiles under one header per day and fills them with thumbnails
 * made on worker threads. SetListing resets what is held per row; once the grid is active,
 * StartQueue gives the paths to the queue, whose results pass through the inbox to Receive.
 * Receive stores them in the row's cell and has the days regrouped soon after. Painting goes the
 * other way: the delegate asks the grid for a row's picture, caption and badges. The row number
 * ties the list, paths_, cells_, dayItems_ and the pixmap cache together, so they have to change
 * together.
 */
#include "orgwindow/thumbnailgrid.h"

#include "orgwindow/capturetext.h"
#include "platform/files.h"
#include "platform/jpegimage.h"

#include <QListWidget>
#include <QMouseEvent>
#include <QPainter>
#include <QScopedValueRollback>
#include <QScrollBar>
#include <QStyledItemDelegate>
#include <QTimer>

#include <algorithm>
#include <exception>

namespace lumbrel {

namespace {
// The grid step: 160 + 24 = 184 pixels across and 160 + 56 = 216 down, the extra height being room
// for the caption.
constexpr int kCellWidth = TThumbnailGrid::kThumbnailSide + 24;
constexpr int kCellHeight = TThumbnailGrid::kThumbnailSide + 56;
// What the style keeps free on each side of an item's text.
constexpr int kTextMargin = 4;
// Decoded thumbnails kept for painting, in kilobytes (about 800 of them).
constexpr int kPixmapCacheKb = 64 * 1024;
// A mark before the name: copied already, or damaged.
const QString kImportedMark = QString::fromUtf8("\u2714 ");
const QString kDamagedMark = QString::fromUtf8("\u26A0 ");
constexpr int kBadgeMargin = 4;
constexpr int kBadgePadding = 3;
constexpr int kHeaderHeight = 28;
constexpr int kHeaderMargin = 6;
constexpr int kRegroupDelayMs = 50;

// QImage only borrows the pixels it is given, so the copy lets the result outlive rgb. The row
// length is stated because the rows are packed: at a width of 5 they take 15 bytes, where QImage
// would assume 16.
QImage ToImage(const TRgbImage& rgb) {
    return QImage(rgb.pixels.data(), rgb.width, rgb.height, static_cast<qsizetype>(rgb.width) * 3,
                  QImage::Format_RGB888)
        .copy();
}

// Paints an item as the list has it (tick, selection) with its thumbnail
// above its name and capture time.
class TThumbnailDelegate : public QStyledItemDelegate {
public:
    // The grid is also the parent and deletes the delegate, so grid_ stays valid for as long as Qt
    // can ask it to paint.
    explicit TThumbnailDelegate(TThumbnailGrid* grid) : QStyledItemDelegate(grid), grid_(grid) {}

    // 180 by 212 for whichever row is asked, which the view's uniform item sizes rely on.
    QSize sizeHint(const QStyleOptionViewItem&, const QModelIndex&) const override {
        return {kCellWidth - 4, kCellHeight - 4};
    }

    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override {
        QStyledItemDelegate::paint(painter, option, index);
        // After the base class, or the thumbnail would cover the badges.
        PaintBadges(painter, option.rect, grid_->Badges(index.row()));
    }

protected:
    // The base fills the option from the model (tick, fonts, state); picture and text are then
    // replaced by the grid's own, so this order matters.
    void initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const override {
        QStyledItemDelegate::initStyleOption(option, index);
        // Set by hand because an item without an icon in the model has no decoration, and the
        // style would leave no room for the picture.
        option->features |= QStyleOptionViewItem::HasDecoration | QStyleOptionViewItem::WrapText;
        option->decorationPosition = QStyleOptionViewItem::Top;
        option->decorationAlignment = Qt::AlignCenter;
        option->decorationSize =
            QSize(TThumbnailGrid::kThumbnailSide, TThumbnailGrid::kThumbnailSide);
        option->displayAlignment = Qt::AlignHCenter | Qt::AlignTop;
        // Also replaces the warning icon that Receive gives the list's item: here the whole
        // picture carries the warning.
        option->icon = QIcon(grid_->Picture(index.row()));
        // Each line elided on its own and none wrapped: a long name never
        // runs into the capture time below it.
        option->features &= ~QStyleOptionViewItem::WrapText;
        // Room for 184 - 4 - 2 * 4 = 172 pixels of text per line.
        option->text = FitCaption(grid_->Caption(index.row()), option->fontMetrics,
                                  kCellWidth - 4 - 2 * kTextMargin);
        option->textElideMode = Qt::ElideNone;
    }

private:
    // Side by side over the thumbnail's top left corner, light on dark.
    static void PaintBadges(QPainter* painter, const QRect& cell, const QStringList& badges) {
        if (badges.isEmpty()) return;
        painter->save();
        QFont font = painter->font();
        font.setBold(true);
        // A 10-point font gives 8-point badges. The floor of 6 also covers a font sized in pixels,
        // whose point size reads as -1.
        font.setPointSizeF(std::max(6.0, font.pointSizeF() * 0.8));
        painter->setFont(font);
        const QFontMetrics metrics(font);
        int x = cell.left() + kBadgeMargin;
        for (const QString& badge : badges) {
            const QRect box(x, cell.top() + kBadgeMargin,
                            metrics.horizontalAdvance(badge) + 2 * kBadgePadding,
                            metrics.height() + kBadgePadding);
            painter->setPen(Qt::NoPen);
            painter->setBrush(QColor(0, 0, 0, 170));
            painter->drawRoundedRect(box, 3, 3);
            painter->setPen(Qt::white);
            painter->drawText(box, Qt::AlignCenter, badge);
            // right() is the last pixel inside the box, so the gap between two badges is 3 pixels,
            // one less than the margin.
            x = box.right() + kBadgeMargin;
        }
        painter->restore();
    }

    TThumbnailGrid* grid_;
};
} // namespace

TThumbnailGrid::TThumbnailGrid(QListWidget* list, QWidget* parent)
    : QListView(parent), list_(list), pixmaps_(kPixmapCacheKb) {
    // The model comes first: setModel gives the view a selection model of its own, and a shared
    // one is accepted only if it belongs to the view's current model.
    setModel(list->model());
    // One selection for both views: what is selected in one is in the other.
    setSelectionModel(list->selectionModel());
    setSelectionMode(QAbstractItemView::ExtendedSelection);
    setViewMode(QListView::IconMode);
    // Free, for the items to be placed under their day; nothing is dragged.
    setMovement(QListView::Free);
    // Has to follow setMovement, which turns dragging on for any movement but Static.
    setDragEnabled(false);
    // A resize lays the items out again, which ends in doItemsLayout and so fits the days to the
    // new width.
    setResizeMode(QListView::Adjust);
    setWrapping(true);
    setUniformItemSizes(true);
    setWordWrap(true);
    setIconSize(QSize(kThumbnailSide, kThumbnailSide));
    setGridSize(QSize(kCellWidth, kCellHeight));
    setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    setItemDelegate(new TThumbnailDelegate(this));

    // 160 by 120 pixels, a landscape 4:3 frame within the square icon.
    placeholder_ = QPixmap(kThumbnailSide, kThumbnailSide * 3 / 4);
    placeholder_.fill(palette().color(QPalette::Midlight));
    {
        QPainter painter(&placeholder_);
        painter.setPen(palette().color(QPalette::Mid));
        // One pixel less to the right and below, since a one-pixel outline is drawn just outside
        // the rectangle's far edges and would be cut off.
        painter.drawRect(placeholder_.rect().adjusted(0, 0, -1, -1));
    }
    // Shares its pixels until the painter below draws on it, which detaches it: the plain
    // placeholder gets no sign.
    warning_ = placeholder_;
    {
        QPainter painter(&warning_);
        QFont font = painter.font();
        font.setPixelSize(warning_.height() / 3);
        painter.setFont(font);
        painter.setPen(palette().color(QPalette::Dark));
        painter.drawText(warning_.rect(), Qt::AlignCenter, QString(QChar(0x26A0)));
    }
    // Read here, before the workers start.
    helpers_ = std::make_unique<TThumbnailHelpers>(
        TThumbnailHelperOptions{ThumbnailHelperProgram()}, DefaultThumbnailThreads());

    // With no delay it fires once control is back in the event loop, so a run of scroll, resize
    // and layout calls costs one walk over the rows.
    prioritizeTimer_ = new QTimer(this);
    prioritizeTimer_->setSingleShot(true);
    prioritizeTimer_->setInterval(0);
    connect(prioritizeTimer_, &QTimer::timeout, this, [this] { PrioritizeVisible(); });

    regroupTimer_ = new QTimer(this);
    regroupTimer_->setSingleShot(true);
    regroupTimer_->setInterval(kRegroupDelayMs);
    connect(regroupTimer_, &QTimer::timeout, this, [this] { Regroup(); });
    // A tick in either view changes its day's header tick.
    connect(list->model(), &QAbstractItemModel::dataChanged, viewport(),
            [this] { viewport()->update(); });
}

TThumbnailGrid::~TThumbnailGrid() {
    // A decode under way in a helper ends at once; the workers are joined
    // then: nothing more is handed over.
    helpers_->Shutdown();
    queue_.reset();
    // Last, because the queue's handler posts here until its workers are joined, and the posted
    // calls hold this grid.
    inbox_.Stop();
}

// The list must already hold the new items: a row with an empty path takes its kind from the
// item's text.
void TThumbnailGrid::SetListing(std::vector<std::string> paths,
                                const std::vector<std::vector<std::string>>& companions) {
    paths_ = std::move(paths);
    // Fresh cells lose their imported marks too, so SetImported has to be called again for a new
    // listing.
    cells_.assign(paths_.size(), {});
    // The companions' badges are known from their names; the row's own
    // comes with its thumbnail, before them.
    for (size_t i = 0; i < companions.size() && i < cells_.size(); ++i)
        for (const std::string& companion : companions[i]) {
            // Two companions with the same badge show it once.
            const QString badge = QString::fromStdString(CompanionBadge(companion));
            if (!badge.isEmpty() && !cells_[i].Badges.contains(badge))
                cells_[i].Badges.append(badge);
        }
    // No row has a time yet; Receive fills it in as thumbnails arrive, and the row can then move
    // to its day.
    dayItems_.assign(paths_.size(), {});
    for (size_t i = 0; i < dayItems_.size(); ++i) {
        const QListWidgetItem* item = list_->item(static_cast<int>(i));
        dayItems_[i].Kind = DayItemKindOf(!paths_[i].empty() ? paths_[i]
                                          : item             ? item->text().toStdString()
                                                             : std::string());
    }
    // The groups hold row numbers of the old listing, so they are rebuilt at once and not after
    // the delay; a regroup still pending would only repeat it.
    regroupTimer_->stop();
    Regroup();
    // Keyed by row number: a pixmap kept here would show the old listing's picture on the new row.
    pixmaps_.clear();
    received_ = 0;
    // Rows without a path are never answered: of three paths with one empty, 2 are expected.
    expected_ = static_cast<int>(
        std::count_if(paths_.begin(), paths_.end(), [](const auto& p) { return !p.empty(); }));
    // Results of the previous listing are dropped by their generation.
    generation_ = 0;
    // An inactive grid leaves the work undone here; the next SetActive(true) finds this flag down
    // and starts the queue.
    started_ = false;
    if (queue_) queue_->Cancel();
    if (active_) StartQueue();
}

void TThumbnailGrid::SetActive(bool active) {
    active_ = active;
    // Showing the grid again does not restart a listing that was started already.
    if (active_ && !started_) StartQueue();
}

void TThumbnailGrid::StartQueue() {
    // The queue and its threads are made at the first start and reused for later listings.
    started_ = true;
    if (!queue_)
        queue_ = std::make_unique<TThumbnailQueue>(
            cache_, kThumbnailSide,
            [this](TThumbnailResult&& result) {
                // On a worker: the thumbnail travels compressed, so that a
                // large folder's grid holds a few kilobytes per picture.
                std::vector<uint8_t> jpeg;
                // A result can carry a capture time or a problem with an empty image; jpeg then
                // stays empty and the row counts as having no thumbnail.
                if (result.Thumbnail && result.Thumbnail->Image.width > 0) {
                    try {
                        jpeg = EncodeJpeg(result.Thumbnail->Image, TThumbnailCache::kQuality);
                    } catch (const std::exception&) {
                        // A failed encoding costs only the picture: capture time and badge are
                        // still delivered.
                        jpeg.clear();
                    }
                    // Drops the raw pixels before posting; 160 by 120 of them would take 57,600
                    // bytes for each waiting result.
                    result.Thumbnail->Image = {};
                }
                inbox_.Post([this, result = std::move(result), jpeg = std::move(jpeg)] {
                    Receive(result, jpeg);
                });
            },
            DefaultThumbnailThreads(), &shared_, helpers_.get());
    // A worker can finish a row before this is assigned, but Receive runs on the window's thread
    // by way of the inbox and so compares with the new number.
    generation_ = queue_->Start(paths_);
    PrioritizeVisible();
}

void TThumbnailGrid::Receive(const TThumbnailResult& result, std::vector<uint8_t> jpeg) {
    // A result of a listing that is gone.
    if (result.Generation != generation_ || result.Index >= cells_.size()) return;
    // Files that are not JPEGs keep their placeholder.
    if (paths_[result.Index].empty()) return;
    TCell& cell = cells_[result.Index];
    if (result.Thumbnail) {
        cell.Jpeg = std::move(jpeg);
        cell.Capture = FormatShortCaptureTime(result.Thumbnail->Capture);
        dayItems_[result.Index].Time = result.Thumbnail->Capture;
        // Started only when idle, never restarted, so a steady stream cannot put the regroup off:
        // results at 0, 20 and 40 ms share the one at 50 ms.
        if (!regroupTimer_->isActive()) regroupTimer_->start();
        const QString badge = QString::fromStdString(result.Thumbnail->Badge);
        if (!badge.isEmpty()) {
            // The row's own badge goes first even if a companion brought the same one: A, B with
            // own badge B becomes B, A.
            cell.Badges.removeAll(badge);
            cell.Badges.prepend(badge);
        }
        // Listed, but its decoder failed on it.
        cell.Problem = QString::fromStdString(result.Thumbnail->Problem);
    } else {
        cell.Problem = QString::fromStdString(result.Error);
    }
    // The list marks it too; the reason is both views' tooltip.
    if (QListWidgetItem* item = list_->item(static_cast<int>(result.Index));
        item && !cell.Problem.isEmpty()) {
        item->setToolTip(cell.Problem);
        item->setIcon(style()->standardIcon(QStyle::SP_MessageBoxWarning));
    }
    // Counts failures as well, and only rows with a path, the same ones expected_ counts.
    ++received_;
    const int row = static_cast<int>(result.Index);
    pixmaps_.remove(row);
    update(model()->index(row, 0));
    // Emitted last, so that a slot reading the row finds its cell complete.
    emit ThumbnailReceived(row);
}

void TThumbnailGrid::SetImported(int row, bool imported) {
    if (row < 0 || static_cast<size_t>(row) >= cells_.size()) return;
    cells_[static_cast<size_t>(row)].Imported = imported;
    update(model()->index(row, 0));
}

// Says that compressed bytes are held, not that they decode: Thumbnail can still return a null
// image.
bool TThumbnailGrid::HasThumbnail(int row) const {
    return row >= 0 && static_cast<size_t>(row) < cells_.size() &&
           !cells_[static_cast<size_t>(row)].Jpeg.empty();
}

// Decodes anew at each call; Picture is the cached way for painting.
QImage TThumbnailGrid::Thumbnail(int row) const {
    if (!HasThumbnail(row)) return {};
    const std::vector<uint8_t>& jpeg = cells_[static_cast<size_t>(row)].Jpeg;
    try {
        return ToImage(DecodeJpeg(jpeg.data(), jpeg.size()));
    } catch (const std::exception&) {
        return {};
    }
}

QPixmap TThumbnailGrid::Picture(int row) {
    if (!HasThumbnail(row)) return Problem(row).isEmpty() ? placeholder_ : warning_;
    if (const QPixmap* held = pixmaps_.object(row)) return *held;
    const QImage image = Thumbnail(row);
    // Not cached, so the decoding is tried again at the next paint.
    if (image.isNull()) return placeholder_;
    auto* pixmap = new QPixmap(QPixmap::fromImage(image));
    // Taken before the insert: the cache owns the pixmap from then on and deletes it at once if it
    // costs more than the whole cache.
    QPixmap copy = *pixmap;
    // The cost is in kilobytes: 160 by 120 at 3 bytes is 57,600 bytes, so 56. The minimum of 1
    // keeps tiny images from being free, which would let them pile up without limit.
    pixmaps_.insert(row, pixmap, std::max<qsizetype>(1, image.sizeInBytes() / 1024));
    return copy;
}

QString TThumbnailGrid::CaptureText(int row) const {
    return row >= 0 && static_cast<size_t>(row) < cells_.size()
               ? cells_[static_cast<size_t>(row)].Capture
               : QString();
}

QStringList TThumbnailGrid::Badges(int row) const {
    return row >= 0 && static_cast<size_t>(row) < cells_.size()
               ? cells_[static_cast<size_t>(row)].Badges
               : QStringList();
}

QString TThumbnailGrid::Problem(int row) const {
    return row >= 0 && static_cast<size_t>(row) < cells_.size()
               ? cells_[static_cast<size_t>(row)].Problem
               : QString();
}

bool TThumbnailGrid::Imported(int row) const {
    return row >= 0 && static_cast<size_t>(row) < cells_.size() &&
           cells_[static_cast<size_t>(row)].Imported;
}

QString FitCaption(const QString& caption, const QFontMetrics& metrics, int width) {
    QStringList lines = caption.split(QLatin1Char('\n'));
    for (QString& line : lines)
        line = metrics.elidedText(line, Qt::ElideMiddle, width);
    // Item text is laid out with breaks at line separators, not at '\n'. The base delegate
    // converts its own text, but this caption replaces that text afterwards.
    return lines.join(QChar::LineSeparator);
}

QString TThumbnailGrid::Caption(int row) const {
    const QListWidgetItem* item = list_->item(row);
    if (!item) return {};
    QString text = QString::fromStdString(ExtractFileName(item->text().toStdString()));
    // One mark at most: a problem hides the imported mark.
    if (!Problem(row).isEmpty())
        text.prepend(kDamagedMark);
    else if (Imported(row))
        text.prepend(kImportedMark);
    const QString capture = CaptureText(row);
    if (!capture.isEmpty()) text += QLatin1Char('\n') + capture;
    return text;
}

void TThumbnailGrid::resizeEvent(QResizeEvent* event) {
    QListView::resizeEvent(event);
    prioritizeTimer_->start();
}

void TThumbnailGrid::scrollContentsBy(int dx, int dy) {
    QListView::scrollContentsBy(dx, dy);
    // Left to the timer, as one drag of the scroll bar brings many of these calls.
    prioritizeTimer_->start();
}

void TThumbnailGrid::PrioritizeVisible() {
    if (!queue_ || !started_ || cells_.empty()) return;
    // The rows on screen, and those a screen below, go first; under their
    // days they need not be one run of the listing: their span is asked.
    const QRect near = viewport()->rect().adjusted(0, 0, 0, viewport()->height());
    // Starts as an empty span (from past the end, to at 0), so from stays above to when no row is
    // near. Rows 3 and 40 near the screen ask for 3 to 40, with those between.
    size_t from = cells_.size();
    size_t to = 0;
    for (size_t row = 0; row < cells_.size(); ++row)
        if (visualRect(model()->index(static_cast<int>(row), 0)).intersects(near)) {
            from = std::min(from, row);
            to = std::max(to, row);
        }
    if (from > to) return;
    queue_->Prioritize(from, to);
}

void TThumbnailGrid::Regroup() {
    groups_ = GroupByDay(dayItems_);
    LayOutDays();
    viewport()->update();
}

// The base places the items in one plain flow, which would run over the headers, so the days are
// laid out again after each of its layouts.
void TThumbnailGrid::doItemsLayout() {
    QListView::doItemsLayout();
    LayOutDays();
}

void TThumbnailGrid::LayOutDays() {
    // setPositionForIndex can run a pending layout, which comes back here through doItemsLayout;
    // the flag stops that recursion.
    if (layingOut_ || !model()) return;
    const QScopedValueRollback guard(layingOut_, true);
    headerRects_.clear();
    const int width = std::max(kCellWidth, viewport()->width());
    // A viewport 800 pixels wide holds 800 / 184 = 4 columns; one narrower than a tile still gets
    // one.
    const int columns = std::max(1, width / kCellWidth);
    int y = 0;
    for (const TDayGroup& group : groups_) {
        // In the contents' coordinates and in the order of groups_, so that a day's number indexes
        // both.
        headerRects_.emplace_back(0, y, width, kHeaderHeight);
        y += kHeaderHeight;
        int k = 0;
        for (const size_t row : group.Rows) {
            const QModelIndex index = model()->index(static_cast<int>(row), 0);
            // A row the model no longer has is skipped without advancing k, which leaves no hole
            // among the tiles.
            if (!index.isValid()) continue;
            // With 4 columns, tile k = 5 lands in column 1 of the second line: x = 184, y + 216.
            // Static movement would make this call do nothing.
            setPositionForIndex(QPoint((k % columns) * kCellWidth, y + (k / columns) * kCellHeight),
                                index);
            ++k;
        }
        // Rounded up to whole lines: 5 tiles in 4 columns take (5 + 3) / 4 = 2 lines, 432 pixels.
        y += (k + columns - 1) / columns * kCellHeight;
    }
    // Also laid out while the view is being built, before the timer is.
    if (prioritizeTimer_) prioritizeTimer_->start();
}

QString TThumbnailGrid::DayHeader(int day) const {
    if (day < 0 || day >= DayCount()) return {};
    return QString::fromStdString(DayHeaderText(groups_[static_cast<size_t>(day)]));
}

std::vector<int> TThumbnailGrid::DayRows(int day) const {
    std::vector<int> rows;
    if (day < 0 || day >= DayCount()) return rows;
    for (const size_t row : groups_[static_cast<size_t>(day)].Rows)
        rows.push_back(static_cast<int>(row));
    return rows;
}

QRect TThumbnailGrid::DayHeaderRect(int day) const {
    if (day < 0 || static_cast<size_t>(day) >= headerRects_.size()) return {};
    // From contents to viewport: scrolled down by 300, a header at 500 is shown at 200.
    return headerRects_[static_cast<size_t>(day)].translated(-horizontalOffset(),
                                                             -verticalOffset());
}

void TThumbnailGrid::ToggleDay(int day) {
    const std::vector<int> rows = DayRows(day);
    // Settled before any tick changes. With 2 of 3 ticked the first call ticks all and the next
    // unticks all; a row without an item does not count against it.
    const bool allTicked = std::all_of(rows.begin(), rows.end(), [this](int row) {
        const QListWidgetItem* item = list_->item(row);
        return !item || item->checkState() == Qt::Checked;
    });
    for (const int row : rows)
        if (QListWidgetItem* item = list_->item(row))
            item->setCheckState(allTicked ? Qt::Unchecked : Qt::Checked);
}

void TThumbnailGrid::paintEvent(QPaintEvent* event) {
    QListView::paintEvent(event);
    // Opened after the base has finished its own painting of the viewport; the headers go into the
    // strips LayOutDays left free.
    QPainter painter(viewport());
    for (int day = 0; day < DayCount() && static_cast<size_t>(day) < headerRects_.size(); ++day) {
        const QRect rect = DayHeaderRect(day);
        if (!rect.intersects(viewport()->rect())) continue;
        int ticked = 0;
        const std::vector<int> rows = DayRows(day);
        for (const int row : rows)
            if (const QListWidgetItem* item = list_->item(row))
                ticked += item->checkState() == Qt::Checked ? 1 : 0;
        QStyleOptionViewItem check;
        check.initFrom(viewport());
        const int side = style()->pixelMetric(QStyle::PM_IndicatorWidth, nullptr, this);
        check.rect = QRect(rect.left() + kHeaderMargin, rect.center().y() - side / 2, side, side);
        // None is tested first, so a day without rows shows an empty box; some but not all gives
        // the partial mark.
        check.state |= ticked == 0                               ? QStyle::State_Off
                       : ticked == static_cast<int>(rows.size()) ? QStyle::State_On
                                                                 : QStyle::State_NoChange;
        style()->drawPrimitive(QStyle::PE_IndicatorItemViewItemCheck, &check, &painter, this);
        QFont font = painter.font();
        font.setBold(true);
        painter.setFont(font);
        painter.setPen(palette().color(QPalette::WindowText));
        const QRect text = rect.adjusted(check.rect.right() + kHeaderMargin, 0, -kHeaderMargin, 0);
        painter.drawText(
            text, Qt::AlignVCenter | Qt::AlignLeft,
            painter.fontMetrics().elidedText(DayHeader(day), Qt::ElideRight, text.width()));
    }
}

void TThumbnailGrid::mousePressEvent(QMouseEvent* event) {
    // A click on a day's header ticks the day; it selects nothing.
    if (event->button() == Qt::LeftButton)
        for (int day = 0; day < DayCount(); ++day)
            if (DayHeaderRect(day).contains(event->position().toPoint())) {
                // Not passed on to the base class, which would take it for a click on empty space
                // and clear the selection.
                ToggleDay(day);
                event->accept();
                return;
            }
    // Other buttons get here even over a header.
    QListView::mousePressEvent(event);
}

} // namespace lumbrel

#include "orgwindow/previewimage.h"

#include "metadata/mediafile.h"
#include "organizer/thumbhelper.h"
#include "organizer/thumbnails.h"
#include "platform/fitsize.h"
#include "platform/jpegimage.h"
#include "platform/streams.h"
#include "uicommon/application.h"

#include <QPainter>

#include <algorithm>
#include <cstring>

namespace lumbrel {

namespace {
// A few recent HEIF and movie previews (about 150 KB each), shown again at once.
constexpr size_t kMediaCacheBytes = size_t{8} << 20;

// The JPEG of length bytes at offset in the file, decoded to cover area
// once turned upright; null when there is none that decodes.
QImage EmbeddedPicture(TStream& file, int64_t offset, int64_t length, int orientation, QSize area) {
    // Larger than any camera's preview: not one.
    constexpr int64_t kMaxPreview = 32 << 20;
    if (offset < 0 || length <= 0 || length > kMaxPreview) return {};
    try {
        if (offset > file.Size() || length > file.Size() - offset) return {};
        std::vector<uint8_t> bytes(static_cast<size_t>(length));
        file.SetPosition(offset);
        file.ReadBuffer(bytes.data(), static_cast<int32_t>(length));
        return DecodePreview(bytes.data(), bytes.size(), area, orientation);
    } catch (const std::exception&) {
        // The caption says what the file is.
        return {};
    }
}

// Orientations 5 to 8 swap width and height.
bool SwapsSides(int orientation) {
    return orientation >= 5 && orientation <= 8;
}
} // namespace

QSize FitSize(QSize picture, QSize area) {
    if (picture.isEmpty() || area.isEmpty()) return {};
    const TFitSize fit = FitWithin(picture.width(), picture.height(), area.width(), area.height());
    return QSize(fit.Width, fit.Height).expandedTo(QSize(1, 1));
}

QImage OrientImage(const QImage& image, int orientation) {
    if (orientation < 2 || orientation > 8) return image;
    const QImage rgb = image.convertToFormat(QImage::Format_RGB888);
    TRgbImage stored;
    stored.width = rgb.width();
    stored.height = rgb.height();
    const size_t row = static_cast<size_t>(stored.width) * 3;
    stored.pixels.resize(row * static_cast<size_t>(stored.height));
    for (int y = 0; y < stored.height; ++y)
        std::memcpy(&stored.pixels[row * static_cast<size_t>(y)], rgb.constScanLine(y), row);
    const TRgbImage upright = OrientImage(stored, orientation);
    return QImage(upright.pixels.data(), upright.width, upright.height,
                  static_cast<qsizetype>(upright.width) * 3, QImage::Format_RGB888)
        .copy();
}

QImage DecodePreview(const std::string& path, QSize area, int orientation, QSize* fullSize) {
    TMemoryStream file;
    file.LoadFromFile(path);
    return DecodePreview(file.Memory(), static_cast<size_t>(file.Size()), area, orientation,
                         fullSize);
}

QImage DecodePreview(const uint8_t* data, size_t size, QSize area, int orientation,
                     QSize* fullSize) {
    int width = 0, height = 0;
    ReadJpegSize(data, size, width, height);
    const QSize stored(width, height);
    const QSize upright = SwapsSides(orientation) ? stored.transposed() : stored;
    if (fullSize) *fullSize = upright;
    QSize need = FitSize(upright, area);
    if (SwapsSides(orientation)) need.transpose();
    const TRgbImage rgb =
        OrientImage(DecodeJpeg(data, size, need.width(), need.height()), orientation);
    return QImage(rgb.pixels.data(), rgb.width, rgb.height, static_cast<qsizetype>(rgb.width) * 3,
                  QImage::Format_RGB888)
        .copy();
}

TPreviewImage::TPreviewImage(QWidget* parent)
    : QWidget(parent), mediaCache_(std::make_unique<TThumbnailCache>(kMediaCacheBytes)),
      // Read here, before the worker starts; no helper runs until asked.
      helpers_(std::make_unique<TThumbnailHelpers>(
          TThumbnailHelperOptions{ThumbnailHelperProgram()}, 1)) {
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
}

TPreviewImage::~TPreviewImage() {
    // A decode under way (even a hung one) fails at once; the worker is
    // joined then, and nothing it posted runs any more.
    helpers_->Shutdown();
    queue_.reset();
    inbox_.Stop();
}

void TPreviewImage::LoadFromFile(const std::string& path, int orientation) {
    Load(path, nullptr, orientation);
}

void TPreviewImage::LoadFromMemory(const std::string& path,
                                   const std::shared_ptr<TMemoryStream>& file, int orientation) {
    Load(path, file, orientation);
}

void TPreviewImage::CheckHead(const std::string& path, std::span<const uint8_t> head,
                              int orientation) {
    if (!isHidden()) {
        LoadFromFile(path, orientation);
        return;
    }
    int width = 0, height = 0;
    CheckJpegHeadHeaders(head.data(), head.size(), path, width, height);
    DropMedia();
    pendingPath_ = path;
    pendingFile_.reset();
    pendingOrientation_ = orientation;
}

void TPreviewImage::Load(const std::string& path, const std::shared_ptr<TMemoryStream>& file,
                         int orientation) {
    // Whatever the helper still sends belongs to the picture shown before.
    DropMedia();
    if (isHidden()) {
        int width = 0, height = 0;
        if (file)
            CheckJpegHeadHeaders(file->Memory(), static_cast<size_t>(file->Size()), path, width,
                                 height);
        else
            CheckJpegFileHeaders(path, width, height);
        pendingPath_ = path;
        pendingFile_ = file;
        pendingOrientation_ = orientation;
        return;
    }
    pendingPath_.clear();
    pendingFile_.reset();
    // Before its first layout the widget has no size yet: decode for a
    // typical preview area, and finer later if it grows.
    const QSize area = size().isEmpty() ? QSize(280, 280) : size();
    picture_ = file ? DecodePreview(file->Memory(), static_cast<size_t>(file->Size()), area,
                                    orientation, &fullSize_)
                    : DecodePreview(path, area, orientation, &fullSize_);
    problem_.clear();
    path_ = path;
    file_ = file;
    orientation_ = orientation;
    update();
}

void TPreviewImage::DropMedia() {
    if (mediaGeneration_ != 0) queue_->Cancel();
    mediaGeneration_ = 0;
}

void TPreviewImage::Clear() {
    DropMedia();
    pendingPath_.clear();
    pendingFile_.reset();
    picture_ = QImage();
    problem_.clear();
    path_.clear();
    file_.reset();
    fullSize_ = QSize();
    update();
}

void TPreviewImage::ShowProblem(const QString& text) {
    Clear();
    problem_ = text;
    update();
}

void TPreviewImage::ShowEmbedded(const std::string& path, const TMediaInfo& info, TStream& file,
                                 int64_t offset, int64_t length, int orientation,
                                 const QString& caption) {
    ShowProblem(caption);
    if (isHidden()) return;
    picture_ = EmbeddedPicture(file, offset, length, orientation, size());
    if (picture_.isNull())
        RequestMedia(path, info);
    else
        problem_.clear();
    update();
}

void TPreviewImage::RequestMedia(const std::string& path, const TMediaInfo& info) {
    // Only the helper's pictures are made on the worker; every other kind
    // was shown from what was read of it, or has none.
    if (!helpers_->Available() || (info.Kind != mkHeif && info.Kind != mkVideo)) return;
    if (!queue_)
        queue_ = std::make_unique<TThumbnailQueue>(
            *mediaCache_, kMediaPreviewSide,
            [this](TThumbnailResult&& result) {
                inbox_.Post([this, result = std::move(result)]() mutable { ReceiveMedia(result); });
            },
            1, nullptr, helpers_.get());
    mediaGeneration_ = queue_->Start({path}, {info});
}

void TPreviewImage::ReceiveMedia(TThumbnailResult& result) {
    // Another picture was shown since.
    if (result.Generation != mediaGeneration_) return;
    mediaGeneration_ = 0;
    if (result.Thumbnail && result.Thumbnail->Image.width > 0) {
        TRgbImage& rgb = result.Thumbnail->Image;
        picture_ = QImage(rgb.pixels.data(), rgb.width, rgb.height,
                          static_cast<qsizetype>(rgb.width) * 3, QImage::Format_RGB888)
                       .copy();
        fullSize_ = picture_.size();
        problem_.clear();
    } else {
        const std::string& reason = result.Thumbnail ? result.Thumbnail->Problem : result.Error;
        if (!reason.empty())
            problem_ += QStringLiteral("\n\n") + QChar(0x26A0) + QChar(' ') +
                        ShowControlCharacters(QString::fromStdString(reason));
    }
    update();
}

QRect TPreviewImage::PictureRect() const {
    const QSize fitted = FitSize(picture_.size(), size());
    return QRect(QPoint((width() - fitted.width()) / 2, (height() - fitted.height()) / 2), fitted);
}

void TPreviewImage::paintEvent(QPaintEvent*) {
    if (picture_.isNull()) {
        if (problem_.isEmpty()) return;
        QPainter painter(this);
        painter.drawText(rect().adjusted(8, 8, -8, -8), Qt::AlignCenter | Qt::TextWordWrap,
                         problem_);
        return;
    }
    QPainter painter(this);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.drawImage(PictureRect(), picture_);
}

void TPreviewImage::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    // Grown beyond what was decoded: decode again at the finer scale.
    if (path_.empty() || picture_.isNull() || picture_.size() == fullSize_) return;
    const QSize fitted = FitSize(picture_.size(), size());
    if (fitted.width() <= picture_.width() && fitted.height() <= picture_.height()) return;
    try {
        picture_ = file_ ? DecodePreview(file_->Memory(), static_cast<size_t>(file_->Size()),
                                         size(), orientation_)
                         : DecodePreview(path_, size(), orientation_);
    } catch (const std::exception&) {
        // The file changed since it was shown; the coarser picture stays.
    }
}

void TPreviewImage::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (pendingPath_.empty()) return;
    const std::string path = std::move(pendingPath_);
    pendingPath_.clear();
    const std::shared_ptr<TMemoryStream> file = std::move(pendingFile_);
    pendingFile_.reset();
    try {
        Load(path, file, pendingOrientation_);
    } catch (const std::exception&) {
        // Its headers were accepted, its data is not: show nothing rather
        // than another picture.
        Clear();
    }
}

} // namespace lumbrel

// The preview picture: a JPEG decoded at the smallest DCT scale that still
// fills the area, turned upright by its EXIF orientation, drawn scaled to
// fit, centred, keeping its proportions. A HEIF's or a movie's picture comes
// from the thumbnail helper, off the window's thread.
#pragma once

#include "orgwindow/batchthread.h"

#include <QImage>
#include <QSize>
#include <QWidget>

#include <cstdint>
#include <memory>
#include <span>
#include <string>

namespace lumbrel {

class TMemoryStream;
class TStream;
struct TMediaInfo;
class TThumbnailCache;
class TThumbnailHelpers;
class TThumbnailQueue;
struct TThumbnailResult;

// The side a HEIF's or a movie's preview is asked for (the helper's largest).
constexpr int kMediaPreviewSide = 1024;

// picture scaled to lie within area, proportions kept (larger or smaller).
QSize FitSize(QSize picture, QSize area);

// The image turned upright for an EXIF orientation (1..8; others: as is),
// by the same turn as the decoded pictures (platform/jpegimage.h).
QImage OrientImage(const QImage& image, int orientation);

// Decodes the JPEG file so that, once upright, it still covers its fitted
// size within area. Raises EFOpenError / EInvalidGraphic. fullSize, when
// given, receives the upright picture's size at full scale.
QImage DecodePreview(const std::string& path, QSize area, int orientation,
                     QSize* fullSize = nullptr);
// The same from a JPEG already in memory.
QImage DecodePreview(const uint8_t* data, size_t size, QSize area, int orientation,
                     QSize* fullSize = nullptr);

class TPreviewImage : public QWidget {
    Q_OBJECT
public:
    explicit TPreviewImage(QWidget* parent = nullptr);
    // Ends a helper's decode under way without waiting for it.
    ~TPreviewImage() override;
    TPreviewImage(const TPreviewImage&) = delete;
    TPreviewImage& operator=(const TPreviewImage&) = delete;

    // Decodes the picture for the widget's present size; on failure the
    // previous picture stays. While the widget is hidden the decoder only
    // checks the picture's headers, and the picture is decoded when shown.
    void LoadFromFile(const std::string& path, int orientation);
    // The same from the picture's file already read whole (kept, and decoded
    // again from it when the widget grows).
    void LoadFromMemory(const std::string& path, const std::shared_ptr<TMemoryStream>& file,
                        int orientation);
    // A hidden widget checks the headers of the picture's head, already read,
    // and decodes the picture from its file when shown; a shown one loads the
    // file.
    void CheckHead(const std::string& path, std::span<const uint8_t> head, int orientation);
    void Clear();
    // No picture, and in its place a text telling why.
    void ShowProblem(const QString& text);
    // A camera file at path, of which info was read, in place of a picture:
    // the JPEG of length bytes at offset, read through file (the file open,
    // or what was read of it: a RAW's preview, a JPEG read whole), turned by
    // orientation; when it cannot be shown, caption in its place. Nothing is
    // read or decoded while hidden. Without one, a HEIF's or a movie's
    // picture is asked of the helper and shown when it comes; when the
    // helper fails, "⚠" and the reason are added below the caption.
    void ShowEmbedded(const std::string& path, const TMediaInfo& info, TStream& file,
                      int64_t offset, int64_t length, int orientation, const QString& caption);
    const QString& Problem() const { return problem_; }
    // A picture asked of the helper has not come yet.
    bool MediaPending() const { return mediaGeneration_ != 0; }
    const QImage& Picture() const { return picture_; }
    // Where the picture is drawn inside the widget.
    QRect PictureRect() const;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    QImage picture_;
    QString problem_;
    std::string path_;
    // The picture's file in memory when it was loaded so: decoded again from it.
    std::shared_ptr<TMemoryStream> file_;
    int orientation_ = 1;
    QSize fullSize_;
    // Loaded while hidden, decoded when shown: from its file, or from memory.
    std::string pendingPath_;
    std::shared_ptr<TMemoryStream> pendingFile_;
    int pendingOrientation_ = 1;
    // Loads what file holds (path only names it), or else the file at path.
    void Load(const std::string& path, const std::shared_ptr<TMemoryStream>& file, int orientation);
    // The helper's picture of the file at path, asked for on a worker.
    void RequestMedia(const std::string& path, const TMediaInfo& info);
    void ReceiveMedia(TThumbnailResult& result);
    // The awaited picture is no longer wanted.
    void DropMedia();

    // The helper and its one worker, made on the first request. The queue's
    // results reach the window's thread through inbox_.
    std::unique_ptr<TThumbnailCache> mediaCache_;
    std::unique_ptr<TThumbnailHelpers> helpers_;
    TBatchThread inbox_;
    std::unique_ptr<TThumbnailQueue> queue_;
    // The request whose picture is awaited; 0: none.
    uint64_t mediaGeneration_ = 0;
};

} // namespace lumbrel

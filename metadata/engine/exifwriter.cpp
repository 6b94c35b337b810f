// Saving the container as an Exif segment payload (the block itself is laid
// out and written by TExifBlockWriter), padding removal and thumbnail fitting.
#include "exifblockwriter.h"
#include "exifdata.h"

#include "platform/fitsize.h"

namespace lumbrel {

void TExifData::RemovePaddingTags() {
    for (TSectionKind kind : {scMain, scExif, scInterop, scGps, scThumbnail, scMakerNote})
        Sections(kind)->RemovePaddingTag();
}

void TExifData::ShrinkThumbnail() {
    TJPEGImage* image = ThumbnailIfAny();
    if (!image || image->Empty()) return;
    const int width = image->Width(), height = image->Height();
    if (width <= kThumbnailMaxWidth && height <= kThumbnailMaxHeight) return;
    const TFitSize size = ShrinkWithin(width, height, kThumbnailMaxWidth, kThumbnailMaxHeight);
    image->Resize(size.Width, size.Height);
}

void TExifData::SaveToStream(TStream& stream) {
    // The padding goes from the container itself, before the writer is given it to lay out.
    if (RemovePaddingTagsOnSave()) RemovePaddingTags();
    TExifBlockWriter(*this).Write(stream);
}

} // namespace lumbrel

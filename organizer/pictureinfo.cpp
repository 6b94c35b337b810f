/*
 * Gathers the camera, texts, capture time and orientation of a picture into one plain record, from
 * a file or from metadata already read.
 */
#include "organizer/pictureinfo.h"

#include "metadata/picture.h"
#include "organizer/capturetime.h"
#include "platform/unicode.h"

namespace lumbrel {

TPictureInfo ReadPictureInfo(const std::string& path) {
    TPictureMetadata metadata;
    metadata.ReadFromFile(path);
    return PictureInfoOf(metadata, path);
}

TPictureInfo PictureInfoOf(const TPictureMetadata& metadata, const std::string& path) {
    TPictureInfo info;
    info.Make = metadata.CameraMake();
    info.Model = metadata.CameraModel();
    info.Author = Utf16ToUtf8(metadata.Author());
    info.Comments = Utf16ToUtf8(metadata.Comments());
    // Same rule as the copy's name: before 1900 means none, the file's time.
    info.Capture = CaptureTime(metadata, path);
    const int orientation = metadata.Orientation();
    // Only 1 to 8 are kept; a 0 or a 9 becomes 1, so callers need no range check of their own.
    info.Orientation = orientation >= 1 && orientation <= 8 ? orientation : 1;
    return info;
}

} // namespace lumbrel

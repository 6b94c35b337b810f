// What the preview shows of a picture: camera, author, capture time and the
// orientation that turns it upright.
#pragma once

#include "platform/datetime.h"

#include <string>

namespace lumbrel {

class TPictureMetadata;

struct TPictureInfo {
    std::string Make, Model, Author, Comments;
    TDateTime Capture = 0;
    int Orientation = 1;
};

// Reads the picture's metadata. A capture time before 1 January 1900 (a
// missing one reads as 1899) gives way to the file's last-modification time.
// Raises EInvalidJPEGHeader for a file that is not a JPEG and the platform's
// open error for a file that cannot be opened.
TPictureInfo ReadPictureInfo(const std::string& path);
// The same from metadata already read from path.
TPictureInfo PictureInfoOf(const TPictureMetadata& metadata, const std::string& path);

} // namespace lumbrel

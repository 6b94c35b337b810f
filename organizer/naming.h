// Naming helpers: the author field, the capture time a name uses, free
// numbered names and the destination's bounds.
#pragma once

#include "platform/datetime.h"

#include <functional>
#include <string>

namespace lumbrel {

class TPictureMetadata;

// The window's author field and its "Reemplazar autor" box.
struct TAuthorField {
    std::string Text;
    bool Replace = false;
};

// The file's modification time as a local date-time with the file system's
// two-second resolution; 0 when it cannot be read.
TDateTime FileTime(const std::string& path);

// The first of path(1), path(2), ... (the number before the extension) that
// isTaken refuses; by default, that is not NameTaken. The search starts at
// first, for a caller that knows the numbers below are taken; number receives
// the number given.
std::string MakeUniqueName(const std::string& path,
                           const std::function<bool(const std::string&)>& isTaken = {},
                           int first = 1, int* number = nullptr);

// True when path, made a full path, lies inside folder (a full path).
bool IsInsideFolder(const std::string& path, const std::string& folder);

} // namespace lumbrel

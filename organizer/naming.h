// The name of a picture's copy: the template filled from the picture's
// metadata, the author field and the camera-author table.
#pragma once

#include "organizer/cameratable.h"
#include "organizer/nametemplate.h"
#include "platform/datetime.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace lumbrel {

class TExifData;

// The window's author field and its "Reemplazar autor" box.
struct TAuthorField {
    std::string Text;
    bool Replace = false;
};

// The capture time the name and the preview use: DateTimeOriginal, or the
// file's last-modification time (two-second resolution) when the picture
// has none (anything before 1900 reads as none). fromFile tells which.
TDateTime CaptureTime(TExifData& metadata, const std::string& sourcePath, bool* fromFile = nullptr);

// The copy's file name (no folder), or the source's full path unchanged when
// the template is that path. Without a template the configurator's default
// ("{yyyy}{mm}{dd}_{hh}{nn}{ss}_{mot}" and the mask's extension) is used. The template is read from
// the settings file on every call. Values from the picture, the author field and the table are
// made safe (SafeNameValue, FillPlaceholders): they cannot add a folder, a hidden name or a
// character another drive refuses. The capture time is moved by the clock correction: runShift
// when given, else the camera's in the table (CaptureTimes). used, when given, receives the
// values as placed. nameTemplate, when given, is used in place of the settings' template.
std::string BuildTargetName(const std::string& sourcePath, TExifData& metadata,
                            const TAuthorField& author, const TCameraTable& table,
                            const std::string& iniPath,
                            const std::optional<int64_t>& runShift = std::nullopt,
                            TNameValues* used = nullptr,
                            const std::optional<std::string>& nameTemplate = std::nullopt);

// The first of path(1), path(2), ... (the number before the extension) that
// isTaken refuses; by default, that no file exists with. The search starts at
// first, for a caller that knows the numbers below are taken; number receives
// the number given.
std::string MakeUniqueName(const std::string& path,
                           const std::function<bool(const std::string&)>& isTaken = {},
                           int first = 1, int* number = nullptr);

// True when path, made a full path, lies inside folder (a full path).
bool IsInsideFolder(const std::string& path, const std::string& folder);

} // namespace lumbrel

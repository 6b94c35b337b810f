#include "organizer/naming.h"

#include "metadata/exifdata.h"
#include "organizer/capturetime.h"
#include "organizer/nametemplate.h"
#include "organizer/settings.h"
#include "platform/exceptions.h"
#include "platform/files.h"
#include "platform/unicode.h"

#include <algorithm>
#include <sys/stat.h>

namespace lumbrel {

namespace {
// The file's modification time as a local date-time with the file system's
// two-second resolution; 0 when it cannot be read.
TDateTime FileTime(const std::string& path) {
    struct stat st {};
    if (stat(path.c_str(), &st) != 0) return 0;
    const TDateTime t = TimeTToDateTime(st.st_mtim.tv_sec - (st.st_mtim.tv_sec & 1));
    return t;
}

constexpr int kMaxNumbering = 1000000;
} // namespace

TDateTime CaptureTime(TExifData& metadata, const std::string& sourcePath, bool* fromFile) {
    TDateTime capture = metadata.DateTimeOriginal();
    const bool missing = capture < EncodeDate(1900, 1, 1);
    if (missing) capture = FileTime(sourcePath);
    if (fromFile) *fromFile = missing;
    return capture;
}

std::string BuildTargetName(const std::string& sourcePath, TExifData& metadata,
                            const TAuthorField& authorField, const TCameraTable& table,
                            const std::string& iniPath, const std::optional<int64_t>& runShift,
                            TNameValues* used, const std::optional<std::string>& nameTemplate) {
    // No template yet: the one the configurator shows by default.
    std::string tmpl = nameTemplate ? *nameTemplate : ReadNameTemplate(iniPath);
    tmpl = ChangeFileExt(tmpl, ExtractFileExt(sourcePath));
    if (tmpl == sourcePath) return tmpl;

    TNameValues values;
    values.camera = metadata.CameraMake() + metadata.CameraModel();
    values.author = Utf16ToUtf8(metadata.Author());
    if (values.author.empty() || authorField.Replace) {
        values.author = authorField.Text;
        values.pseudonym = NamePseudonymOf(authorField.Text);
    }
    if (const TCameraRow* row = table.Lookup(values.camera)) {
        if (values.author.empty()) values.author = row->Nom;
        if (values.pseudonym.empty()) values.pseudonym = row->Mot;
    }
    values.capture = CaptureTimes(metadata, sourcePath, table, runShift).Corrected;
    if (used) {
        // Only the values the name holds.
        *used = values;
        const std::pair<std::string*, TPlaceholder> texts[] = {
            {&used->camera, TPlaceholder::Camera},
            {&used->pseudonym, TPlaceholder::Pseudonym},
            {&used->author, TPlaceholder::Author}};
        for (const auto& [value, placeholder] : texts)
            *value = HasPlaceholder(tmpl, placeholder) ? SafeNameValue(*value) : std::string();
    }
    return FillPlaceholders(tmpl, values);
}

std::string MakeUniqueName(const std::string& path,
                           const std::function<bool(const std::string&)>& isTaken, int first,
                           int* number) {
    const std::string ext = ExtractFileExt(path);
    const std::string stem = path.substr(0, path.size() - ext.size());
    for (int n = std::max(first, 1); n <= kMaxNumbering; ++n) {
        const std::string candidate = stem + "(" + std::to_string(n) + ")" + ext;
        if (isTaken ? !isTaken(candidate) : !FileExists(candidate)) {
            if (number) *number = n;
            return candidate;
        }
    }
    throw EInOutError("No free name for \"" + path + "\"");
}

bool IsInsideFolder(const std::string& path, const std::string& folder) {
    const std::string full = ExpandFileName(path);
    const std::string base =
        IncludeTrailingPathDelimiter(ExpandFileName(folder.empty() ? "/" : folder));
    return full.size() > base.size() && full.compare(0, base.size(), base) == 0;
}

} // namespace lumbrel

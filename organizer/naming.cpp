/*
 * Reads a file's time as names use it, finds the first free numbered name beside a path, and tells
 * whether a path lies inside a folder.
 */
#include "organizer/naming.h"

#include "metadata/picture.h"
#include "platform/exceptions.h"
#include "platform/files.h"
#include "platform/newfile.h"

#include <algorithm>
#include <sys/stat.h>

namespace lumbrel {

TDateTime FileTime(const std::string& path) {
    struct stat st {};
    if (stat(path.c_str(), &st) != 0) return 0;
    // Clearing the lowest bit rounds the seconds down to an even number: 1001 becomes 1000, and
    // 1000 stays.
    const TDateTime t = TimeTToDateTime(st.st_mtim.tv_sec - (st.st_mtim.tv_sec & 1));
    return t;
}

namespace {
constexpr int kMaxNumbering = 1000000;
} // namespace

std::string MakeUniqueName(const std::string& path,
                           const std::function<bool(const std::string&)>& isTaken, int first,
                           int* number) {
    const std::string ext = ExtractFileExt(path);
    const std::string stem = path.substr(0, path.size() - ext.size());
    // A first below 1 starts at 1, so "a.jpg" tries "a(1).jpg", then "a(2).jpg". A first above
    // kMaxNumbering throws at once, and number is then left untouched.
    for (int n = std::max(first, 1); n <= kMaxNumbering; ++n) {
        std::string candidate = stem;
        candidate.append("(").append(std::to_string(n)).append(")").append(ext);
        if (isTaken ? !isTaken(candidate) : !NameTaken(candidate)) {
            if (number) *number = n;
            return candidate;
        }
    }
    throw EInOutError(TErrorKind::NoFreeName, {path});
}

bool IsInsideFolder(const std::string& path, const std::string& folder) {
    // Both in their normal form already, as a batch's paths are: compared
    // where they are.
    if (IsNormalAbsolutePath(path) && IsNormalAbsolutePath(folder)) {
        const std::string_view base(folder);
        const bool delimited = base.back() == PathDelim;
        // The folder itself is not inside itself, and the delimiter after base keeps "/a/bc" out
        // of "/a/b".
        return path.size() > base.size() + (delimited ? 0 : 1) && path.starts_with(base) &&
               (delimited || path[base.size()] == PathDelim);
    }
    const std::string full = ExpandFileName(path);
    // An empty folder counts as the root. The trailing delimiter does here what the explicit test
    // does above.
    const std::string base =
        IncludeTrailingPathDelimiter(ExpandFileName(folder.empty() ? "/" : folder));
    return full.size() > base.size() && full.compare(0, base.size(), base) == 0;
}

} // namespace lumbrel

#include "platform/files.h"

#include "platform/exceptions.h"

#include <filesystem>
#include <string_view>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

namespace lumbrel {

namespace fs = std::filesystem;

namespace {
// The system's reason kept apart from the message, so that a user reads it
// in Spanish.
[[noreturn]] void ThrowInOut(TErrorKind kind, Exception::TArgs args, const std::error_code& error) {
    EInOutError e(kind, std::move(args));
    e.SetSystemReason(error.value());
    throw e;
}
} // namespace

std::string GetCurrentDir() {
    std::error_code error;
    fs::path dir = fs::current_path(error);
    if (error) ThrowInOut(TErrorKind::CurrentFolderUnreadable, {}, error);
    return std::move(dir).native();
}

std::string ExpandFileName(const std::string& name) {
    if (name.empty()) return name;
    // The current directory is read only for a relative name, so a rooted one still expands when
    // that directory is gone.
    return ExpandFileName(name, name[0] == PathDelim ? std::string("/") : GetCurrentDir());
}

// An absolute path with no empty, "." or ".." component (a trailing delimiter
// aside) is its own normal form: most paths a batch meets are, and the
// general normalisation costs more than the rest of a picture's naming.
bool IsNormalAbsolutePath(std::string_view path) {
    if (path.empty() || path[0] != PathDelim) return false;
    size_t start = 1;
    while (start < path.size()) {
        size_t end = path.find(PathDelim, start);
        if (end == std::string_view::npos) end = path.size();
        const std::string_view part = path.substr(start, end - start);
        if (part.empty() || part == "." || part == "..") return false;
        // Steps over the delimiter: for "/a/" start becomes 3, the size, and the loop ends,
        // whereas "/a//b" meets an empty part at 3 and fails.
        start = end + 1;
    }
    return true;
}

std::string ExpandFileName(const std::string& name, const std::string& baseDir) {
    if (name.empty()) return name;
    if (IsNormalAbsolutePath(name)) return name;
    // Rooted whatever the base, so that ".." never climbs above "/".
    const std::string full = PathDelim + (name[0] == PathDelim ? name : baseDir + PathDelim + name);
    // Works on the text alone, so "/link/.." becomes "/" wherever the link points.
    std::string out = fs::path(full).lexically_normal().native();
    // The root alone: "//" is left as written.
    if (out.find_first_not_of(PathDelim) == std::string::npos) return "/";
    // "dir/." and "dir/.." normalise to "dir/": only a delimiter the caller
    // wrote at the end is kept.
    if (out.size() > 1 && out.back() == PathDelim && name.back() != PathDelim) out.pop_back();
    return out;
}

std::string ExecutablePath() {
    std::error_code error;
    fs::path exe = fs::read_symlink("/proc/self/exe", error);
    if (error) ThrowInOut(TErrorKind::RunningProgramNotFound, {}, error);
    return std::move(exe).native();
}

std::string ExecutableFolder() {
    return ExtractFilePath(ExecutablePath());
}

std::string ExtractFilePath(const std::string& path) {
    const size_t slash = path.rfind(PathDelim);
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

std::string ExtractFileName(const std::string& path) {
    const size_t slash = path.rfind(PathDelim);
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

namespace {
// Position of the extension's dot, or npos.
size_t ExtensionDot(const std::string& path) {
    const size_t dot = path.rfind('.');
    if (dot == std::string::npos) return dot;
    const size_t slash = path.rfind(PathDelim);
    // A dot before the last delimiter belongs to a folder: "/a.b/c" has no extension.
    if (slash != std::string::npos && slash > dot) return std::string::npos;
    return dot;
}
} // namespace

std::string ExtractFileExt(const std::string& path) {
    const size_t dot = ExtensionDot(path);
    return dot == std::string::npos ? std::string() : path.substr(dot);
}

std::string ChangeFileExt(const std::string& path, const std::string& ext) {
    const size_t dot = ExtensionDot(path);
    const size_t kept = dot == std::string::npos ? path.size() : dot;
    std::string changed;
    changed.reserve(kept + ext.size());
    changed.append(path, 0, kept).append(ext);
    return changed;
}

std::string IncludeTrailingPathDelimiter(const std::string& path) {
    if (!path.empty() && path.back() == PathDelim) return path;
    return path + PathDelim;
}

std::string JoinPath(std::string_view folder, std::string_view name) {
    // An empty folder counts as undelimited, so joining "" and "a" gives "/a".
    const bool delimited = !folder.empty() && folder.back() == PathDelim;
    std::string path;
    path.reserve(folder.size() + (delimited ? 0 : 1) + name.size());
    path.append(folder);
    if (!delimited) path += PathDelim;
    path.append(name);
    return path;
}

std::string FollowLinks(const std::string& path) {
    std::string target = path;
    // The bound ends a circle of links; the path reached by then is returned.
    for (int hops = 0; hops < 40; ++hops) {
        std::error_code error;
        if (!fs::is_symlink(fs::symlink_status(target, error))) return target;
        const fs::path link = fs::read_symlink(target, error);
        if (error) return target;
        // The folder part keeps its delimiter: link "b" found at "/etc/a" leads to "/etc/b".
        target = link.is_absolute() ? link.native() : ExtractFilePath(target) + link.native();
    }
    return target;
}

bool FileExists(const std::string& path) {
    std::error_code error;
    const fs::file_status st = fs::status(path, error);
    return fs::exists(st) && !fs::is_directory(st);
}

void CheckFolderReadable(const std::string& folder) {
    const std::string dir = folder.empty() ? "/" : folder;
    std::error_code error;
    const fs::directory_iterator opened(dir, error);
    if (!error) return;
    // Only a folder that is there but may not be read; one that is not
    // there (or cannot be named) lists as empty.
    if (error != std::errc::permission_denied && error != std::errc::operation_not_permitted &&
        error != std::errc::io_error)
        return;
    ThrowInOut(TErrorKind::FolderUnreadable, {dir}, error);
}

bool DirectoryExists(const std::string& path) {
    std::error_code error;
    return fs::is_directory(fs::status(path, error));
}

bool DirectoryWritable(const std::string& path) {
    // Making a file needs search permission (X_OK) on the folder besides write permission.
    return DirectoryExists(path) && access(path.c_str(), W_OK | X_OK) == 0;
}

bool ForceDirectories(const std::string& path, unsigned mode) {
    if (path.empty()) return false;
    if (DirectoryExists(path)) return true;
    std::string full = ExpandFileName(path);
    // Without this, ExtractFilePath("/a/b/") would give the same path back and no parent would be
    // created; "/" itself is kept.
    while (full.size() > 1 && full.back() == PathDelim)
        full.pop_back();
    const std::string parent = ExtractFilePath(full);
    // For the root, parent and path are equal, which ends the recursion.
    if (parent != full && !parent.empty() && !ForceDirectories(parent, mode)) return false;
    // mkdir also fails when another process made the folder meanwhile, so its presence decides;
    // the process's umask still trims mode.
    return mkdir(full.c_str(), mode) == 0 || DirectoryExists(full);
}

} // namespace lumbrel

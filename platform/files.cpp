#include "platform/files.h"

#include "platform/exceptions.h"

#include <cerrno>
#include <climits>
#include <cstring>
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace lumbrel {

std::string GetCurrentDir() {
    std::vector<char> buf(PATH_MAX);
    while (!getcwd(buf.data(), buf.size())) {
        if (errno != ERANGE || buf.size() > (1u << 20))
            throw EInOutError(std::string("Cannot read the current directory. ") +
                              std::strerror(errno));
        buf.resize(buf.size() * 2);
    }
    return buf.data();
}

std::string ExpandFileName(const std::string& name) {
    if (name.empty()) return name;
    return ExpandFileName(name, name[0] == PathDelim ? std::string("/") : GetCurrentDir());
}

std::string ExpandFileName(const std::string& name, const std::string& baseDir) {
    if (name.empty()) return name;
    const std::string full = name[0] == PathDelim ? name : baseDir + PathDelim + name;
    std::vector<std::string> parts;
    size_t i = 0;
    while (i < full.size()) {
        size_t j = full.find(PathDelim, i);
        if (j == std::string::npos) j = full.size();
        const std::string part = full.substr(i, j - i);
        if (part == "..") {
            if (!parts.empty()) parts.pop_back();
        } else if (!part.empty() && part != ".") {
            parts.push_back(part);
        }
        i = j + 1;
    }
    std::string out;
    for (const auto& p : parts)
        out += PathDelim + p;
    if (out.empty()) return "/";
    // "dir/", "dir/." and "dir/.." name a folder: keep the delimiter the
    // caller wrote at the end.
    if (name.back() == PathDelim) out += PathDelim;
    return out;
}

std::string ExecutablePath() {
    std::vector<char> buf(PATH_MAX);
    for (;;) {
        const ssize_t n = readlink("/proc/self/exe", buf.data(), buf.size());
        if (n < 0)
            throw EInOutError(std::string("Cannot find the running program. ") +
                              std::strerror(errno));
        if (static_cast<size_t>(n) < buf.size())
            return std::string(buf.data(), static_cast<size_t>(n));
        if (buf.size() > (1u << 20)) throw EInOutError("Cannot find the running program.");
        buf.resize(buf.size() * 2);
    }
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
    return (dot == std::string::npos ? path : path.substr(0, dot)) + ext;
}

std::string IncludeTrailingPathDelimiter(const std::string& path) {
    if (!path.empty() && path.back() == PathDelim) return path;
    return path + PathDelim;
}

std::string FollowLinks(const std::string& path) {
    std::string target = path;
    for (int hops = 0; hops < 40; ++hops) {
        struct stat st;
        if (lstat(target.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return target;
        std::string link(PATH_MAX, '\0');
        const ssize_t n = readlink(target.c_str(), link.data(), link.size());
        if (n < 0) return target;
        link.resize(static_cast<size_t>(n));
        target = link.starts_with('/') ? link : ExtractFilePath(target) + link;
    }
    return target;
}

bool FileExists(const std::string& path) {
    struct stat st;
    return !path.empty() && stat(path.c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
}

void CheckFolderReadable(const std::string& folder) {
    const std::string dir = folder.empty() ? "/" : folder;
    DIR* d = opendir(dir.c_str());
    if (!d) {
        const int error = errno;
        // Only a folder that is there but may not be read; one that is not
        // there (or cannot be named) lists as empty.
        if (error != EACCES && error != EPERM && error != EIO) return;
        throw EInOutError("No se puede leer la carpeta \"" + dir + "\": " + std::strerror(error));
    }
    closedir(d);
}

bool DirectoryExists(const std::string& path) {
    struct stat st;
    return !path.empty() && stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool DirectoryWritable(const std::string& path) {
    return DirectoryExists(path) && access(path.c_str(), W_OK | X_OK) == 0;
}

bool ForceDirectories(const std::string& path, unsigned mode) {
    if (path.empty()) return false;
    if (DirectoryExists(path)) return true;
    std::string full = ExpandFileName(path);
    while (full.size() > 1 && full.back() == PathDelim)
        full.pop_back();
    const std::string parent = ExtractFilePath(full);
    if (parent != full && !parent.empty() && !ForceDirectories(parent, mode)) return false;
    return mkdir(full.c_str(), mode) == 0 || DirectoryExists(full);
}

} // namespace lumbrel

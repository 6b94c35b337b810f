// File and path services: full paths, the running executable, extensions,
// existence. The path delimiter is '/'.
#pragma once

#include <string>
#include <string_view>

namespace lumbrel {

constexpr char PathDelim = '/';

// The process's current directory, without a trailing delimiter (except "/").
std::string GetCurrentDir();
// name made a full path against baseDir (default: the current directory),
// with "." and ".." resolved and repeated delimiters collapsed; a trailing
// delimiter is kept. Symbolic links are not resolved. Empty stays empty.
std::string ExpandFileName(const std::string& name);
std::string ExpandFileName(const std::string& name, const std::string& baseDir);

// The running executable's full path (/proc/self/exe) and its folder with a
// trailing delimiter.
std::string ExecutablePath();
std::string ExecutableFolder();

// The folder part of a path, delimiter included ("" when there is none).
std::string ExtractFilePath(const std::string& path);
// The name after the last delimiter.
std::string ExtractFileName(const std::string& path);
// The text from the last '.' after the last delimiter, the dot included;
// empty when the name part has no dot.
std::string ExtractFileExt(const std::string& path);
// path with its extension replaced by ext, or ext appended when it has none.
std::string ChangeFileExt(const std::string& path, const std::string& ext);
std::string IncludeTrailingPathDelimiter(const std::string& path);
// True for an absolute path with no empty, "." or ".." part (a trailing
// delimiter aside): ExpandFileName gives it back as it is.
bool IsNormalAbsolutePath(std::string_view path);
// IncludeTrailingPathDelimiter(folder) + name, made in one allocation.
std::string JoinPath(std::string_view folder, std::string_view name);

// The file path names once its symbolic links are followed (a relative
// link's target is taken from the link's folder); the last link's target
// when it leads nowhere; path itself when it is no link. Only the last
// component's links are followed, at most 40 of them.
std::string FollowLinks(const std::string& path);

// True for an existing file that is not a folder (links followed).
bool FileExists(const std::string& path);
// True for an existing folder (links followed).
bool DirectoryExists(const std::string& path);
// Raises EInOutError (FolderUnreadable, with the folder and its errno) when
// an existing folder cannot be listed (no permission), so that it is never
// taken for an empty one. An empty text means the root.
void CheckFolderReadable(const std::string& folder);
// True when this process's user may create files in the folder (access(2)
// with the real user: root passes on anything but a read-only mount).
bool DirectoryWritable(const std::string& path);
// Creates the folder and any missing parents, new ones with the given mode.
// False when it cannot be made (the cause is left for the first write).
bool ForceDirectories(const std::string& path, unsigned mode = 0777);

} // namespace lumbrel

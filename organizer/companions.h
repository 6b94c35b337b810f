// The files that go with a camera picture (RAW twin, XMP sidecar, video of
// the same shot): which they are, finding them, copying them beside the
// picture's copy and publishing the set under one number.
#pragma once

#include "platform/newfile.h"
#include "platform/streams.h"

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <vector>

namespace lumbrel {

// RAW formats, XMP sidecars and camera videos (extension with its dot, any case).
bool IsCompanionExtension(std::string_view extension);
enum TCompanionKind { ckNone, ckRaw, ckSidecar, ckVideo };
// Which of them the extension names (with its dot, any case).
TCompanionKind CompanionKindOf(std::string_view extension);
// The extensions JPEG files go by (with the dot, any case).
bool IsJpegExtension(std::string_view extension);

// The files that go with a file copied in its own right: XMP sidecars and
// video thumbnails (extension with its dot, any case).
bool IsSidecarExtension(std::string_view extension);

// Finds the companions of listed pictures: the files in the picture's folder
// with the same name before the extension (without regard to case) and a
// companion extension, that the mask does not list themselves. When two
// listed pictures share that name, the first in sorted order gets them.
// Each folder is read once. A link that leads out of root (the source
// folder) is no companion.
class TCompanionFinder {
public:
    explicit TCompanionFinder(std::string mask, std::string root = "/")
        : mask_(std::move(mask)), root_(std::move(root)) {}
    // Full paths, sorted without regard to case.
    std::vector<std::string> Find(const std::string& picturePath);
    // The sidecars of a file copied in its own right (every camera file):
    // those of its name, unless a listed picture of that name, or another
    // such file sorting first, has them.
    std::vector<std::string> FindSidecars(const std::string& path);

private:
    const std::vector<std::string>& FolderNames(const std::string& folder);
    std::string mask_;
    std::string root_;
    std::map<std::string, std::vector<std::string>> folders_;
};

// The companion's name beside the picture's copy: the copy's name and number
// with the companion's own extension.
std::string CompanionTarget(const std::string& pictureTarget, const std::string& companionPath);

// The companions (full paths) whose copy is already beside pictureCopy, an
// earlier copy of their picture: a file at CompanionTarget of their size.
std::vector<std::string> CompanionsBeside(const std::vector<std::string>& companions,
                                          const std::string& pictureCopy);

// Each companion copied byte for byte into an unnamed file in folder, with
// its own permissions (within the umask) and the picture's copy's date:
// fileTime, or when null the times of the picture's source.
std::vector<std::unique_ptr<TNewFile>>
CopyCompanions(const std::vector<std::string>& companions, const TFolder& folder,
               TFileStream& pictureSource, const timespec* fileTime,
               const TNewFileCalls& calls = RealNewFileCalls());
// Raises an Exception ("el original cambió durante la copia...") when the file open at fd is no
// longer as before (size, modification or change time) or cannot be looked at.
void CheckSourceUnchanged(int fd, const struct stat& before);
// The same for the file at path (read whole and closed before): also when
// another file now has its name.
void CheckSourceUnchanged(const std::string& path, const struct stat& before);

// Publishes a picture's copy and its companions' copies under one number:
// chosen (a full path), or, when a name of the set is taken at that moment
// (another batch into this folder), the name next() gives, the files already
// named moving along; nothing is ever replaced. On an error the set's names
// are removed again, so the set is whole or absent. Returns the picture's
// path as published.
std::string PublishSet(TNewFile& picture, std::vector<std::unique_ptr<TNewFile>>& companionCopies,
                       const std::vector<std::string>& companions, std::string chosen,
                       const std::function<std::string()>& next);
// The same for any set of files published beside the picture's copy: member
// i is named nameOf(the picture's name, i).
std::string PublishSet(TNewFile& picture, std::vector<std::unique_ptr<TNewFile>>& members,
                       const std::function<std::string(const std::string&, size_t)>& nameOf,
                       std::string chosen, const std::function<std::string()>& next);

} // namespace lumbrel

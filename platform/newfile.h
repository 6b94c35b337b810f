// Files that get their name only when complete, in folders a copy cannot
// leave. A new file is built unnamed (or under a hidden temporary name) in
// its folder, then published under its final name, never replacing a file.
//
// Publishing takes the first way the file system allows:
//   1. an unnamed file (O_TMPFILE) linked to its name (linkat);
//   2. a hidden temporary name renamed with RENAME_NOREPLACE (exFAT, FAT,
//      most FUSE and network file systems: no unnamed files, no links);
//   3. the final name reserved with O_CREAT|O_EXCL, then the hidden file
//      renamed over that empty reservation (file systems that refuse the
//      flag too).
// A kill leaves nothing in way 1; a hidden temporary file in way 2; in way 3
// also, in the instant between reservation and rename, an empty file under
// the final name. Hidden temporary files are recognised by their name
// (".lumbrel-<seconds>-<pid>-<random>.tmp") and removed by RemoveStaleTemporaries.
#pragma once

#include "platform/streams.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <vector>

namespace lumbrel {

// Whether a new file may take the name: any directory entry takes it, a
// symbolic link counting as itself (one that leads nowhere too), since a new
// file never replaces one. The one rule of every "is this name free".
bool NameTaken(const std::string& path);

// The calls a file system may refuse, as a seam: tests replace them to make
// the earlier ways fail. Each returns -1 and sets errno on failure.
struct TNewFileCalls {
    int (*OpenUnnamed)(int dirFd, mode_t mode);                          // O_TMPFILE
    int (*LinkUnnamed)(int fd, int dirFd, const char* name);             // linkat
    int (*RenameNoReplace)(int dirFd, const char* from, const char* to); // renameat2
};
const TNewFileCalls& RealNewFileCalls();

// A folder held open: names resolve against it, not against a path text
// that could change meanwhile. It remembers which publishing ways its file
// system refused, so later files skip them.
class TFolder {
public:
    // Opens the folder the user chose (links in its path are followed).
    // Raises EFOpenError.
    explicit TFolder(const std::string& path);
    TFolder(TFolder&& other) noexcept;
    TFolder& operator=(TFolder&& other) noexcept;
    TFolder(const TFolder&) = delete;
    TFolder& operator=(const TFolder&) = delete;
    ~TFolder();

    int Handle() const { return fd_; }
    const std::string& Path() const { return path_; }

    // The subfolder relative ("2008/05", "" for this one), each component
    // opened without following a symbolic link, so nothing beneath can lead
    // out of this folder. Missing folders are created when create is set;
    // otherwise a missing one gives nullopt. Raises EFCreateError naming the
    // component that is a link, not a folder, or cannot be made (as
    // EFCreateError::Folder). created, when given, receives the relative
    // path of each folder made here, outermost first.
    std::optional<TFolder> Beneath(const std::string& relative, bool create,
                                   std::vector<std::string>* created = nullptr) const;
    // Removes the subfolder relative when it is empty (no link followed on
    // the way); false when it is not there, not empty or cannot be removed.
    bool RemoveEmptyFolder(const std::string& relative) const;
    // NameTaken for a name of this folder.
    bool Has(const std::string& name) const;
    // Flushes the file system that holds this folder. Raises EInOutError.
    void SyncFileSystem() const;
    // Removes the hidden temporary files a killed run of this program left
    // here: only names of its own pattern, not locked by a running program,
    // whose process is gone or older than kStaleTemporarySeconds (a name
    // without a pid, of an older run: by its age alone). Errors are ignored.
    void RemoveStaleTemporaries() const;

private:
    friend class TNewFile;
    TFolder(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}
    int fd_ = -1;
    std::string path_;
    // Ways this folder's file system refused.
    mutable bool noUnnamed_ = false;
    mutable bool noLink_ = false;
    mutable bool noRenameNoReplace_ = false;
};

class TNewFile {
public:
    enum TWay { nwLink, nwRenameNoReplace, nwReservation };

    // Raises EFCreateError::InFolder naming the folder when nothing can be
    // created there (no space, no inodes left, no permission).
    // The file is created with mode, within the umask, as open(2) does.
    explicit TNewFile(const TFolder& folder, mode_t mode = 0666,
                      const TNewFileCalls& calls = RealNewFileCalls());
    ~TNewFile();
    TNewFile(const TNewFile&) = delete;
    TNewFile& operator=(const TNewFile&) = delete;

    TFileStream& Stream() { return *stream_; }
    // Gives the file the name (no folder) in its folder, after flushing its
    // data to the disk when durable. Returns false, changing nothing, when
    // that name is taken (it may be called again with another name); raises
    // EFCreateError on other errors. Without the flush the file still
    // appears only complete to every program, but a power cut soon after
    // may leave it empty.
    bool Publish(const std::string& name, bool durable = true);
    // The way the file was (or will be) published.
    TWay Way() const;
    // The name it was published under; empty before.
    const std::string& Name() const { return name_; }
    // Moves the published file to another name of its folder, never
    // replacing; false, changing nothing, when that name is taken. Raises
    // EFCreateError on other errors.
    bool Rename(const std::string& name);
    // Takes the published name away again (the file is gone).
    void Unpublish() noexcept;

private:
    void OpenHidden();
    void MoveToHiddenName();
    bool MoveNoReplace(const std::string& from, const std::string& to);

    const TFolder& folder_;
    const mode_t mode_;
    const TNewFileCalls& calls_;
    std::unique_ptr<TFileStream> stream_;
    std::string tempName_; // empty while the file is unnamed (O_TMPFILE)
    bool published_ = false;
    std::string name_;
};

// An advisory lock (flock) of one program at a time on a folder, through a
// small hidden file there that is removed when the lock is released (the
// next holder checks it locked the file still under that name). Where the
// file cannot be made or the file system has no locks, nothing is held and
// the work goes on as without the lock.
class TFolderLock {
public:
    static constexpr char kFileName[] = ".lumbrel.lock";
    // Waits while another program holds the lock, calling waiting every
    // fifth of a second; when waiting returns false, it stops waiting and
    // holds nothing.
    TFolderLock(const TFolder& folder, const std::function<bool()>& waiting);
    ~TFolderLock();
    TFolderLock(const TFolderLock&) = delete;
    TFolderLock& operator=(const TFolderLock&) = delete;
    // False when waiting gave up.
    bool Acquired() const { return acquired_; }

private:
    const TFolder& folder_;
    int fd_ = -1;
    bool acquired_ = true;
};

// A temporary file of a write that may have been killed, as its name tells:
// the process that made it (0: not told) and when (seconds since the epoch;
// -1: not told, the file's modification time counts).
struct TTemporaryName {
    pid_t Pid = 0;
    long long Made = -1;
};
// Whether a name is one of the temporary files swept, and what it tells.
using TTemporaryNameReader = std::function<bool(const char* name, TTemporaryName& parsed)>;
// A temporary file younger than this, whose process may still run (on
// another machine, or in another pid namespace), is left alone.
constexpr long long kStaleTemporarySeconds = 5LL * 60;
// The one sweep of the leftovers of killed writes, in the folder dirFd: every
// regular file recognize accepts that no running program holds locked is
// removed when its process is gone or it is kStaleTemporarySeconds old.
// Errors are ignored.
void RemoveLeftTemporaries(int dirFd, const TTemporaryNameReader& recognize);

// True for the name (no folder) of a hidden file this program builds a copy
// in before publishing it: a copy on its way, or the leftover of a kill.
bool IsNewFileTemporaryName(const std::string& name);

// The one way a file is rewritten rather than made new (the settings file):
// the bytes go to a hidden file beside it (".NAME.<pid>.<n>.tmp"), flushed to
// disk, which is renamed over it keeping its permission bits (and owner where
// allowed), and the rename is made durable. A symbolic link's target is
// rewritten, so the link stays. The file is always either the old one or
// the whole new one; a missing file is made. Raises EFCreateError naming path,
// which is then unchanged.
void ReplaceFileContents(const std::string& path, std::string_view bytes);

} // namespace lumbrel

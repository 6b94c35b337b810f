/*
 * Builds a new file out of sight in an open folder and gives it its final name in one step that
 * never replaces an existing entry. Opening, linking and renaming each fall back to a weaker way
 * when the file system refuses, and the refusal is remembered in the folder so later files skip
 * the attempt. A file is created, filled through its stream, published, and then perhaps renamed
 * or withdrawn; destroying it unpublished leaves no name behind. Beside this stand the walk into
 * subfolders that follows no link, the sweep of leftovers, a folder lock, and the rewriting of an
 * existing file, which does replace its target.
 */
#include "platform/newfile.h"

#include "platform/exceptions.h"
#include "platform/files.h"

#include <atomic>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <random>
#include <stdio.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace lumbrel {

namespace {

// OpenHidden writes names with these two and ParseTempName recognises them, so a change here hides
// leftovers already on disk from the sweep.
constexpr char kTempPrefix[] = ".lumbrel-";
constexpr char kTempSuffix[] = ".tmp";

int RealOpenUnnamed(int dirFd, mode_t mode) {
    return ::openat(dirFd, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, mode);
}

int RealLinkUnnamed(int fd, int dirFd, const char* name) {
    // Newer kernels let the opener link its own unnamed file directly; the
    // /proc path works everywhere else.
    static std::atomic<bool> emptyPathRefused{false};
    // The flag is shared by the whole process and only ever goes from false to true, so threads
    // racing here at worst repeat a refused call.
    if (!emptyPathRefused) {
        if (::linkat(fd, "", dirFd, name, AT_EMPTY_PATH) == 0) return 0;
        // These three errors lead to the /proc path; any other, EEXIST above all, is the real
        // answer and goes back to the caller with errno intact.
        if (errno != ENOENT && errno != EPERM && errno != EINVAL) return -1;
        emptyPathRefused = true;
    }
    const std::string self = "/proc/self/fd/" + std::to_string(fd);
    return ::linkat(AT_FDCWD, self.c_str(), dirFd, name, AT_SYMLINK_FOLLOW);
}

int RealRenameNoReplace(int dirFd, const char* from, const char* to) {
    return ::renameat2(dirFd, from, dirFd, to, RENAME_NOREPLACE);
}

constexpr TNewFileCalls kRealCalls{RealOpenUnnamed, RealLinkUnnamed, RealRenameNoReplace};

// Errors that say the file system does not offer a way at all.
bool Unsupported(int err) {
    // EISDIR is here because a kernel that does not know O_TMPFILE sees only an attempt to open a
    // folder for writing.
    return err == EOPNOTSUPP /* also ENOTSUP on Linux */ || err == EINVAL || err == ENOSYS ||
           err == EISDIR || err == EPERM;
}

// Wall-clock time, not a steady clock: the number goes into file names and is compared by later
// runs.
long long NowSeconds() {
    return std::chrono::duration_cast<std::chrono::seconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// Reads the digits at name[i] into value (at most 13 of them).
bool ReadNumber(const char* name, size_t& i, size_t end, long long& value) {
    const size_t start = i;
    value = 0;
    for (; i < end && name[i] >= '0' && name[i] <= '9'; ++i) {
        // A fourteenth digit fails the whole number, so value stays below 10^13 and the
        // multiplication cannot overflow.
        if (i - start >= 13) return false;
        value = value * 10 + (name[i] - '0');
    }
    return i > start;
}

// One of our hidden names: ".lumbrel-<seconds>-<pid>-<random>.tmp", or
// ".lumbrel-<seconds>-<random>.tmp" as older runs named them (no pid).
bool ParseTempName(const char* name, TTemporaryName& parsed) {
    const size_t prefix = sizeof kTempPrefix - 1, suffix = sizeof kTempSuffix - 1;
    const size_t len = std::strlen(name);
    // The shortest name is 9 + 4 + 3 = 16 characters: prefix, suffix, and one digit, a dash and
    // one random character between them. Checking the length first keeps name + len - suffix
    // inside the string and the two ends from overlapping.
    if (len < prefix + suffix + 3 || std::strncmp(name, kTempPrefix, prefix) != 0 ||
        std::strcmp(name + len - suffix, kTempSuffix) != 0)
        return false;
    const size_t end = len - suffix;
    size_t i = prefix;
    long long seconds = 0;
    if (!ReadNumber(name, i, end, seconds) || i == end || name[i] != '-') return false;
    ++i;
    // Filled in before the rest is checked, so parsed means something only when the result is
    // true.
    parsed = {0, seconds};
    // A second dash tells the two forms apart: ".lumbrel-1700000000-4242-aB3dE5gH.tmp" gives pid
    // 4242, while ".lumbrel-1700000000-aB3dE5gH.tmp" has none and leaves Pid 0.
    if (const char* dash = static_cast<const char*>(std::memchr(name + i, '-', end - i))) {
        long long pid = 0;
        // The digits must run right up to that dash, so "42x-" is refused, and the limit keeps the
        // cast to pid_t from changing the value.
        if (!ReadNumber(name, i, end, pid) || name + i != dash || pid > INT32_MAX) return false;
        parsed.Pid = static_cast<pid_t>(pid);
        ++i;
    }
    if (i == end) return false;
    // Letters and digits only, so a further dash or dot means the name is not ours.
    for (; i < end; ++i)
        if (!std::isalnum(static_cast<unsigned char>(name[i]))) return false;
    return true;
}

} // namespace

bool IsNewFileTemporaryName(const std::string& name) {
    TTemporaryName parsed;
    return ParseTempName(name.c_str(), parsed);
}

void RemoveLeftTemporaries(int dirFd, const TTemporaryNameReader& recognize) {
    // Opened anew rather than duplicated: a duplicate would share its read position with dirFd,
    // and a listing could start in the middle.
    const int listFd = ::openat(dirFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (listFd < 0) return;
    DIR* dir = ::fdopendir(listFd);
    // Once fdopendir succeeds the stream owns listFd and closedir closes it; only a failure leaves
    // it to be closed here.
    if (!dir) {
        ::close(listFd);
        return;
    }
    const long long now = NowSeconds();
    // NOLINTNEXTLINE(concurrency-mt-unsafe): the stream is this call's alone.
    while (const dirent* entry = ::readdir(dir)) {
        TTemporaryName parsed;
        if (!recognize(entry->d_name, parsed)) continue;
        const TRegularFileOpen file = OpenRegularFile(dirFd, entry->d_name, O_RDONLY | O_NOFOLLOW);
        if (file.Fd < 0) continue;
        const int fd = file.Fd;
        const struct stat& st = file.Stat;
        // A running program holds a lock on its file while it writes it;
        // file systems without locks just do not answer.
        const bool unlocked = ::flock(fd, LOCK_EX | LOCK_NB) == 0 || errno != EWOULDBLOCK;
        // The time in the name is preferred, since a modification time can be set to anything,
        // such as that of a copied file.
        const long long made = parsed.Made >= 0 ? parsed.Made : st.st_mtim.tv_sec;
        // Signal 0 only asks whether the process exists. ESRCH alone proves it gone; EPERM means
        // it runs under another user. A pid of 0 must not get here, as kill would take it for our
        // own process group.
        const bool gone = parsed.Pid > 0 && parsed.Pid != ::getpid() &&
                          ::kill(parsed.Pid, 0) != 0 && errno == ESRCH;
        // With no dead process to go by, a file made at 1000 stays at 1299 and goes at 1300. A
        // reused pid therefore only delays removal until the age is reached.
        if (unlocked && (gone || now - made >= kStaleTemporarySeconds))
            ::unlinkat(dirFd, entry->d_name, 0);
        ::close(fd);
    }
    ::closedir(dir);
}

const TNewFileCalls& RealNewFileCalls() {
    return kRealCalls;
}

// ---- TFolder -------------------------------------------------------------------

TFolder::TFolder(const std::string& path) : path_(path.empty() ? "/" : path) {
    // An empty path has become "/" by now, so it opens the root and not the current folder.
    fd_ = ::open(path_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd_ < 0) throw EFOpenError(path_, errno);
}

TFolder::TFolder(TFolder&& other) noexcept
    : fd_(other.fd_), path_(std::move(other.path_)), noUnnamed_(other.noUnnamed_),
      noLink_(other.noLink_), noRenameNoReplace_(other.noRenameNoReplace_) {
    // The moved-from folder must give up the descriptor, or both destructors would close it.
    other.fd_ = -1;
}

TFolder& TFolder::operator=(TFolder&& other) noexcept {
    // Without this test a self-move would close the very descriptor it is to keep.
    if (this != &other) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = other.fd_;
        other.fd_ = -1;
        path_ = std::move(other.path_);
        noUnnamed_ = other.noUnnamed_;
        noLink_ = other.noLink_;
        noRenameNoReplace_ = other.noRenameNoReplace_;
    }
    return *this;
}

TFolder::~TFolder() {
    if (fd_ >= 0) ::close(fd_);
}

namespace {
// The folder part of dirFd, opened without following a link (wherever it
// points, it is never walked through); made first when it is missing and
// create is set (made says so). -1 with errno when it cannot be opened.
int OpenFolderStep(int dirFd, const std::string& part, const std::string& shown, bool create,
                   bool& made) {
    // O_NOFOLLOW guards only the last component of a path, which is why part must be a single
    // name.
    constexpr int kFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
    const int fd = ::openat(dirFd, part.c_str(), kFlags);
    if (fd >= 0 || errno != ENOENT || !create) return fd;
    // EEXIST means another program made the folder since the open failed. That is fine, but made
    // stays false, so the caller does not count it as its own.
    made = ::mkdirat(dirFd, part.c_str(), 0777) == 0;
    if (!made && errno != EEXIST) throw EFCreateError::Folder(shown, errno);
    return ::openat(dirFd, part.c_str(), kFlags);
}
} // namespace

std::optional<TFolder> TFolder::Beneath(const std::string& relative, bool create,
                                        std::vector<std::string>* created) const {
    // The walk works on a duplicate, so this folder keeps its descriptor and current closes its
    // own on every return or throw.
    TFolder current(::dup(fd_), path_);
    if (current.fd_ < 0) throw EFOpenError(path_, errno);
    // The subfolder starts with what is known of refused ways; what it learns later stays with it
    // and does not come back here.
    current.noUnnamed_ = noUnnamed_;
    current.noLink_ = noLink_;
    current.noRenameNoReplace_ = noRenameNoReplace_;
    size_t start = 0;
    // For "2008/05" the steps are "2008" (end 4, start 5) and "05" (end 7, start 8, which stops
    // the loop). An empty relative gives one empty part and returns the duplicate itself.
    while (start <= relative.size()) {
        size_t end = relative.find('/', start);
        if (end == std::string::npos) end = relative.size();
        const std::string part = relative.substr(start, end - start);
        start = end + 1;
        if (part.empty() || part == ".") continue;
        const std::string shown = JoinPath(current.path_, part);
        // O_NOFOLLOW does not stop "..", since it is a real folder and no link, so it has to be
        // refused by name.
        if (part == "..") throw EFCreateError::Folder(shown, TErrorKind::CopyLeavesFolder);
        bool made = false;
        const int fd = OpenFolderStep(current.fd_, part, shown, create, made);
        // Noted before the open is checked, so a folder that was made but could not be opened is
        // still reported for clean-up.
        if (made && created) created->push_back(relative.substr(0, end));
        if (fd < 0 && errno == ENOENT && !create) return std::nullopt;
        if (fd < 0) {
            // The open's errno may not tell a link from a plain file, so the entry itself is
            // looked at to choose the message.
            struct stat st {};
            if (::fstatat(current.fd_, part.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
                S_ISLNK(st.st_mode))
                throw EFCreateError::Folder(shown, TErrorKind::SymbolicLinkNotFollowed,
                                            Exception::TArgs{path_});
            throw EFCreateError::Folder(shown, errno);
        }
        ::close(current.fd_);
        current.fd_ = fd;
        current.path_ = shown;
    }
    return current;
}

bool TFolder::RemoveEmptyFolder(const std::string& relative) const {
    const size_t slash = relative.rfind('/');
    const std::string name = slash == std::string::npos ? relative : relative.substr(slash + 1);
    // A trailing slash leaves an empty name, so "2008/" is refused rather than taken as "2008".
    if (name.empty() || name == "." || name == "..") return false;
    try {
        const std::optional<TFolder> parent =
            Beneath(slash == std::string::npos ? std::string() : relative.substr(0, slash), false);
        // AT_REMOVEDIR makes the kernel refuse files, links and folders with content, so no
        // separate test for emptiness can go out of date.
        return parent && ::unlinkat(parent->fd_, name.c_str(), AT_REMOVEDIR) == 0;
    } catch (const std::exception&) {
        return false;
    }
}

namespace {
bool EntryAt(int dirFd, const char* name) {
    struct stat st {};
    // The answer holds only for this moment; the exclusive link, rename or create in publishing is
    // what decides.
    return ::fstatat(dirFd, name, &st, AT_SYMLINK_NOFOLLOW) == 0;
}
} // namespace

bool NameTaken(const std::string& path) {
    return EntryAt(AT_FDCWD, path.c_str());
}

bool TFolder::Has(const std::string& name) const {
    return EntryAt(fd_, name.c_str());
}

void TFolder::SyncFileSystem() const {
    if (::syncfs(fd_) != 0) {
        // Saved at once, because building the exception may change errno.
        const int error = errno;
        EInOutError e(TErrorKind::FlushFailed, {path_});
        e.SetSystemReason(error);
        throw e;
    }
}

void TFolder::RemoveStaleTemporaries() const {
    RemoveLeftTemporaries(fd_, ParseTempName);
}

// ---- TNewFile ------------------------------------------------------------------

TNewFile::TNewFile(const TFolder& folder, mode_t mode, const TNewFileCalls& calls)
    : folder_(folder), mode_(mode), calls_(calls) {
    // The folder and the calls are kept by reference and must outlive this object.
    if (!folder_.noUnnamed_) {
        const int fd = calls_.OpenUnnamed(folder_.fd_, mode_);
        if (fd >= 0) {
            stream_ = std::make_unique<TFileStream>(fd, folder_.path_);
            return;
        }
        // A full disk or missing permission would stop a hidden file as well, so only a refusal of
        // the way itself falls through to one.
        if (!Unsupported(errno)) throw EFCreateError::InFolder(folder_.path_, errno);
        folder_.noUnnamed_ = true;
    }
    OpenHidden();
}

TNewFile::~TNewFile() {
    // After Publish tempName_ stays set for Way, so published_ has to be asked too. An unnamed
    // file needs nothing: it vanishes when its stream closes.
    if (!published_ && !tempName_.empty()) ::unlinkat(folder_.fd_, tempName_.c_str(), 0);
}

void TNewFile::OpenHidden() {
    static thread_local std::mt19937_64 random{std::random_device{}()};
    constexpr char kAlphabet[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    for (int attempt = 0; attempt < 100; ++attempt) {
        // The pid lets a later run tell at once the leftover of a killed one.
        std::string name =
            kTempPrefix + std::to_string(NowSeconds()) + "-" + std::to_string(::getpid()) + "-";
        // The array's size counts its closing zero, hence the - 1, which leaves 62 characters to
        // pick from.
        for (int i = 0; i < 8; ++i)
            name += kAlphabet[random() % (sizeof kAlphabet - 1)];
        name += kTempSuffix;
        const int fd = ::openat(folder_.fd_, name.c_str(),
                                O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode_);
        if (fd >= 0) {
            // Tells a clean-up running beside us that this file is in use;
            // file systems without locks just do not answer.
            ::flock(fd, LOCK_EX | LOCK_NB);
            // Set only once O_EXCL has proved the file ours, so the destructor cannot remove
            // another program's file.
            tempName_ = std::move(name);
            stream_ = std::make_unique<TFileStream>(fd, JoinPath(folder_.path_, tempName_));
            return;
        }
        // Only a name clash is worth another try with new random characters.
        if (errno != EEXIST) throw EFCreateError::InFolder(folder_.path_, errno);
    }
    throw EFCreateError::InFolder(folder_.path_, EEXIST);
}

// The unnamed file cannot be linked: its content moves to a hidden name.
void TNewFile::MoveToHiddenName() {
    // OpenHidden overwrites stream_, so the old stream is held here until its content is copied.
    // It closes on return, and a reference taken earlier from Stream() is then no longer valid.
    std::unique_ptr<TFileStream> unnamed = std::move(stream_);
    OpenHidden();
    struct stat st {};
    if (::fstat(unnamed->Handle(), &st) != 0) throw EReadError();
    stream_->CopyFrom(*unnamed, 0);
    ::fchmod(stream_->Handle(), st.st_mode & 07777);
    // These times were read before the copy and are set after it, since reading may move the
    // access time and writing moves the modification time.
    const timespec times[2] = {st.st_atim, st.st_mtim};
    ::futimens(stream_->Handle(), times);
}

TNewFile::TWay TNewFile::Way() const {
    // Before Publish this is a forecast: a refusal met while publishing can still change it to a
    // later way.
    if (tempName_.empty()) return nwLink;
    return folder_.noRenameNoReplace_ ? nwReservation : nwRenameNoReplace;
}

bool TNewFile::Publish(const std::string& name, bool durable) {
    const std::string shown = JoinPath(folder_.path_, name);
    if (durable && ::fsync(stream_->Handle()) != 0) throw EFCreateError(shown, errno);
    if (tempName_.empty()) {
        if (calls_.LinkUnnamed(stream_->Handle(), folder_.fd_, name.c_str()) == 0) {
            published_ = true;
            name_ = name;
            return true;
        }
        // The file is untouched by a taken name, so the caller can go on with another one.
        if (errno == EEXIST) return false;
        // EMLINK joins the fallbacks because a rename needs no additional link.
        if (!Unsupported(errno) && errno != EMLINK) throw EFCreateError(shown, errno);
        folder_.noUnnamed_ = folder_.noLink_ = true;
        MoveToHiddenName();
    }
    if (!MoveNoReplace(tempName_, name)) return false;
    published_ = true;
    return true;
}

bool TNewFile::Rename(const std::string& name) {
    if (!published_) throw EAssertionFailed("TNewFile::Rename before Publish");
    // Moving a file to its own name would find that name taken, so it is answered as success here.
    return name == name_ || MoveNoReplace(name_, name);
}

void TNewFile::Unpublish() noexcept {
    if (!published_) return;
    ::unlinkat(folder_.fd_, name_.c_str(), 0);
    published_ = false;
    name_.clear();
    // With both names empty and published_ false, the destructor has nothing left to remove.
    tempName_.clear();
}

bool TNewFile::MoveNoReplace(const std::string& from, const std::string& to) {
    const std::string shown = JoinPath(folder_.path_, to);
    if (!folder_.noRenameNoReplace_) {
        if (calls_.RenameNoReplace(folder_.fd_, from.c_str(), to.c_str()) == 0) {
            name_ = to;
            return true;
        }
        if (errno == EEXIST) return false;
        // EPERM counts as a real failure here, unlike for the other ways: a folder with the sticky
        // bit gives it for a rename that is not allowed, and that says nothing about the flag.
        if (!Unsupported(errno) || errno == EPERM) throw EFCreateError(shown, errno);
        folder_.noRenameNoReplace_ = true;
    }
    // Reserve the name first: only a rename over our own empty reservation
    // may replace anything.
    const int reserved = ::openat(folder_.fd_, to.c_str(),
                                  O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (reserved < 0) {
        if (errno == EEXIST) return false;
        throw EFCreateError(shown, errno);
    }
    ::close(reserved);
    if (::renameat(folder_.fd_, from.c_str(), folder_.fd_, to.c_str()) != 0) {
        // The unlink that gives the reserved name back may overwrite errno, so the reason for the
        // failed rename is kept first.
        const int err = errno;
        ::unlinkat(folder_.fd_, to.c_str(), 0);
        throw EFCreateError(shown, err);
    }
    name_ = to;
    return true;
}

// ---- TFolderLock ---------------------------------------------------------------

TFolderLock::TFolderLock(const TFolder& folder, const std::function<bool()>& waiting)
    : folder_(folder) {
    // Each round opens the file afresh, because the holder removes it on release and a descriptor
    // from an earlier round may belong to a file with no name.
    for (;;) {
        // Non-blocking and no link: whatever another put under the name
        // cannot hang or redirect us.
        const TRegularFileOpen file =
            OpenRegularFile(folder_.Handle(), kFileName, O_RDWR | O_CREAT | O_NOFOLLOW, 0666);
        // acquired_ stays true with fd_ at -1: the work goes on without a lock, and the destructor
        // does nothing.
        if (file.Fd < 0) return;
        const int fd = file.Fd;
        const struct stat& held = file.Stat;
        if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
            const int err = errno;
            ::close(fd);
            if (err != EWOULDBLOCK) return; // no locks here
            // Asked before every pause, so a refusal ends the wait without another sleep.
            if (!waiting()) {
                acquired_ = false;
                return;
            }
            ::usleep(200 * 1000);
            continue;
        }
        // The holder before us removes the file when done: ours must still
        // be the one under the name.
        struct stat named {};
        // Say we opened inode 10 while its holder was removing it, and another program then made
        // and locked inode 11. Our lock on 10 succeeds as well, and without this comparison both
        // would believe they hold the folder.
        if (::fstatat(folder_.Handle(), kFileName, &named, AT_SYMLINK_NOFOLLOW) == 0 &&
            named.st_dev == held.st_dev && named.st_ino == held.st_ino) {
            fd_ = fd;
            return;
        }
        ::close(fd);
    }
}

TFolderLock::~TFolderLock() {
    // The name goes while the lock is still held; closing first would let another program lock the
    // file and then lose its name to our unlink.
    if (fd_ < 0) return;
    ::unlinkat(folder_.Handle(), kFileName, 0);
    ::close(fd_);
}

namespace {
// A new file beside target, named after it and this process: its descriptor
// and name, or -1 (errno says why).
int CreateTemporaryBeside(const std::string& target, const std::string& dir, std::string& temp) {
    static std::atomic<unsigned> counter{0};
    int fd = -1;
    for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
        // For settings.ini in process 4242 the names run ".settings.ini.4242.0.tmp",
        // ".settings.ini.4242.1.tmp" and so on. The counter is shared by all threads, so two saves
        // at once get different names.
        temp = dir + "." + ExtractFileName(target) + "." + std::to_string(getpid()) + "." +
               std::to_string(counter++) + ".tmp";
        fd = open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd < 0 && errno != EEXIST) break;
    }
    return fd;
}

// The mode of the file replaced, and its owner where we may (as root);
// otherwise the new file is ours.
bool KeepModeAndOwner(int fd, const std::string& target) {
    struct stat st {};
    // With no file to replace, the new one keeps the mode it was created with.
    if (stat(target.c_str(), &st) != 0) return true;
    if (fchmod(fd, st.st_mode & 07777) != 0) return false;
    if (st.st_uid != geteuid() || st.st_gid != getegid()) {
        [[maybe_unused]] const int ignored = fchown(fd, st.st_uid, st.st_gid);
    }
    return true;
}

bool WriteAll(int fd, std::string_view bytes) {
    for (size_t done = 0; done < bytes.size();) {
        const ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return false;
        // A write may take only part: if 4096 of 10000 bytes go, the next call offers the
        // remaining 5904.
        done += static_cast<size_t>(n);
    }
    return true;
}

// Makes a rename in the folder durable.
void SyncFolder(const std::string& dir) {
    const int dfd = open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    // Failure is ignored, as the rename has already happened and the new content is in place.
    if (dfd >= 0) {
        fsync(dfd);
        close(dfd);
    }
}
} // namespace

void ReplaceFileContents(const std::string& path, std::string_view bytes) {
    // Links are resolved first so that the temporary file lies in the real target's folder, where
    // the rename stays within one file system.
    const std::string target = FollowLinks(path);
    const std::string dir = ExtractFilePath(target);
    // A device, pipe or folder is never replaced by a file: run as root, a save
    // aimed at /dev/null would otherwise break the whole system.
    struct stat existing {};
    if (stat(target.c_str(), &existing) == 0 && !S_ISREG(existing.st_mode))
        throw EFCreateError(path, TErrorKind::NotARegularFile);
    std::string temp;
    const int fd = CreateTemporaryBeside(target, dir, temp);
    if (fd < 0) throw EFCreateError(path, errno);
    // The flush must come before the rename, or a power cut could leave the name on a file whose
    // data never reached the disk. The chain stops at the first failure, so errno is that step's.
    bool ok = KeepModeAndOwner(fd, target) && WriteAll(fd, bytes) && fsync(fd) == 0;
    int err = ok ? 0 : errno;
    // close stands first so that it runs after a failure too. If it is the only step to fail, err
    // is still 0 and EIO is reported below.
    ok = close(fd) == 0 && ok;
    if (ok && rename(temp.c_str(), target.c_str()) != 0) {
        ok = false;
        err = errno;
    }
    if (!ok) {
        unlink(temp.c_str());
        throw EFCreateError(path, err ? err : EIO);
    }
    SyncFolder(dir);
}

} // namespace lumbrel

#include "platform/mounts.h"
#include "platform/files.h"

#include "platform/dirlist.h"
#include "platform/exceptions.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <dirent.h>
#include <fcntl.h>
#include <mutex>
#include <poll.h>
#include <set>
#include <sys/stat.h>
#include <system_error>
#include <thread>
#include <unistd.h>
#include <utility>

namespace lumbrel {

namespace {

bool IsOctal(char c) {
    return c >= '0' && c <= '7';
}

// Undoes the kernel's escapes of blanks and backslashes in a field.
std::string Unescape(std::string_view field) {
    std::string out;
    out.reserve(field.size());
    for (size_t i = 0; i < field.size(); ++i) {
        // The first digit may not exceed 3: \377 is 255, the most a byte holds, so \400 stays as
        // plain text.
        if (field[i] == '\\' && i + 3 < field.size() && IsOctal(field[i + 1]) &&
            IsOctal(field[i + 2]) && IsOctal(field[i + 3]) && field[i + 1] <= '3') {
            // \040 gives (0 << 6) | (4 << 3) | 0 = 32, a space.
            out += static_cast<char>(((field[i + 1] - '0') << 6) | ((field[i + 2] - '0') << 3) |
                                     (field[i + 3] - '0'));
            i += 3;
        } else {
            out += field[i];
        }
    }
    return out;
}

// The fields are views into line and usable only while its text lives. A run of blanks is one
// separator, and leading or trailing blanks give no empty field.
std::vector<std::string_view> SplitBlanks(std::string_view line) {
    std::vector<std::string_view> fields;
    size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && (line[i] == ' ' || line[i] == '\t'))
            ++i;
        const size_t start = i;
        while (i < line.size() && line[i] != ' ' && line[i] != '\t')
            ++i;
        if (i > start) fields.push_back(line.substr(start, i - start));
    }
    return fields;
}

bool ParseId(std::string_view text, int& id) {
    // Nine digits reach at most 999,999,999, which fits a 32-bit int, so the sum below cannot
    // overflow. id is written only on success.
    if (text.empty() || text.size() > 9) return false;
    int value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') return false;
        value = value * 10 + (c - '0');
    }
    id = value;
    return true;
}

// "36 35 98:0 /root /mount/point rw,noatime master:1 - ext3 /dev/root rw":
// id, parent, device, root, mount point, options, optional fields, "-",
// type, source, super options.
bool ParseLine(std::string_view line, TMountEntry& entry) {
    // Splitting comes before Unescape: /media/MY\040CARD must stay one field, and decoding first
    // would cut it at the space.
    const std::vector<std::string_view> fields = SplitBlanks(line);
    if (fields.size() < 5 || !ParseId(fields[0], entry.id)) return false;
    entry.mountPoint = Unescape(fields[4]);
    if (!entry.mountPoint.starts_with('/')) return false;
    // Fields 0 to 5 have fixed places, but the optional ones after them vary in number, so the
    // separator is searched for. In the example above it is field 7, which makes 8 and 9 the type
    // and the source.
    size_t dash = 6;
    while (dash < fields.size() && fields[dash] != "-")
        ++dash;
    // Covers a line without a separator and one that ends right after it. entry may be partly
    // filled by then; ParseMountInfo drops it.
    if (dash + 1 >= fields.size()) return false;
    entry.fileSystem = Unescape(fields[dash + 1]);
    entry.source = dash + 2 < fields.size() ? Unescape(fields[dash + 2]) : std::string();
    return true;
}

// Reads an open procfs file from its start to its end (its size reads 0).
std::string ReadAll(int fd, const std::string& path) {
    // The watcher reads the same descriptor repeatedly; without the rewind its second read would
    // begin where the first one ended.
    if (lseek(fd, 0, SEEK_SET) < 0) {
        EReadError e(errno);
        e.SetFileName(path);
        throw e;
    }
    std::string text;
    std::array<char, 16384> buffer{};
    for (;;) {
        const ssize_t n = read(fd, buffer.data(), buffer.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            EReadError e(errno);
            e.SetFileName(path);
            throw e;
        }
        if (n == 0) break;
        text.append(buffer.data(), static_cast<size_t>(n));
        // A table of this size is no mount table: stop rather than grow.
        if (text.size() > (64u << 20)) {
            EReadError e;
            e.SetFileName(path);
            throw e;
        }
    }
    return text;
}

int OpenTable(const std::string& path) {
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) throw EFOpenError(path, errno);
    return fd;
}

// File system types no card has; looking into some of them could hang
// (network) or mount something (autofs).
constexpr std::string_view kNoCardTypes[] = {
    "proc",        "sysfs",       "cgroup",     "cgroup2",
    "devtmpfs",    "devpts",      "mqueue",     "debugfs",
    "tracefs",     "securityfs",  "pstore",     "bpf",
    "autofs",      "binfmt_misc", "configfs",   "fusectl",
    "hugetlbfs",   "efivarfs",    "rpc_pipefs", "nfsd",
    "nfs",         "nfs4",        "cifs",       "smb3",
    "smbfs",       "ncpfs",       "9p",         "ceph",
    "glusterfs",   "afs",         "fuse.sshfs", "fuse.gvfsd-fuse",
    "fuse.rclone", "fuse.portal", "fuse.s3fs",  "nsfs",
};

} // namespace

std::vector<TMountEntry> ParseMountInfo(std::string_view text) {
    std::vector<TMountEntry> entries;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        // A last line without a newline is parsed too; start then becomes size + 1, which ends the
        // loop.
        if (end == std::string_view::npos) end = text.size();
        TMountEntry entry;
        if (ParseLine(text.substr(start, end - start), entry)) entries.push_back(std::move(entry));
        start = end + 1;
    }
    return entries;
}

std::vector<TMountEntry> ReadMountTable(const std::string& path) {
    const int fd = OpenTable(path);
    try {
        std::vector<TMountEntry> entries = ParseMountInfo(ReadAll(fd, path));
        close(fd);
        return entries;
    } catch (...) {
        close(fd);
        throw;
    }
}

std::vector<TMountEntry> NewMounts(const std::vector<TMountEntry>& before,
                                   const std::vector<TMountEntry>& now) {
    // The kernel can give an id out again after an unmount, so the id is paired with the mount
    // point. The views borrow the strings of before, which outlives the set.
    std::set<std::pair<int, std::string_view>> known;
    for (const TMountEntry& m : before)
        known.emplace(m.id, m.mountPoint);
    std::vector<TMountEntry> added;
    for (const TMountEntry& m : now)
        if (!known.contains({m.id, m.mountPoint})) added.push_back(m);
    return added;
}

bool CanHoldCard(std::string_view fileSystem) {
    for (const std::string_view type : kNoCardTypes)
        if (fileSystem == type) return false;
    return true;
}

bool FindCard(const TMountEntry& mount, TCardVolume& card) {
    if (!CanHoldCard(mount.fileSystem)) return false;
    const int fd = open(mount.mountPoint.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return false;
    DIR* dir = fdopendir(fd);
    if (!dir) {
        close(fd);
        return false;
    }
    std::string found;
    // A card's root holds a handful of entries; a root of millions is no
    // card's, and is not read to its end.
    for (int n = 0; n < 100000; ++n) {
        const dirent* e = readdir(dir); // NOLINT(concurrency-mt-unsafe): this call's own stream
        if (!e) break;
        if (CompareTextNoCase(e->d_name, "DCIM") != 0) continue;
        struct stat st {};
        if (fstatat(dirfd(dir), e->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode)) {
            found = e->d_name;
            break;
        }
    }
    closedir(dir);
    if (found.empty()) return false;
    card.mountPoint = mount.mountPoint;
    const size_t slash = mount.mountPoint.find_last_of('/');
    card.label = mount.mountPoint.size() > 1 ? mount.mountPoint.substr(slash + 1) : "/";
    card.dcimPath = JoinPath(mount.mountPoint, found);
    return true;
}

namespace {
// Look threads alive, given up ones included: a mount table that keeps
// adding stuck mounts cannot make threads without end.
std::atomic<int> gLooksRunning{0};
} // namespace

// One look into a new mount, shared by the watcher and the look's thread,
// which may outlive the watcher.
struct TMountWatcher::TLook {
    std::mutex Guard;
    std::condition_variable Answered;
    bool Done = false;
    bool Found = false;
    TCardVolume Card;
    std::chrono::steady_clock::time_point Started = std::chrono::steady_clock::now();
};

TMountWatcher::TMountWatcher(const std::string& path, TCardLook look,
                             std::chrono::milliseconds lookLimit)
    : fd_(OpenTable(path)), path_(path), look_(std::move(look)), lookLimit_(lookLimit) {
    try {
        snapshot_ = ReadOpenTable();
    } catch (...) {
        close(fd_);
        throw;
    }
}

TMountWatcher::~TMountWatcher() {
    // Looks still under way are left to end on their own: never waited for.
    close(fd_);
}

std::vector<TMountEntry> TMountWatcher::ReadOpenTable() {
    return ParseMountInfo(ReadAll(fd_, path_));
}

void TMountWatcher::StartLook(const TMountEntry& mount) {
    if (!CanHoldCard(mount.fileSystem)) return;
    if (gLooksRunning.fetch_add(1) >= kMaxLooks) {
        gLooksRunning.fetch_sub(1);
        return;
    }
    auto look = std::make_shared<TLook>();
    try {
        std::thread([look, find = look_, mount] {
            TCardVolume card;
            bool found = false;
            try {
                found = find(mount, card);
            } catch (...) {
                found = false;
            }
            {
                const std::lock_guard<std::mutex> lock(look->Guard);
                look->Done = true;
                look->Found = found;
                look->Card = std::move(card);
            }
            look->Answered.notify_all();
            gLooksRunning.fetch_sub(1);
        }).detach();
    } catch (const std::system_error&) {
        // No thread to look with: the mount is skipped.
        gLooksRunning.fetch_sub(1);
        return;
    }
    pending_.push_back(std::move(look));
}

std::vector<TCardVolume>
TMountWatcher::TakeAnswers(std::chrono::steady_clock::time_point waitUntil) {
    std::vector<TCardVolume> cards;
    std::erase_if(pending_, [&](const std::shared_ptr<TLook>& look) {
        std::unique_lock<std::mutex> lock(look->Guard);
        look->Answered.wait_until(lock, std::min(waitUntil, look->Started + lookLimit_),
                                  [&] { return look->Done; });
        if (look->Done) {
            if (look->Found) cards.push_back(std::move(look->Card));
            return true;
        }
        // No answer in time: the mount is skipped.
        return std::chrono::steady_clock::now() - look->Started >= lookLimit_;
    });
    return cards;
}

std::vector<TCardVolume> TMountWatcher::WaitForCards(int timeoutMs) {
    // Looks under way are asked again soon, not only at the next change.
    constexpr int kAskAgainMs = 20;
    // How long a change waits for the looks it started: a card answers in
    // far less, and the caller is not held up by one that does not.
    constexpr std::chrono::milliseconds kFreshLookWait{100};
    const int wait = pending_.empty() ? timeoutMs : std::min(timeoutMs, kAskAgainMs);
    pollfd p{fd_, POLLPRI, 0};
    const int ready = poll(&p, 1, wait < 0 ? 0 : wait);
    auto waitUntil = std::chrono::steady_clock::now();
    if (ready > 0 && (p.revents & (POLLPRI | POLLERR)) != 0) {
        std::vector<TMountEntry> now = ReadOpenTable();
        const std::vector<TMountEntry> added = NewMounts(snapshot_, now);
        for (TMountEntry& m : NewMounts(now, snapshot_))
            gone_.push_back(std::move(m));
        snapshot_ = std::move(now);
        for (const TMountEntry& m : added)
            StartLook(m);
        if (!added.empty()) waitUntil += kFreshLookWait;
    }
    if (pending_.empty()) return {};
    return TakeAnswers(waitUntil);
}

void TMountWatcher::LookIntoSnapshot() {
    for (const TMountEntry& m : snapshot_)
        StartLook(m);
}

std::vector<TMountEntry> TMountWatcher::TakeGone() {
    return std::exchange(gone_, {});
}

} // namespace lumbrel

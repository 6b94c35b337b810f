// The mount table and camera cards: what is mounted (from the kernel's
// /proc/self/mountinfo) and a watcher that notices a newly mounted volume
// holding a DCIM folder. Nothing here mounts anything.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace lumbrel {

constexpr const char* kMountInfoPath = "/proc/self/mountinfo";

// One line of mountinfo: the mount's id, where it is mounted, its file
// system type and its source (a device, or whatever the file system says).
struct TMountEntry {
    int id = 0;
    std::string mountPoint;
    std::string fileSystem;
    std::string source;
};

// Parses mountinfo text. Fields are blank-separated; the mount point, type
// and source have space, tab, newline and backslash written as \040, \011,
// \012 and \134 (any \ooo up to \377 is decoded; a backslash not followed by
// three octal digits stays as it is). A line without an id, five fields, a
// mount point starting with "/", the " - " separator and a type after it is
// skipped: the kernel writes this file, and a watcher that stopped at a
// strange line would stop noticing cards.
std::vector<TMountEntry> ParseMountInfo(std::string_view text);

// Reads and parses the table at path (a procfs file: read to its end).
// Raises EFOpenError or EReadError.
std::vector<TMountEntry> ReadMountTable(const std::string& path = kMountInfoPath);

// The mounts of now that were not in before: a mount point that is new, or
// mounted anew (another id) since.
std::vector<TMountEntry> NewMounts(const std::vector<TMountEntry>& before,
                                   const std::vector<TMountEntry>& now);

// A mounted volume with a DCIM folder: a camera card or a phone.
struct TCardVolume {
    std::string mountPoint;
    std::string label;    // the mount point's last component: "EOS_DIGITAL"
    std::string dcimPath; // mountPoint + "/" + the folder's name as written
};

// Whether the file system type is one a card never has (procfs, cgroups,
// network and autofs mounts): such mounts are never looked into, since a
// look could hang or mount something.
bool CanHoldCard(std::string_view fileSystem);

// The card at the mount, when its root holds a folder named DCIM in any
// case; false otherwise (and when the root cannot be read).
bool FindCard(const TMountEntry& mount, TCardVolume& card);

// How a new mount is looked into: FindCard, or a stand-in in tests.
using TCardLook = std::function<bool(const TMountEntry& mount, TCardVolume& card)>;

// Waits for changes of the mount table and tells which new mounts are
// cards. One thread uses it; the table file stays open while it lives.
// Each new mount is looked into on a thread of its own, so a file system
// that never answers (a stuck FUSE mount) blocks neither the watcher nor
// whoever stops it: a look that has not answered within lookLimit is given
// up (the mount is skipped; its thread ends whenever the call returns, or
// with the process), and at most kMaxLooks look at once.
class TMountWatcher {
public:
    static constexpr std::chrono::milliseconds kLookLimit{5000};
    static constexpr int kMaxLooks = 16;
    // Opens the table and takes its first snapshot (mounts already there
    // are never reported). Raises EFOpenError or EReadError.
    explicit TMountWatcher(const std::string& path = kMountInfoPath, TCardLook look = FindCard,
                           std::chrono::milliseconds lookLimit = kLookLimit);
    ~TMountWatcher();
    TMountWatcher(const TMountWatcher&) = delete;
    TMountWatcher& operator=(const TMountWatcher&) = delete;

    // Waits at most timeoutMs (so the calling thread can be stopped; a
    // little longer right after a change, for the looks it starts) for the
    // kernel to signal a change (POLLPRI/POLLERR), then reads the table anew
    // and looks into the mounts that appeared since the last snapshot.
    // Returns the cards among the mounts whose look has answered by then
    // (this call's or an earlier one's); empty when none has. Raises
    // EReadError when the table cannot be read.
    std::vector<TCardVolume> WaitForCards(int timeoutMs);
    // Starts looking into the mounts of the first snapshot (a card mounted
    // before the watcher was made): their cards come with the next calls of
    // WaitForCards, each look under the same limit.
    void LookIntoSnapshot();
    // The mounts gone from the table since the last call (unmounted, or
    // mounted anew under another id), as WaitForCards read it.
    std::vector<TMountEntry> TakeGone();

    const std::vector<TMountEntry>& Snapshot() const { return snapshot_; }

private:
    struct TLook;
    std::vector<TMountEntry> ReadOpenTable();
    void StartLook(const TMountEntry& mount);
    // The answered looks' cards; looks past the limit are given up.
    std::vector<TCardVolume> TakeAnswers(std::chrono::steady_clock::time_point waitUntil);

    int fd_ = -1;
    std::string path_;
    std::vector<TMountEntry> snapshot_;
    TCardLook look_;
    std::chrono::milliseconds lookLimit_;
    std::vector<std::shared_ptr<TLook>> pending_;
    std::vector<TMountEntry> gone_;
};

} // namespace lumbrel

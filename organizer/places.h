// Where a batch is about to write, checked before its first byte: the
// destination and the backup are two real places (compared by what they are,
// not by how they are written), neither lies in a source tree that is walked,
// a saved folder is still on the disk it was on, and each can be made, written
// and has room. The CLI and the organizer window run the same checks.
#pragma once

#include "organizer/importoptions.h"
#include "platform/exceptions.h"

#include <cstdint>
#include <string>
#include <sys/types.h>
#include <vector>

namespace lumbrel {

// A folder a batch may not write to, said before it starts.
class EPlaceRefused : public Exception {
    using Exception::Exception;
};

namespace places {
// The settings keys that remember the disk of the folder last used as each.
constexpr char kDiscoDesti[] = "DiscoDesti";
constexpr char kDiscoCopia[] = "DiscoCopia";
// Room asked for beyond the files' own: a part of them and a fixed amount.
constexpr int64_t kRoomMarginDivisor = 50;
constexpr int64_t kRoomMarginBytes = 1 << 20;
// What a file takes beyond its bytes: the block it ends in, a head that
// grows, a sidecar written beside it.
constexpr int64_t kRoomPerFile = 8192;
} // namespace places

// What a folder is: its device and inode, and those of each parent up to the
// root, starting at the nearest folder that exists; the names below that one
// that do not exist yet (made by the batch).
struct TFolderPlace {
    struct TId {
        dev_t Device = 0;
        ino_t Inode = 0;
        bool operator==(const TId&) const = default;
    };
    std::vector<TId> Chain;
    std::vector<std::string> Missing;
};
// Raises EPlaceRefused when not even the root can be looked at.
TFolderPlace PlaceOf(const std::string& folder);
// a is b, or lies inside it (links, bind mounts and /proc/self/cwd seen through).
bool IsWithin(const TFolderPlace& a, const TFolderPlace& b);
// Both name one folder.
bool IsSameFolder(const std::string& a, const std::string& b);

// The file system a folder lies on (the nearest existing folder's): where
// it is mounted and, for a block device that has one, its UUID.
struct TFolderDisk {
    std::string MountPoint;
    std::string Uuid;
};
TFolderDisk DiskOf(const std::string& folder);

// What a batch will write where: full paths.
struct TBatchPlaces {
    std::string IniPath;     // where the disks of saved folders are remembered
    std::string Source;      // the source folder
    std::string Destination; // the destination (made when missing)
    std::string Backup;      // the backup folder; empty: none
    bool Recursive = false;  // the source's subfolders are listed
    bool DryRun = false;     // nothing is written: the destination alone, as it is
    // For the room: the items of the source list, the mask and the options
    // that say what goes with each.
    std::vector<std::string> Items;
    std::string Mask;
    TImportOptions Import;
};

// What the checks found that is no refusal.
struct TPlacesCheck {
    bool BackupOnSameDisk = false;
    // Folders that do not exist yet: made by MakeBatchFolders.
    std::vector<std::string> ToMake;
};

// Every check before a batch, in this order: a folder last used on another
// disk (the disk not plugged in), destination and backup equal or nested, a
// destination or backup in the source tree walked with its subfolders, each
// destination made or makeable and writable, and room for what the items
// need (skipped when already imported items are left out: they need none).
// Raises EPlaceRefused with the user's text, once, before anything is written.
TPlacesCheck CheckBatchPlaces(const TBatchPlaces& places);

// The bytes a batch of these items may write into one destination: each
// source with its companions and sidecars, each file rounded up.
int64_t BytesNeeded(const TBatchPlaces& places);

// The room the check asks for a batch that writes needed bytes: those and a margin.
int64_t RoomWanted(int64_t needed);
// The bytes free to the user on the disk of folder (its nearest existing
// folder's); INT64_MAX when that cannot be told. Raises EPlaceRefused when
// not even the root can be looked at.
int64_t FreeBytesOf(const std::string& folder);

// Makes the folders the check found missing; raises EPlaceRefused.
void MakeBatchFolders(const TPlacesCheck& check);

// Remembers the disk of the destination and the backup as used now; a
// folder used for the first time is taken as it is. Raises what the settings
// file raises when it cannot be written.
void RememberFolderDisks(const TBatchPlaces& places);
// Forgets the disk of a folder chosen anew (key: places::kDiscoDesti or kDiscoCopia).
void ForgetFolderDisk(const std::string& iniPath, const char* key);

} // namespace lumbrel

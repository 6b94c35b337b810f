/*
 * Checks a batch's folders before it runs, refusing with EPlaceRefused, and keeps in the settings
 * file which disk each folder was on. Folders are compared by device and inode, not by spelling,
 * and one that does not exist yet is judged by its nearest existing parent. CheckBatchPlaces runs
 * the checks and returns the folders to make, which MakeBatchFolders then creates.
 * RememberFolderDisks writes the records that a later CheckBatchPlaces compares with the disks it
 * finds.
 */
#include "organizer/places.h"

#include "organizer/cardimport.h"
#include "organizer/catalogue.h"
#include "organizer/settings.h"
#include "platform/dirlist.h"
#include "platform/files.h"
#include "platform/format.h"
#include "platform/inifile.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

namespace lumbrel {

namespace {
// Deeper than any path the system can name: a bound on the walk up.
constexpr size_t kMaxDepth = 4096;
// /dev/disk/by-uuid holds one link per file system; a bound all the same.
constexpr size_t kMaxUuidLinks = 4096;
constexpr char kUuidFolder[] = "/dev/disk/by-uuid";

std::string WithoutTrailingDelimiter(std::string path) {
    // The size test keeps the root's own "/" from being emptied.
    while (path.size() > 1 && path.back() == PathDelim)
        path.pop_back();
    return path;
}

std::string FullFolder(const std::string& folder) {
    return WithoutTrailingDelimiter(ExpandFileName(folder.empty() ? "/" : folder));
}

// The nearest folder of path that exists (path itself, or a parent), with
// the names below it that do not, and an O_PATH handle to it.
struct TNearest {
    std::string Path;
    // Topmost name first: with only "/mnt" there, "/mnt/a/b" leaves "a", then "b".
    std::vector<std::string> Missing;
    int Handle = -1;
    TNearest() = default;
    TNearest(const TNearest&) = delete;
    TNearest& operator=(const TNearest&) = delete;
    // The handle is owned here, and copying is deleted so that it is closed just once.
    ~TNearest() {
        if (Handle >= 0) close(Handle);
    }
};

// Climbs from the full path until a folder opens. For "/mnt/a/b" with only "/mnt" there it gathers
// "b" and "a", then stores them reversed. On return Handle is open, since the one other way out is
// the exception at the root.
void FindNearest(const std::string& folder, TNearest& n) {
    n.Path = FullFolder(folder);
    // Gathered from the deepest name up.
    std::vector<std::string> missing;
    for (;;) {
        // O_PATH needs no read permission on the folder itself. O_DIRECTORY makes a plain file
        // fail like a missing name, so the climb goes past it and CheckWritable finds it later.
        n.Handle = open(n.Path.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
        if (n.Handle >= 0) {
            n.Missing.assign(missing.rbegin(), missing.rend());
            return;
        }
        if (n.Path == "/") {
            EPlaceRefused e(std::string(Text(TText::PlaceRootUnreachable)));
            e.SetSystemReason(errno);
            throw e;
        }
        const size_t cut = n.Path.find_last_of(PathDelim);
        missing.push_back(n.Path.substr(cut + 1));
        // A cut at 0 means the parent is the root, which substr would turn into an empty path.
        n.Path = cut == 0 ? std::string("/") : n.Path.substr(0, cut);
    }
}

// Device and inode together tell one folder from another, however the path to it is written.
TFolderPlace::TId IdOf(int handle) {
    struct stat st {};
    if (fstat(handle, &st) != 0) return {};
    return {st.st_dev, st.st_ino};
}

std::string Megabytes(int64_t bytes) {
    // Rounds to the nearest tenth of 2^20 bytes by adding half a tenth before dividing: 1572864
    // bytes give 15 tenths, shown as "1,5 MB".
    const int64_t tenths = (bytes + (1 << 20) / 20) / ((1 << 20) / 10);
    return std::to_string(tenths / 10) + "," + std::to_string(tenths % 10) + " MB";
}

int64_t AddSaturating(int64_t a, int64_t b) {
    // The test is made before the sum, as signed overflow is undefined. It relies on b not being
    // negative.
    return a > INT64_MAX - b ? INT64_MAX : a + b;
}

int64_t RoomOfFile(const std::string& path) {
    struct stat st {};
    if (stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return places::kRoomPerFile;
    const int64_t size = st.st_size;
    // Rounded up to whole blocks of 4096 bytes: 5000 becomes 8192, and 0 stays 0. The first test
    // keeps the addition from overflowing.
    const int64_t rounded = size > INT64_MAX - 4095 ? INT64_MAX : (size + 4095) / 4096 * 4096;
    return AddSaturating(rounded, places::kRoomPerFile);
}

// The destination or the backup folder, as the checks name it.
struct TRole {
    TText Name;         // "carpeta destino"
    const char* Key;    // the disk key
    std::string Folder; // full path
    std::string Text;   // as the user gave it
};

// The record of a key: folder, mount point, UUID, each with "\" and "|" escaped.
std::string Escape(const std::string& text) {
    std::string out;
    for (const char c : text) {
        if (c == '\\' || c == '|') out += '\\';
        out += c;
    }
    return out;
}

std::vector<std::string> SplitRecord(const std::string& value) {
    // Starts with one field, so an empty value gives one empty field and not none; callers tell a
    // full record by its three.
    std::vector<std::string> fields(1);
    for (size_t i = 0; i < value.size(); ++i) {
        // An escaped character is taken literally, so "a\|b|c" splits into "a|b" and "c". A lone
        // "\" at the very end is kept as it is.
        if (value[i] == '\\' && i + 1 < value.size())
            fields.back() += value[++i];
        else if (value[i] == '|')
            fields.emplace_back();
        else
            fields.back() += value[i];
    }
    return fields;
}

// Refuses a folder whose record names another disk than the one it is on now. Without a settings
// file, or with a value too long to read, there is nothing to compare and the folder passes.
void CheckOnItsDisk(const std::string& iniPath, const TRole& role) {
    if (iniPath.empty() || !FileExists(iniPath)) return;
    std::string value;
    try {
        value = TIniFile(iniPath).ReadString(settings::kSection, role.Key, "");
    } catch (const EIniValueTooLong&) {
        return;
    }
    const std::vector<std::string> fields = SplitRecord(value);
    // A record of another folder, or none: this one is taken as it is.
    if (fields.size() != 3 || fields[0] != role.Folder) return;
    const TFolderDisk now = DiskOf(role.Folder);
    // The UUID decides when both sides have one, so a disk mounted elsewhere still matches by it.
    // Otherwise the mount points are compared: a record with "/mnt/usb" fails when the folder now
    // resolves to "/".
    const bool same = !fields[2].empty() && !now.Uuid.empty() ? now.Uuid == fields[2]
                                                              : now.MountPoint == fields[1];
    if (!same) throw EPlaceRefused(Text(TText::PlaceNotOnItsDisk, {Text(role.Name), role.Text}));
}

// The folder can be made (when missing) and written; ToMake gets it when missing.
void CheckWritable(const TRole& role, const TNearest& n, TPlacesCheck& check) {
    const bool make = !n.Missing.empty();
    if (make) {
        // FindNearest could not open this name as a folder. If lstat still finds something there,
        // such as a file or a dangling link, the folder cannot be made.
        const std::string first = JoinPath(n.Path, n.Missing.front());
        if (struct stat st{}; lstat(first.c_str(), &st) == 0)
            throw EPlaceRefused(
                Text(TText::PlaceCannotMakeNotAFolder, {Text(role.Name), role.Text, first}));
    }
    // Asked before the permission, so that a read-only file system gets its own message. A failed
    // fstatvfs refuses nothing here.
    struct statvfs vfs {};
    if (fstatvfs(n.Handle, &vfs) == 0 && (vfs.f_flag & ST_RDONLY) != 0)
        throw EPlaceRefused(
            Text(make ? TText::PlaceCannotMakeReadOnly : TText::PlaceCannotWriteReadOnly,
                 {Text(role.Name), role.Text}));
    if (!DirectoryWritable(n.Path))
        throw EPlaceRefused(
            Text(make ? TText::PlaceCannotMakeNoPermission : TText::PlaceCannotWriteNoPermission,
                 {Text(role.Name), role.Text}));
    if (!n.Missing.empty()) check.ToMake.push_back(role.Folder);
}

int64_t FreeBytes(const TNearest& n) {
    struct statvfs vfs {};
    // Room that cannot be told counts as unlimited, so CheckRoom does not refuse for it.
    if (fstatvfs(n.Handle, &vfs) != 0) return INT64_MAX;
    // f_bavail counts the blocks open to ordinary users, in units of f_frsize. The product is
    // unsigned and capped to fit the signed result.
    const unsigned long long bytes = static_cast<unsigned long long>(vfs.f_bavail) *
                                     static_cast<unsigned long long>(vfs.f_frsize);
    return bytes > static_cast<unsigned long long>(INT64_MAX) ? INT64_MAX
                                                              : static_cast<int64_t>(bytes);
}

void CheckRoom(const TRole& role, const TNearest& n, int64_t needed) {
    const int64_t wanted = RoomWanted(needed);
    const int64_t free = FreeBytes(n);
    if (wanted > free)
        throw EPlaceRefused(Text(TText::PlaceNoRoom,
                                 {Text(role.Name), role.Text, Megabytes(wanted), Megabytes(free)}));
}
} // namespace

// Chain runs from the nearest existing folder up to the root, and Missing holds the names still to
// be made below its front. Going up through ".." on handles follows the real parents, even where
// the path went through a symbolic link.
TFolderPlace PlaceOf(const std::string& folder) {
    TNearest n;
    FindNearest(folder, n);
    TFolderPlace place;
    place.Missing = n.Missing;
    place.Chain.push_back(IdOf(n.Handle));
    // A duplicate, because the loop closes each handle it leaves while n still closes its own.
    int at = dup(n.Handle);
    while (at >= 0 && place.Chain.size() < kMaxDepth) {
        const int up = openat(at, "..", O_PATH | O_DIRECTORY | O_CLOEXEC);
        close(at);
        // Set before the test, so a failed openat leaves -1 and nothing is closed twice.
        at = up;
        if (up < 0) break;
        const TFolderPlace::TId id = IdOf(up);
        // The root is its own parent.
        if (std::find(place.Chain.begin(), place.Chain.end(), id) != place.Chain.end()) break;
        place.Chain.push_back(id);
    }
    if (at >= 0) close(at);
    return place;
}

// True also when both are the same folder. An existing b only has to appear among a's parents. For
// a missing b, both must hang from the same existing folder and a's missing names must begin with
// b's: "new", "sub" is within "new", but "newer" is not.
bool IsWithin(const TFolderPlace& a, const TFolderPlace& b) {
    if (a.Chain.empty() || b.Chain.empty()) return false;
    if (b.Missing.empty())
        return std::find(a.Chain.begin(), a.Chain.end(), b.Chain.front()) != a.Chain.end();
    // A folder not made yet holds only what is written below its name.
    return a.Chain.front() == b.Chain.front() && a.Missing.size() >= b.Missing.size() &&
           std::equal(b.Missing.begin(), b.Missing.end(), a.Missing.begin());
}

bool IsSameFolder(const std::string& a, const std::string& b) {
    const TFolderPlace one = PlaceOf(a), other = PlaceOf(b);
    // Each within the other can only be the same folder.
    return IsWithin(one, other) && IsWithin(other, one);
}

TFolderDisk DiskOf(const std::string& folder) {
    TNearest n;
    FindNearest(folder, n);
    TFolderDisk disk;
    const TFolderPlace::TId id = IdOf(n.Handle);
    // Links are resolved first, because the climb below cuts names off the text and must meet the
    // real parents.
    const std::unique_ptr<char, decltype(&std::free)> real(realpath(n.Path.c_str(), nullptr),
                                                           &std::free);
    std::string at = real ? std::string(real.get()) : n.Path;
    // Climbs while the parent is on the same device; the last folder reached is the mount point.
    // With a disk mounted at "/mnt/usb", "/mnt/usb/a" stops at "/mnt/usb", since "/mnt" is on
    // another device.
    while (at != "/") {
        const size_t cut = at.find_last_of(PathDelim);
        const std::string parent = cut == 0 ? std::string("/") : at.substr(0, cut);
        struct stat st {};
        if (stat(parent.c_str(), &st) != 0 || st.st_dev != id.Device) break;
        at = parent;
    }
    disk.MountPoint = at;
    if (DIR* links = opendir(kUuidFolder)) {
        size_t seen = 0;
        // readdir is safe here: the stream is this call's own.
        while (const dirent* e = readdir(links)) { // NOLINT(concurrency-mt-unsafe)
            if (++seen > kMaxUuidLinks) break;
            if (e->d_name[0] == '.') continue;
            struct stat st {};
            // stat follows the link to the block device, whose own number (st_rdev) must equal the
            // device the folder is on. With no match Uuid stays empty, and CheckOnItsDisk falls
            // back on the mount point.
            if (stat(JoinPath(kUuidFolder, e->d_name).c_str(), &st) == 0 && S_ISBLK(st.st_mode) &&
                st.st_rdev == id.Device) {
                disk.Uuid = e->d_name;
                break;
            }
        }
        closedir(links);
    }
    return disk;
}

// Adds a share of the size and a fixed amount on top, so even an empty batch asks for the fixed
// margin.
int64_t RoomWanted(int64_t needed) {
    return AddSaturating(AddSaturating(needed, needed / places::kRoomMarginDivisor),
                         places::kRoomMarginBytes);
}

int64_t FreeBytesOf(const std::string& folder) {
    TNearest n;
    FindNearest(folder, n);
    return FreeBytes(n);
}

int64_t BytesNeeded(const TBatchPlaces& places) {
    TCompanionFinder finder(places.Mask);
    int64_t total = 0;
    for (const std::string& item : places.Items) {
        if (item.empty()) continue;
        const std::string path = JoinPath(places.Source.empty() ? "/" : places.Source, item);
        total = AddSaturating(total, RoomOfFile(path));
        std::vector<std::string> along;
        // A file outside the mask brings its sidecars when AllFiles is set; in every other case
        // companions count only if that option is on.
        if (places.Import.AllFiles && !MatchesMask(ExtractFileName(path), places.Mask))
            along = finder.FindSidecars(path);
        else if (places.Import.Companions)
            along = finder.Find(path);
        for (const std::string& file : along)
            total = AddSaturating(total, RoomOfFile(file));
    }
    return total;
}

namespace {
// The destination, and the backup folder when the batch writes one.
std::vector<TRole> RolesOf(const TBatchPlaces& places) {
    // The destination is always first and the backup second; the checks below index roles and
    // places by that order. A dry run has no backup role.
    std::vector<TRole> roles{{TText::PlaceDestination, places::kDiscoDesti,
                              FullFolder(places.Destination), places.Destination}};
    if (!places.Backup.empty() && !places.DryRun)
        roles.push_back(
            {TText::PlaceBackup, places::kDiscoCopia, FullFolder(places.Backup), places.Backup});
    return roles;
}

// The destination and the backup folder apart, neither within the other.
void CheckApart(const TBatchPlaces& places, const std::vector<TFolderPlace>& where) {
    if (where.size() < 2) return;
    // Tested first, because the same folder would also pass either one-way test below and get the
    // wrong message.
    if (IsWithin(where[1], where[0]) && IsWithin(where[0], where[1]))
        throw EPlaceRefused(Text(TText::PlaceBackupIsDestination, {places.Backup}));
    if (IsWithin(where[1], where[0]))
        throw EPlaceRefused(Text(TText::PlaceBackupInsideDestination, {places.Backup}));
    if (IsWithin(where[0], where[1]))
        throw EPlaceRefused(Text(TText::PlaceDestinationInsideBackup, {places.Destination}));
}

// Copies written into a tree that is walked are imported again by the next run.
void CheckOutsideWalkedSource(const TBatchPlaces& places, const std::vector<TRole>& roles,
                              const std::vector<TFolderPlace>& where) {
    if (!places.Recursive) return;
    // A source that does not exist has nothing to walk, and a chain of a single folder is the
    // root.
    const TFolderPlace source = PlaceOf(places.Source);
    // The root's tree is never walked.
    if (!source.Missing.empty() || source.Chain.size() <= 1) return;
    for (size_t i = 0; i < roles.size(); ++i)
        if (IsWithin(where[i], source))
            throw EPlaceRefused(Text(IsWithin(source, where[i]) ? TText::PlaceIsWalkedSource
                                                                : TText::PlaceInsideWalkedSource,
                                     {Text(roles[i].Name), roles[i].Text}));
}

// Each folder makeable and writable, with room for the pictures.
void CheckWritableWithRoom(const TBatchPlaces& places, const std::vector<TRole>& roles,
                           const std::vector<TFolderPlace>& where, TPlacesCheck& check) {
    // Held by pointer because TNearest cannot be copied or moved. The handles stay open until
    // CheckRoom has used them.
    std::vector<std::unique_ptr<TNearest>> nearest;
    for (const TRole& role : roles) {
        nearest.push_back(std::make_unique<TNearest>());
        FindNearest(role.Folder, *nearest.back());
        CheckWritable(role, *nearest.back(), check);
    }
    if (roles.size() > 1)
        check.BackupOnSameDisk = where[0].Chain.front().Device == where[1].Chain.front().Device;
    // Imported pictures are not copied again: their room cannot be told
    // without reading them all, and a rerun must not be refused for it.
    if (places.Import.SkipImported) return;
    const int64_t needed = BytesNeeded(places);
    // On a shared disk each role is checked for both copies: 300 MB of pictures ask for 600 MB
    // before the margin.
    for (size_t i = 0; i < roles.size(); ++i)
        CheckRoom(roles[i], *nearest[i],
                  check.BackupOnSameDisk ? AddSaturating(needed, needed) : needed);
}
} // namespace

// The disks are checked first, as the later checks would otherwise judge the wrong file system.
// The first refusal ends the checks by exception.
TPlacesCheck CheckBatchPlaces(const TBatchPlaces& places) {
    TPlacesCheck check;
    const std::vector<TRole> roles = RolesOf(places);
    // A drive not plugged in leaves its empty mount folder on the system disk.
    for (const TRole& role : roles)
        CheckOnItsDisk(places.IniPath, role);
    std::vector<TFolderPlace> where;
    where.reserve(roles.size());
    // Kept in step with roles: where[i] is the place of roles[i].
    for (const TRole& role : roles)
        where.push_back(PlaceOf(role.Folder));
    CheckApart(places, where);
    CheckOutsideWalkedSource(places, roles, where);
    // A dry run stops before the writing and room checks, so its ToMake is empty.
    if (places.DryRun) return check;
    CheckWritableWithRoom(places, roles, where, check);
    return check;
}

void MakeBatchFolders(const TPlacesCheck& check) {
    // A folder made since the check is accepted. When one fails, those made before it stay.
    for (const std::string& folder : check.ToMake)
        if (!DirectoryExists(folder) && !ForceDirectories(folder))
            throw EPlaceRefused(Text(TText::PlaceFolderNotMade, {folder}));
}

void RememberFolderDisks(const TBatchPlaces& places) {
    if (places.IniPath.empty() || places.DryRun) return;
    TIniFile ini(places.IniPath);
    const auto remember = [&](const char* key, const std::string& folder) {
        const std::string full = FullFolder(folder);
        const TFolderDisk disk = DiskOf(full);
        // Gives "/mnt/usb/a|/mnt/usb|" when no UUID is known; the empty third field still counts,
        // so SplitRecord finds three.
        const std::string record =
            Escape(full) + "|" + Escape(disk.MountPoint) + "|" + Escape(disk.Uuid);
        // A folder that long is not remembered: it is taken as it is.
        if (record.size() <= TIniFile::MaxValueLength)
            ini.WriteString(settings::kSection, key, record);
    };
    remember(places::kDiscoDesti, places.Destination);
    // Without a backup folder the record of an earlier one is left alone.
    if (!places.Backup.empty()) remember(places::kDiscoCopia, places.Backup);
}

void ForgetFolderDisk(const std::string& iniPath, const char* key) {
    if (iniPath.empty() || !FileExists(iniPath)) return;
    TIniFile ini(iniPath);
    // The key is blanked, not removed: an empty value splits into one field, which CheckOnItsDisk
    // takes as no record. A key already empty causes no write.
    if (!ini.ReadStringCut(settings::kSection, key, "").empty())
        ini.WriteString(settings::kSection, key, "");
}

} // namespace lumbrel

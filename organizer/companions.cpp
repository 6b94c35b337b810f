/*
 * Finds the files that share a picture's stem, copies them into files that have no name yet, and
 * then names the picture and its copies together or not at all. A finder's lookups go through one
 * cache of sorted folder listings that lasts as long as the finder, so a file added to a folder
 * after its first lookup is not seen. Copies keep the order of the companion paths they came from,
 * and publishing pairs the two by index, so neither list may be reordered or filtered in between.
 * The source checks compare a file's state with the one recorded earlier and throw on a
 * difference.
 */
#include "organizer/companions.h"

#include "organizer/cardpaths.h"
#include "organizer/catalogue.h"
#include "platform/dirlist.h"
#include "platform/dirwalk.h"
#include "platform/exceptions.h"
#include "platform/filedates.h"
#include "platform/files.h"
#include "platform/unicode.h"

#include <algorithm>
#include <dirent.h>
#include <memory>
#include <sys/stat.h>

namespace lumbrel {

using cardpaths::IsRegularFile;
using cardpaths::Stem;

namespace {
struct TCompanionExtension {
    std::string_view Extension;
    TCompanionKind Kind;
};
// Entries must be lower case with their dot, because CompanionKindOf lowers only its argument
// before comparing. The thumbnail extension is absent here, so Find passes over such a file and
// FindSidecars alone returns it.
constexpr TCompanionExtension kCompanionExtensions[] = {{".cr2", ckRaw},
                                                        {".cr3", ckRaw},
                                                        {".crw", ckRaw},
                                                        {".nef", ckRaw},
                                                        {".nrw", ckRaw},
                                                        {".arw", ckRaw},
                                                        {".srf", ckRaw},
                                                        {".sr2", ckRaw},
                                                        {".dng", ckRaw},
                                                        {".orf", ckRaw},
                                                        {".raf", ckRaw},
                                                        {".rw2", ckRaw},
                                                        {".pef", ckRaw},
                                                        {".srw", ckRaw},
                                                        {".x3f", ckRaw},
                                                        {".3fr", ckRaw},
                                                        {".iiq", ckRaw},
                                                        {".rwl", ckRaw},
                                                        {".xmp", ckSidecar},
                                                        // video of the same shot
                                                        {".mov", ckVideo},
                                                        {".mp4", ckVideo},
                                                        {".m4v", ckVideo},
                                                        {".avi", ckVideo},
                                                        {".mts", ckVideo},
                                                        {".m2ts", ckVideo},
                                                        {".3gp", ckVideo}};

constexpr std::string_view kJpegExtensions[] = {".jpg", ".jpeg", ".jpe", ".jfif"};

// What goes with a file copied in its own right (a RAW alone, a video): its
// sidecar and the thumbnail some cameras write beside a video.
constexpr std::string_view kSidecarExtensions[] = {".xmp", ".thm"};

// Works byte by byte on A to Z and leaves other bytes alone, so UTF-8 text stays intact and the
// result does not depend on the locale: ".CR2" becomes ".cr2".
std::string LowerAscii(std::string_view text) {
    std::string lower(text);
    for (char& c : lower)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return lower;
}
} // namespace

// A linear search of the table; an empty extension equals no entry and gives ckNone.
TCompanionKind CompanionKindOf(std::string_view extension) {
    const std::string lower = LowerAscii(extension);
    for (const TCompanionExtension& e : kCompanionExtensions)
        if (e.Extension == lower) return e.Kind;
    return ckNone;
}

bool IsCompanionExtension(std::string_view extension) {
    return CompanionKindOf(extension) != ckNone;
}

bool IsJpegExtension(std::string_view extension) {
    const std::string lower = LowerAscii(extension);
    return std::find(std::begin(kJpegExtensions), std::end(kJpegExtensions), lower) !=
           std::end(kJpegExtensions);
}

bool IsSidecarExtension(std::string_view extension) {
    const std::string lower = LowerAscii(extension);
    return std::find(std::begin(kSidecarExtensions), std::end(kSidecarExtensions), lower) !=
           std::end(kSidecarExtensions);
}

// Returns a reference into the cache. Map nodes do not move, so it stays valid while other folders
// are added. A folder that cannot be opened is cached as an empty list, so it is not tried again
// and its pictures simply have no companions.
const std::vector<std::string>& TCompanionFinder::FolderNames(const std::string& folder) {
    auto it = folders_.find(folder);
    if (it != folders_.end()) return it->second;
    std::vector<std::string> names;
    if (std::unique_ptr<DIR, int (*)(DIR*)> d(opendir(folder.empty() ? "/" : folder.c_str()),
                                              closedir);
        d) {
        // Safe: this stream is read by this thread alone (readdir_r is deprecated).
        while (dirent* e = readdir(d.get())) { // NOLINT(concurrency-mt-unsafe)
            const std::string name = e->d_name;
            if (name != "." && name != "..") names.push_back(name);
        }
    }
    // Both searches rely on this order: their results come out sorted because they walk the names
    // in sequence.
    std::sort(names.begin(), names.end(), [](const std::string& a, const std::string& b) {
        return CompareTextNoCase(a, b) < 0;
    });
    return folders_.emplace(folder, std::move(names)).first->second;
}

std::vector<std::string> TCompanionFinder::Find(const std::string& picturePath) {
    const std::string folder = ExtractFilePath(picturePath);
    const std::string picture = ExtractFileName(picturePath);
    const std::string stem = Stem(picture);
    std::vector<std::string> found;
    for (const std::string& name : FolderNames(folder)) {
        if (name == picture || !SameText(Stem(name), stem)) continue;
        const std::string path = JoinPath(folder, name);
        // The mask is tested before the extension, so a listed file never counts as a companion
        // even when its extension is in the table. Returning an empty list also discards
        // companions already collected; the regular file test keeps a folder with a picture's name
        // from claiming them.
        if (MatchesMask(name, mask_)) {
            // Another listed picture of the same shot sorts first: its companions.
            if (CompareTextNoCase(name, picture) < 0 && IsRegularFile(path)) return {};
            continue;
        }
        if (IsCompanionExtension(ExtractFileExt(name)) && IsRegularFileInside(path, root_))
            found.push_back(path);
    }
    return found;
}

// Take clip.mp4, clip.mts and clip.thm, with neither video nor the thumbnail in the mask. For
// clip.mp4 the result is clip.thm, since clip.mts sorts later. For clip.mts the loop meets
// clip.mp4 first and returns nothing, so the thumbnail has one owner.
std::vector<std::string> TCompanionFinder::FindSidecars(const std::string& path) {
    const std::string folder = ExtractFilePath(path);
    const std::string file = ExtractFileName(path);
    const std::string stem = Stem(file);
    std::vector<std::string> found;
    for (const std::string& name : FolderNames(folder)) {
        if (name == file || !SameText(Stem(name), stem)) continue;
        const std::string other = JoinPath(folder, name);
        // Tested before anything else, so a folder with the same stem is neither a sidecar nor a
        // rival.
        if (!IsRegularFile(other)) continue;
        // An unlisted sidecar leaves the loop body here and never reaches the rival test below;
        // otherwise clip.thm, sorting before clip.wav, would claim the sidecars itself. A sidecar
        // the mask lists falls through and counts as a listed picture.
        if (IsSidecarExtension(ExtractFileExt(name)) && !MatchesMask(name, mask_)) {
            if (!IsRegularFileInside(other, root_)) continue;
            found.push_back(other);
            continue;
        }
        // A listed picture of the shot takes them, and so does another
        // file of its own that sorts first.
        if (MatchesMask(name, mask_) || (name[0] != '.' && CompareTextNoCase(name, file) < 0))
            return {};
    }
    return found;
}

std::string CompanionTarget(const std::string& pictureTarget, const std::string& companionPath) {
    return ChangeFileExt(pictureTarget, ExtractFileExt(companionPath));
}

// Only sizes are compared, not contents. A companion that cannot be looked at is left out of the
// result, as is one whose target is missing or is not a regular file.
std::vector<std::string> CompanionsBeside(const std::vector<std::string>& companions,
                                          const std::string& pictureCopy) {
    std::vector<std::string> beside;
    for (const std::string& c : companions) {
        struct stat source {
        }, copy{};
        if (stat(c.c_str(), &source) == 0 &&
            stat(CompanionTarget(pictureCopy, c).c_str(), &copy) == 0 && S_ISREG(copy.st_mode) &&
            copy.st_size == source.st_size)
            beside.push_back(c);
    }
    return beside;
}

// The result has one copy per companion, in the same order, which PublishSet needs. If any step
// throws, the copies made so far are destroyed with the vector and no list is returned.
std::vector<std::unique_ptr<TNewFile>>
CopyCompanions(const std::vector<std::string>& companions, const TFolder& folder,
               TFileStream& pictureSource, const timespec* fileTime, const TNewFileCalls& calls) {
    struct stat pictureStat {};
    if (fstat(pictureSource.Handle(), &pictureStat) != 0) throw EReadError();
    std::vector<std::unique_ptr<TNewFile>> copies;
    for (const std::string& path : companions) {
        struct stat st {};
        // Opening also fills st, the state the check after the copy compares against.
        TFileStream in(path, fmOpenRead, &st);
        // The mask 0666 keeps the read and write bits and drops execute and set-id bits.
        auto copy = std::make_unique<TNewFile>(folder, st.st_mode & 0666, calls);
        TFileStream& out = copy->Stream();
        if (in.Size() > 0) out.CopyFrom(in, in.Size());
        // Runs after the last byte is read, so a companion written to during the copy stops the
        // batch's set before anything is named.
        CheckSourceUnchanged(in.Handle(), st);
        DateCopy(out.Handle(), fileTime, pictureStat, path);
        copies.push_back(std::move(copy));
    }
    return copies;
}

namespace {
// When looked is false the first test decides and the unfilled fields of now are not read. Device
// and inode reveal another file under the same name; the change time reveals an edit whose
// modification time was put back.
void CheckUnchanged(bool looked, const struct stat& now, const struct stat& before) {
    if (!looked || now.st_dev != before.st_dev || now.st_ino != before.st_ino ||
        now.st_size != before.st_size || now.st_mtim.tv_sec != before.st_mtim.tv_sec ||
        now.st_mtim.tv_nsec != before.st_mtim.tv_nsec ||
        now.st_ctim.tv_sec != before.st_ctim.tv_sec ||
        now.st_ctim.tv_nsec != before.st_ctim.tv_nsec)
        throw Exception(std::string(Text(TText::CardSourceChanged)));
}
} // namespace

void CheckSourceUnchanged(int fd, const struct stat& before) {
    struct stat now {};
    CheckUnchanged(::fstat(fd, &now) == 0, now, before);
}

void CheckSourceUnchanged(const std::string& path, const struct stat& before) {
    struct stat now {};
    CheckUnchanged(::stat(path.c_str(), &now) == 0, now, before);
}

// Member i takes its extension from companions[i]. With fewer paths than copies, at() throws
// inside the other overload's try block, so names already given are withdrawn.
std::string PublishSet(TNewFile& picture, std::vector<std::unique_ptr<TNewFile>>& companionCopies,
                       const std::vector<std::string>& companions, std::string chosen,
                       const std::function<std::string()>& next) {
    return PublishSet(
        picture, companionCopies,
        [&](const std::string& name, size_t i) { return CompanionTarget(name, companions.at(i)); },
        std::move(chosen), next);
}

// Suppose chosen is 7.jpg and 7.cr2 is taken. The picture is already published as 7.jpg when the
// second name fails, so next() is asked and gives 8.jpg; the new round renames the picture to
// 8.jpg and publishes the companion as 8.cr2.
std::string PublishSet(TNewFile& picture, std::vector<std::unique_ptr<TNewFile>>& members,
                       const std::function<std::string(const std::string&, size_t)>& nameOf,
                       std::string chosen, const std::function<std::string()>& next) {
    std::vector<TNewFile*> files{&picture};
    for (const auto& copy : members)
        files.push_back(copy.get());
    // Covers nameOf and next() too, since either may throw after some files have names. The loop
    // has no limit of its own: it ends when a whole round succeeds or something throws.
    try {
        for (;;) {
            bool taken = false;
            for (size_t i = 0; i < files.size() && !taken; ++i) {
                const std::string name = ExtractFileName(i == 0 ? chosen : nameOf(chosen, i - 1));
                TNewFile& file = *files[i];
                // An empty Name() marks a file not yet published. One named in an earlier round is
                // renamed instead, so it does not keep its old number.
                taken = !(file.Name().empty() ? file.Publish(name, false) : file.Rename(name));
            }
            if (!taken) return chosen;
            chosen = next();
        }
    } catch (...) {
        // The set stays whole or is not there at all.
        for (TNewFile* file : files)
            file->Unpublish();
        throw;
    }
}

} // namespace lumbrel

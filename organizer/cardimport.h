// Importing a camera card: the source list over the folders below the source,
// the files that go with a picture (RAW twin, XMP sidecar, video of the same
// shot), and the test that a picture was copied by an earlier run.
#pragma once

#include "organizer/importoptions.h"
#include "platform/datetime.h"
#include "platform/newfile.h"
#include "platform/streams.h"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace lumbrel {

struct TBatchFailure;
struct TBatchResult;
struct TBatchSettings;
class TCameraTable;

struct TSourceListing {
    // File names, or paths relative to the source folder when recursive.
    std::vector<std::string> Items;
    // Files of the source folder (of its tree when recursive) that will not be
    // copied: not matching the mask and, with companions, nobody's companion.
    int NotListed = 0;
};

// The source list as the options ask: the folder alone or its tree (hidden
// folders skipped; never the tree of the root), sorted by relative path
// without regard to case. With every camera file, the files the mask does
// not list are items too (hidden ones not), but companions of a listed
// picture and, with companions, the sidecars of such an item.
TSourceListing ListSourcePictures(const std::string& folder, const std::string& mask,
                                  const TImportOptions& options);

// The files of folder (of its tree when options.Recursive, walked as
// ListSourcePictures walks it) that a batch left where they were, as paths
// relative to folder in the listing's order: every regular file, hidden ones
// too, but those whose source path (folder with a delimiter, then the
// relative path) is in done, this program's lock and temporary files, and the
// batch's own copies (ownCopies, full paths, matched by identity: a
// destination may lie inside the source). One walk and a lookup per file.
std::vector<std::string> ListLeftBehind(const std::string& folder, const TImportOptions& options,
                                        const std::unordered_set<std::string>& done,
                                        const std::vector<std::string>& ownCopies);

// True when a folder below folder (hidden ones skipped, links not followed)
// holds a file the mask lists: what a non-recursive listing would miss. The
// search is bounded (a few levels, a few thousand folders), so a large tree
// costs little; beyond that it answers false. Never searches the root's tree.
bool HasPicturesBelow(const std::string& folder, const std::string& mask);

// The destination list: the files of folder the mask lists, by name, then
// those of the folders below as relative paths ("2008/05/x.jpg"), the folders
// in reverse order of their paths (date folders: the newest first), each
// folder's files by name. The root's tree is never walked.
std::vector<std::string> ListDestinationPictures(const std::string& folder,
                                                 const std::string& mask);
// The same for every copy a batch makes there (RAW, HEIC, video, sidecars):
// every file but hidden ones (a lock, a copy on its way).
std::vector<std::string> ListDestinationCopies(const std::string& folder);

// The items whose copy is already in the destination, found as "Omitir
// imágenes ya importadas" finds it (TImportedCopies at the target name). A
// picture that cannot be read or named is not counted: the batch reports it.
std::vector<std::string> FindImportedItems(const TBatchSettings& settings,
                                           const TCameraTable& table,
                                           const std::vector<std::string>& items);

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
// A source whose size or times moved while it was copied: its copy is not kept.
constexpr char kSourceChanged[] =
    "el original cambió durante la copia: no se ha copiado (cópielo de nuevo cuando no cambie)";
// Raises Exception(kSourceChanged) when the file open at fd is no longer as
// before (size, modification or change time) or cannot be looked at.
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

// An existing copy of a picture among its target and the numbered names
// target(1), target(2), ... (as far as they exist without a gap): a JPEG
// whose data after the scan header, to the end, is the same as the source's
// from headEnd; empty when there is none, and unreadable candidates do not
// match. What is learnt of each destination file is kept, so a thousand
// pictures of one second cost a thousand looks, not a million. Each file's
// head is read once and its image data hashed once, only when some
// picture's image data has its size; a matching hash is confirmed byte for
// byte. Names that appear later (a batch's own copies) are found by looking
// one name further each time.
class TImportedCopies {
public:
    // wholeFile: the copy is the source byte for byte (a file copied as it
    // is); headEnd is then 0.
    std::string Find(TFileStream& source, int64_t headEnd, const std::string& target,
                     bool wholeFile = false);

private:
    struct TCandidate {
        std::string Path;
        bool Read = false;
        int64_t TailStart = -1; // -1: not a JPEG we can read
        int64_t TailSize = 0;
        std::optional<size_t> Hash;
    };
    struct TTarget {
        std::vector<TCandidate> Known;
        int Next = 0; // the next name to look for: 0 the target, n its (n)
    };
    std::unordered_map<std::string, TTarget> targets_;
};

// The warning of a picture copied whole whose own data ends early.
constexpr char kIncompletePicture[] =
    "imagen incompleta: sus datos no llegan a la marca de fin de imagen (se copió tal cual)";
// The warning of a picture the decoder cannot check, copied as a camera file.
constexpr char kUncheckedPicture[] =
    "imagen que no se puede comprobar: su altura va en un marcador DNL tras la imagen (se copió "
    "tal cual, sin autor escrito en ella)";

// "3 copiadas (1 con número añadido), 2 acompañantes copiados, 2 ya importadas
// (no copiadas de nuevo), 1 con error" (the camera files copied as they are
// counted in the parenthesis, the sidecars written after), then the pictures whose name was taken
// while they were copied, when there are any.
std::string BatchSummary(const TBatchResult& result);
// One line per entry, "FILE: error\n" (control characters as \xNN); after
// maxLines, "y N más".
std::string FailureLines(const std::vector<TBatchFailure>& list, size_t maxLines = SIZE_MAX);
// FailureLines of the batch's failures.
std::string FailureList(const TBatchResult& result, size_t maxLines = SIZE_MAX);
// One line per warning (a picture copied, but incomplete), as FailureList.
std::string WarningList(const TBatchResult& result, size_t maxLines = SIZE_MAX);
// The failed final flush and what it means for the copies; empty when the
// flush went well.
std::string FlushFailureText(const TBatchResult& result);
// The names of files left in the source that a summary shows.
constexpr size_t kLeftBehindShown = 5;
// "Quedan sin copiar en el origen: 3 archivos: MVI_0099.MOV, IMG_0002.CR2,
// ..." (a dry run: "Quedarían"), at most maxNames named (control characters
// as \xNN); the failed pictures are counted, "(1 con error)", but not named
// again: the failure list names them. Empty when nothing is left but the
// failed pictures.
std::string LeftBehindText(const TBatchResult& result, bool dryRun,
                           size_t maxNames = kLeftBehindShown);
// One line per file left in the source, as LeftBehindText names them (the
// failed pictures left out).
std::string LeftBehindList(const TBatchResult& result);
// "2 archivos sin hora de captura legible, nombrados por su fecha de
// modificación: MVI_0099.AVI, ..." (every name when maxNames is 0); empty
// when every file had its capture time.
std::string DatedByFileTimeText(const TBatchResult& result, size_t maxNames = kLeftBehindShown);
// "N archivos de la carpeta origen no están en la lista"; empty for none.
std::string NotListedText(int notListed);

} // namespace lumbrel

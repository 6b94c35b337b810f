#include "organizer/cardimport.h"

#include "metadata/picture.h"
#include "organizer/batch.h"
#include "organizer/copyplan.h"
#include "organizer/usertexts.h"
#include "platform/dirlist.h"
#include "platform/dirwalk.h"
#include "platform/exceptions.h"
#include "platform/filedates.h"
#include "platform/files.h"
#include "platform/format.h"
#include "platform/unicode.h"

#include <algorithm>
#include <array>
#include <deque>
#include <dirent.h>
#include <memory>
#include <set>
#include <sys/stat.h>
#include <unistd.h>
#include <unordered_set>

namespace lumbrel {

namespace {
struct TCompanionExtension {
    std::string_view Extension;
    TCompanionKind Kind;
};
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

// Far more numbered copies than any real folder holds.
constexpr int kMaxNumbered = 100000;

std::string Stem(const std::string& name) {
    return name.substr(0, name.size() - ExtractFileExt(name).size());
}

std::u16string Folded(const std::string& s) {
    std::u16string w = Utf8ToUtf16(s);
    for (char16_t& c : w)
        c = static_cast<char16_t>(FoldCase(c));
    return w;
}

bool IsRegularFile(const std::string& path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// The bytes from each position to the end are the same.
bool SameTail(TStream& a, int64_t fromA, TStream& b, int64_t fromB) {
    const int64_t length = a.Size() - fromA;
    if (length != b.Size() - fromB || length < 0) return false;
    a.SetPosition(fromA);
    b.SetPosition(fromB);
    std::vector<uint8_t> bufA(1 << 16), bufB(1 << 16);
    for (int64_t left = length; left > 0;) {
        const auto n = static_cast<int32_t>(std::min<int64_t>(left, int64_t(bufA.size())));
        a.ReadBuffer(bufA.data(), n);
        b.ReadBuffer(bufB.data(), n);
        if (!std::equal(bufA.begin(), bufA.begin() + n, bufB.begin())) return false;
        left -= n;
    }
    return true;
}
} // namespace

namespace {
// Bounds of the search for pictures below a folder that lists none.
constexpr int kMaxSearchDepth = 4;
constexpr int kMaxSearchFolders = 2000;

bool IsRootFolder(const std::string& folder) {
    return folder.empty() || folder == "/";
}

bool IsFolder(const std::string& path) {
    struct stat st {};
    return lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}
} // namespace

bool HasPicturesBelow(const std::string& folder, const std::string& mask) {
    if (IsRootFolder(folder)) return false;
    // Breadth first: a card's DCIM/100CANON is found after few folders.
    std::deque<std::pair<std::string, int>> pending{{IncludeTrailingPathDelimiter(folder), 0}};
    for (int visited = 0; !pending.empty() && visited < kMaxSearchFolders; ++visited) {
        const auto [path, depth] = pending.front();
        pending.pop_front();
        std::unique_ptr<DIR, int (*)(DIR*)> d(opendir(path.c_str()), closedir);
        if (!d) continue;
        while (dirent* e = readdir(d.get())) {
            const std::string name = e->d_name;
            if (name == "." || name == "..") continue;
            const std::string full = path + name;
            if (IsFolder(full)) {
                if (depth < kMaxSearchDepth && name[0] != '.')
                    pending.emplace_back(full + "/", depth + 1);
            } else if (depth > 0 && MatchesMask(name, mask) && IsRegularFile(full)) {
                return true;
            }
        }
    }
    return false;
}

std::vector<std::string> ListDestinationPictures(const std::string& folder,
                                                 const std::string& mask) {
    std::vector<std::string> items;
    for (std::string& rel : ListFilesBelow(folder, !IsRootFolder(folder)))
        if (MatchesMask(ExtractFileName(rel), mask)) items.push_back(std::move(rel));
    // The folder's own files first, then the folders below, newest first.
    std::stable_sort(items.begin(), items.end(), [](const std::string& a, const std::string& b) {
        const std::string fa = ExtractFilePath(a), fb = ExtractFilePath(b);
        if (fa.empty() || fb.empty()) return fa.empty() && !fb.empty();
        return CompareTextNoCase(fa, fb) > 0;
    });
    return items;
}

std::vector<std::string> ListDestinationCopies(const std::string& folder) {
    std::vector<std::string> items = ListDestinationPictures(folder, "*");
    std::erase_if(items,
                  [](const std::string& rel) { return ExtractFileName(rel).starts_with('.'); });
    return items;
}

std::vector<std::string> FindImportedItems(const TBatchSettings& settings,
                                           const TCameraTable& table,
                                           const std::vector<std::string>& items) {
    std::vector<std::string> found;
    // A first import into an empty folder has nothing to compare with.
    if (ListFilesBelow(settings.TargetFolder, false).empty() &&
        !HasPicturesBelow(settings.TargetFolder, "*"))
        return found;
    // What is learnt of each destination file holds for the whole list: a
    // burst of one second costs its length, not its square.
    TImportedCopies copies;
    for (const std::string& item : items) {
        const std::string source = JoinPath(settings.SourceFolder, item);
        try {
            TFileStream in(source, fmOpenRead);
            TMemoryStream head;
            const int64_t headEnd = ReadJpegHead(in, head);
            TPictureMetadata metadata;
            metadata.ReadFromHead(head);
            const TCopyPlan plan =
                PlanCopy(metadata, source, PlanSettingsOf(settings, false), table);
            // A name no copy can take raises: the batch reports it.
            CheckPlannedName(plan, source, settings.TargetFolder);
            const std::string& target = plan.Target;
            if (!copies.Find(in, headEnd, target).empty()) found.push_back(item);
        } catch (const std::exception&) {
            // The batch meets it again and reports it there.
        }
    }
    return found;
}

namespace {
std::string LowerAscii(std::string_view text) {
    std::string lower(text);
    for (char& c : lower)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return lower;
}
} // namespace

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

namespace {
// An empty folder text means the root, whose tree is never walked.
bool WalksTree(const std::string& folder, const TImportOptions& options) {
    return options.Recursive && !IsRootFolder(folder);
}
} // namespace

TSourceListing ListSourcePictures(const std::string& folder, const std::string& mask,
                                  const TImportOptions& options) {
    TSourceListing listing;
    std::vector<std::string> linksOut;
    std::vector<std::string> all = ListFilesBelow(folder, WalksTree(folder, options), &linksOut);
    // A link out of the source is never followed: left where it is, and said.
    if (!linksOut.empty()) {
        const std::unordered_set<std::string> out(linksOut.begin(), linksOut.end());
        std::erase_if(all, [&](const std::string& rel) { return out.count(rel) != 0; });
        listing.NotListed += static_cast<int>(linksOut.size());
    }
    // Listed pictures by folder and folded stem: what companions attach to.
    using TStemKey = std::pair<std::string, std::u16string>;
    std::set<TStemKey> stems;
    const auto keyOf = [](const std::string& rel) {
        return TStemKey(ExtractFilePath(rel), Folded(Stem(ExtractFileName(rel))));
    };
    // Whether each file is a listed picture: the mask is matched once.
    std::vector<char> listed(all.size());
    for (size_t i = 0; i < all.size(); ++i) {
        const std::string name = ExtractFileName(all[i]);
        listed[i] = static_cast<char>(name != TFolderLock::kFileName && MatchesMask(name, mask));
        if (listed[i] && options.Companions) stems.insert(keyOf(all[i]));
    }
    const auto pictureCompanion = [&](const std::string& rel) {
        return options.Companions && IsCompanionExtension(ExtractFileExt(rel)) &&
               stems.count(keyOf(rel)) != 0;
    };
    // With every file of the camera: the files that are items of their own.
    const auto ownItem = [&](const std::string& rel) {
        const std::string name = ExtractFileName(rel);
        // A sidecar is never an item: it goes with its file, or stays.
        return options.AllFiles && !name.empty() && name[0] != '.' && !pictureCompanion(rel) &&
               !IsNewFileTemporaryName(name) && !IsSidecarExtension(ExtractFileExt(name));
    };
    for (size_t i = 0; i < all.size(); ++i) {
        const std::string& rel = all[i];
        if (listed[i]) {
            listing.Items.push_back(rel);
            continue;
        }
        const std::string name = ExtractFileName(rel);
        // A batch's lock in a folder that is also a destination is no picture.
        if (name == TFolderLock::kFileName) continue;
        if (ownItem(rel)) {
            listing.Items.push_back(rel);
        } else if (!pictureCompanion(rel)) {
            ++listing.NotListed;
        }
    }
    return listing;
}

std::vector<std::string> ListLeftBehind(const std::string& folder, const TImportOptions& options,
                                        const std::unordered_set<std::string>& done,
                                        const std::vector<std::string>& ownCopies) {
    const std::string base = IncludeTrailingPathDelimiter(folder);
    std::vector<std::string> left;
    for (std::string& rel : ListFilesBelow(folder, WalksTree(folder, options))) {
        const std::string name = ExtractFileName(rel);
        if (done.count(base + rel) != 0 || name == TFolderLock::kFileName ||
            IsNewFileTemporaryName(name))
            continue;
        left.push_back(std::move(rel));
    }
    if (left.empty() || ownCopies.empty()) return left;
    // Copies made inside the source (it is also the destination) are no
    // file of the card: known by their identity, whatever path names them.
    std::set<std::pair<dev_t, ino_t>> copies;
    for (const std::string& path : ownCopies)
        if (struct stat st{}; stat(path.c_str(), &st) == 0) copies.emplace(st.st_dev, st.st_ino);
    std::erase_if(left, [&](const std::string& rel) {
        struct stat st {};
        return stat((base + rel).c_str(), &st) == 0 && copies.count({st.st_dev, st.st_ino}) != 0;
    });
    return left;
}

const std::vector<std::string>& TCompanionFinder::FolderNames(const std::string& folder) {
    auto it = folders_.find(folder);
    if (it != folders_.end()) return it->second;
    std::vector<std::string> names;
    if (std::unique_ptr<DIR, int (*)(DIR*)> d(opendir(folder.empty() ? "/" : folder.c_str()),
                                              closedir);
        d) {
        while (dirent* e = readdir(d.get())) {
            const std::string name = e->d_name;
            if (name != "." && name != "..") names.push_back(name);
        }
    }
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

std::vector<std::string> TCompanionFinder::FindSidecars(const std::string& path) {
    const std::string folder = ExtractFilePath(path);
    const std::string file = ExtractFileName(path);
    const std::string stem = Stem(file);
    std::vector<std::string> found;
    for (const std::string& name : FolderNames(folder)) {
        if (name == file || !SameText(Stem(name), stem)) continue;
        const std::string other = JoinPath(folder, name);
        if (!IsRegularFile(other)) continue;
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

std::vector<std::unique_ptr<TNewFile>>
CopyCompanions(const std::vector<std::string>& companions, const TFolder& folder,
               TFileStream& pictureSource, const timespec* fileTime, const TNewFileCalls& calls) {
    struct stat pictureStat {};
    if (fstat(pictureSource.Handle(), &pictureStat) != 0) throw EReadError();
    std::vector<std::unique_ptr<TNewFile>> copies;
    for (const std::string& path : companions) {
        struct stat st {};
        TFileStream in(path, fmOpenRead, &st);
        auto copy = std::make_unique<TNewFile>(folder, st.st_mode & 0666, calls);
        TFileStream& out = copy->Stream();
        if (in.Size() > 0) out.CopyFrom(in, in.Size());
        CheckSourceUnchanged(in.Handle(), st);
        DateCopy(out.Handle(), fileTime, pictureStat, path);
        copies.push_back(std::move(copy));
    }
    return copies;
}

namespace {
void CheckUnchanged(bool looked, const struct stat& now, const struct stat& before) {
    if (!looked || now.st_dev != before.st_dev || now.st_ino != before.st_ino ||
        now.st_size != before.st_size || now.st_mtim.tv_sec != before.st_mtim.tv_sec ||
        now.st_mtim.tv_nsec != before.st_mtim.tv_nsec ||
        now.st_ctim.tv_sec != before.st_ctim.tv_sec ||
        now.st_ctim.tv_nsec != before.st_ctim.tv_nsec)
        throw Exception(kSourceChanged);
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

std::string PublishSet(TNewFile& picture, std::vector<std::unique_ptr<TNewFile>>& companionCopies,
                       const std::vector<std::string>& companions, std::string chosen,
                       const std::function<std::string()>& next) {
    return PublishSet(
        picture, companionCopies,
        [&](const std::string& name, size_t i) { return CompanionTarget(name, companions.at(i)); },
        std::move(chosen), next);
}

std::string PublishSet(TNewFile& picture, std::vector<std::unique_ptr<TNewFile>>& members,
                       const std::function<std::string(const std::string&, size_t)>& nameOf,
                       std::string chosen, const std::function<std::string()>& next) {
    std::vector<TNewFile*> files{&picture};
    for (const auto& copy : members)
        files.push_back(copy.get());
    try {
        for (;;) {
            bool taken = false;
            for (size_t i = 0; i < files.size() && !taken; ++i) {
                const std::string name = ExtractFileName(i == 0 ? chosen : nameOf(chosen, i - 1));
                TNewFile& file = *files[i];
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

namespace {
// The name of number n of target (0: target itself).
std::string NumberedName(const std::string& target, int n) {
    if (n == 0) return target;
    return ChangeFileExt(target, "") + "(" + std::to_string(n) + ")" + ExtractFileExt(target);
}

// A hash of the bytes from a position to the end.
size_t HashTail(TStream& stream, int64_t from) {
    stream.SetPosition(from);
    std::vector<char> buffer(1 << 16);
    size_t hash = 14695981039346656037ull;
    for (int64_t left = stream.Size() - from; left > 0;) {
        const auto n = static_cast<int32_t>(std::min<int64_t>(left, int64_t(buffer.size())));
        stream.ReadBuffer(buffer.data(), n);
        hash =
            (hash ^ std::hash<std::string_view>()({buffer.data(), size_t(n)})) * 1099511628211ull;
        left -= n;
    }
    return hash;
}
} // namespace

std::string TImportedCopies::Find(TFileStream& source, int64_t headEnd, const std::string& target,
                                  bool wholeFile) {
    TTarget& t = targets_[target];
    // Names that appeared since the last look, as far as they go without a gap.
    for (; t.Next <= kMaxNumbered; ++t.Next) {
        std::string name = NumberedName(target, t.Next);
        if (!NameTaken(name)) break;
        TCandidate candidate;
        candidate.Path = std::move(name);
        t.Known.push_back(std::move(candidate));
    }
    const int64_t tail = source.Size() - headEnd;
    std::optional<size_t> sourceHash;
    for (TCandidate& c : t.Known) {
        if (!c.Read) {
            c.Read = true;
            if (IsRegularFile(c.Path) && wholeFile) {
                struct stat st {};
                if (stat(c.Path.c_str(), &st) == 0) c.TailSize = st.st_size;
                c.TailStart = 0;
            } else if (IsRegularFile(c.Path)) {
                try {
                    TFileStream copy(c.Path, fmOpenRead);
                    TMemoryStream head;
                    c.TailStart = ReadJpegHead(copy, head);
                    c.TailSize = copy.Size() - c.TailStart;
                } catch (const std::exception&) {
                    // Not a JPEG we can read: not a copy of this picture.
                    c.TailStart = -1;
                }
            }
        }
        if (c.TailStart < 0 || c.TailSize != tail) continue;
        try {
            if (!sourceHash) sourceHash = HashTail(source, headEnd);
            if (!c.Hash) {
                TFileStream copy(c.Path, fmOpenRead);
                c.Hash = HashTail(copy, c.TailStart);
            }
            if (*c.Hash != *sourceHash) continue;
            TFileStream copy(c.Path, fmOpenRead);
            if (SameTail(source, headEnd, copy, c.TailStart)) return c.Path;
        } catch (const std::exception&) {
            c.TailStart = -1;
        }
    }
    return {};
}

std::string BatchSummary(const TBatchResult& r) {
    // One distinct word per outcome: a picture is counted under one of them.
    std::string text =
        CountText(r.Copied, "copiada", "copiadas") + Format(" (%d con número añadido", r.Numbered);
    if (r.FilesCopied > 0)
        text += ", " + CountText(r.FilesCopied, "archivo de la cámara copiado tal cual",
                                 "archivos de la cámara copiados tal cual");
    text += "), " + CountText(r.CompanionsCopied, "acompañante copiado", "acompañantes copiados") +
            ", " +
            CountText(r.AlreadyImported, "ya importada (no copiada de nuevo)",
                      "ya importadas (no copiadas de nuevo)") +
            ", " + CountText(r.Failed, "con error", "con error");
    // Removed again: counted out of the copies.
    if (r.NotVerified > 0)
        text += ", " + CountText(r.NotVerified, "no verificada (copia borrada)",
                                 "no verificadas (copias borradas)");
    if (r.Skipped > 0)
        text += ", " + CountText(r.Skipped, "sin copiar (su nombre se ocupó mientras se copiaba)",
                                 "sin copiar (su nombre se ocupó mientras se copiaban)");
    if (r.SidecarsWritten > 0)
        text += ", " + CountText(r.SidecarsWritten, "XMP adjunto escrito", "XMP adjuntos escritos");
    return text;
}

std::string DatedByFileTimeText(const TBatchResult& r, size_t maxNames) {
    if (r.DatedByFileTime.empty()) return {};
    std::string text = CountText(static_cast<int64_t>(r.DatedByFileTime.size()),
                                 "archivo sin hora de captura legible, nombrado",
                                 "archivos sin hora de captura legible, nombrados") +
                       " por su fecha de modificación";
    size_t named = 0;
    for (const std::string& file : r.DatedByFileTime) {
        if (named++ == maxNames && maxNames > 0) {
            text += ", ...";
            break;
        }
        text += (named == 1 ? ": " : ", ") + PrintableText(file);
    }
    return text;
}

std::string FailureLines(const std::vector<TBatchFailure>& list, size_t maxLines) {
    std::string text;
    size_t shown = 0;
    for (const TBatchFailure& f : list) {
        if (shown == maxLines) {
            text += Format("y %d más\n", static_cast<int>(list.size() - shown));
            break;
        }
        // Names from a card may hold control characters.
        text += PrintableText(f.File) + ": " + PrintableText(f.Message) + "\n";
        ++shown;
    }
    return text;
}

std::string FailureList(const TBatchResult& r, size_t maxLines) {
    return FailureLines(r.Failures, maxLines);
}

std::string WarningList(const TBatchResult& r, size_t maxLines) {
    return FailureLines(r.Warnings, maxLines);
}

std::string FlushFailureText(const TBatchResult& r) {
    if (r.FlushFailure.empty()) return {};
    return PrintableText(r.FlushFailure) + "\n" +
           (r.Copied == 1
                ? std::string("La copia hecha no está confirmada en el disco.")
                : Format("Las %d copias hechas no están confirmadas en el disco.", r.Copied));
}

std::string LeftBehindText(const TBatchResult& r, bool dryRun, size_t maxNames) {
    if (r.LeftBehind.empty()) return {};
    std::unordered_set<std::string> failed;
    for (const TBatchFailure& f : r.Failures)
        failed.insert(f.File);
    std::string names;
    size_t named = 0;
    int64_t failedLeft = 0;
    for (const std::string& file : r.LeftBehind) {
        if (failed.count(file) != 0) {
            ++failedLeft;
        } else if (named++ < maxNames) {
            // Names from a card may hold control characters.
            names += (names.empty() ? ": " : ", ") + PrintableText(file);
        }
    }
    // Failed pictures alone are told by the failure list.
    if (named == 0) return {};
    if (named > maxNames && maxNames > 0) names += ", ...";
    std::string text = std::string(dryRun ? "Quedarían" : "Quedan") + " sin copiar en el origen: " +
                       CountText(static_cast<int64_t>(r.LeftBehind.size()), "archivo", "archivos");
    if (failedLeft > 0) text += " (" + CountText(failedLeft, "con error", "con error") + ")";
    return text + names;
}

std::string LeftBehindList(const TBatchResult& r) {
    std::unordered_set<std::string> failed;
    for (const TBatchFailure& f : r.Failures)
        failed.insert(f.File);
    std::string text;
    for (const std::string& file : r.LeftBehind)
        if (failed.count(file) == 0) text += PrintableText(file) + "\n";
    return text;
}

std::string NotListedText(int notListed) {
    if (notListed <= 0) return {};
    return CountText(notListed, "archivo de la carpeta origen no está",
                     "archivos de la carpeta origen no están") +
           " en la lista";
}

} // namespace lumbrel

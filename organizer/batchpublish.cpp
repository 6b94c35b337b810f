#include "organizer/batchprepared.h"
#include "organizer/cardimport.h"
#include "platform/filedates.h"
#include "platform/files.h"
#include "platform/newfile.h"

#include <algorithm>
#include <string_view>
#include <sys/stat.h>

namespace lumbrel {

std::string TBatch::Finish(TPrepared& p) {
    if (p.Unreadable) std::rethrow_exception(p.Unreadable);
    const std::string& sourcePath = p.SourcePath;
    if (loader_ && !settings_.LoaderOffThread && !p.File)
        loader_(sourcePath, {p.Head.Memory(), static_cast<size_t>(p.Head.Size())});
    if (p.Failure) std::rethrow_exception(p.Failure);
    std::vector<std::string> companions;
    if (import_.Companions)
        companions = IsFileItem(sourcePath) ? companions_.FindSidecars(sourcePath)
                                            : companions_.Find(sourcePath);
    // Each destination fails on its own: the backup gets its copy also when
    // the destination refused one.
    std::string published;
    std::exception_ptr failure;
    try {
        published = PublishInto(*main_, p, p.Target, companions, outcome_.Numbered,
                                outcome_.ImportedCopy, &outcome_.Companions);
    } catch (...) {
        failure = std::current_exception();
    }
    if (backup_) {
        try {
            // The same name relative to the backup folder.
            const std::string target =
                backup_->Base() + ExpandFileName(p.Target).substr(main_->Base().size());
            bool numbered = false;
            std::string imported;
            const std::string copy =
                PublishInto(*backup_, p, target, companions, numbered, imported, nullptr);
            outcome_.BackupImported = !imported.empty();
            outcome_.BackupCopied = !copy.empty();
            outcome_.BackupCopy = copy;
            if (!copy.empty())
                for (const std::string& c : companions)
                    outcome_.BackupCompanions.emplace_back(c, CompanionTarget(copy, c));
        } catch (...) {
            outcome_.BackupFailure = std::current_exception();
        }
    }
    if (failure) std::rethrow_exception(failure);
    return published;
}

// The files published beside a picture's copy: its companions, then its
// sidecar, then the card's own sidecar kept as it was.
struct TBatch::TSetNames {
    const std::vector<std::string>& Companions;
    bool Sidecar = false;
    bool KeptCard = false;

    size_t Members() const { return Companions.size() + (Sidecar ? 1 : 0) + (KeptCard ? 1 : 0); }
    // Member i of the set of the copy named copy.
    std::string Member(const std::string& copy, size_t i) const {
        if (i < Companions.size()) return CompanionTarget(copy, Companions[i]);
        return i == Companions.size() && Sidecar ? copy + ".xmp"
                                                 : copy + batch::kKeptCardSidecarSuffix;
    }
    std::string SidecarOf(const std::string& copy) const {
        return Sidecar ? Member(copy, Companions.size()) : std::string();
    }
    std::string KeptCardOf(const std::string& copy) const {
        return KeptCard ? Member(copy, Members() - 1) : std::string();
    }
};

bool TBatch::FoundImported(TBatchDestination& d, TPrepared& p, const std::string& target,
                           const std::vector<std::string>& companions, std::string& importedCopy,
                           bool isMain) {
    importedCopy = d.Imported().Find(*p.Source, p.HeadEnd, target, p.File);
    if (importedCopy.empty()) return false;
    // Companions beside the destination's earlier copy are not left behind
    // in the source.
    if (isMain && import_.Companions)
        outcome_.ImportedCompanions = CompanionsBeside(companions, importedCopy);
    return true;
}

std::string TBatch::PublishInto(TBatchDestination& d, TPrepared& p, const std::string& target,
                                const std::vector<std::string>& companions, bool& numbered,
                                std::string& importedCopy,
                                std::vector<std::pair<std::string, std::string>>* companionCopies) {
    // Card import: a picture copied by an earlier run is not copied again.
    if (import_.SkipImported &&
        FoundImported(d, p, target, companions, importedCopy, companionCopies != nullptr))
        return {};
    try {
        // The folders of the name, made if missing, never through a link.
        const TFolder* folder = d.FolderOf(target);
        // The card's own sidecar that could not be merged goes beside the
        // copy, unless it goes along as a companion anyway.
        const TSetNames names{companions, !p.Sidecar.empty(),
                              p.KeepCardSidecar && std::find(companions.begin(), companions.end(),
                                                             p.CardSidecar) == companions.end()};
        // Any directory entry blocks a name, since a copy never replaces one; a
        // picture with companions needs every name of the set free.
        const auto has = [&](const std::string& n) {
            return folder && folder->Has(ExtractFileName(n));
        };
        const TTaken taken = [&](const std::string& n) {
            if (has(n) || d.Planned(n)) return true;
            for (size_t i = 0; i < names.Members(); ++i)
                if (has(names.Member(n, i))) return true;
            return false;
        };
        // Publishing finds a taken name itself, never replacing anything; a dry
        // run, and a picture whose companions need their names too, look first.
        std::string chosen = target;
        if ((settings_.DryRun || names.Members() > 0) && taken(target))
            chosen = d.NextFreeName(target, taken);
        numbered = chosen != target;
        if (settings_.DryRun) {
            d.Plan(chosen);
            if (companionCopies) NoteSetNames(names, chosen, *companionCopies);
            return chosen;
        }
        std::string published = WriteSet(d, p, *folder, names, target, chosen, taken);
        numbered = published != target;
        if (companionCopies) NoteSetNames(names, published, *companionCopies);
        AfterWritten(d, p, names, published);
        return published;
    } catch (...) {
        d.RemoveLeftFolders();
        throw;
    }
}

std::string TBatch::WriteSet(TBatchDestination& d, TPrepared& p, const TFolder& folder,
                             const TSetNames& names, const std::string& target,
                             const std::string& chosen, const TTaken& taken) {
    const timespec* fileTime = p.HasDate ? &p.FileTime : nullptr;
    // Companions are copied unnamed before the picture is named, so that one
    // that cannot be read fails the picture with nothing left behind.
    std::vector<std::unique_ptr<TNewFile>> members;
    if (!names.Companions.empty())
        members = CopyCompanions(names.Companions, folder, *p.Source, fileTime, Calls());
    if (names.Sidecar) members.push_back(BuildSidecarFile(p, folder));
    if (names.KeptCard) {
        auto kept = CopyCompanions({p.CardSidecar}, folder, *p.Source, fileTime, Calls());
        members.push_back(std::move(kept.front()));
    }
    const std::unique_ptr<TNewFile> copy = BuildCopy(p, folder);
    // Like a file copy, the copy is not forced to the disk: waiting for
    // that would cost several times the copy itself (the batch flushes
    // once at its end, and on the way). A name of the set taken meanwhile
    // (another batch into this folder) moves the set on to the next free
    // number.
    const auto memberName = [&names](const std::string& n, size_t i) { return names.Member(n, i); };
    std::string published = PublishSet(*copy, members, memberName, chosen,
                                       [&] { return d.NextFreeName(target, taken); });
    d.Written(p.SourceStat.st_size);
    return published;
}

void TBatch::NoteSetNames(const TSetNames& names, const std::string& copy,
                          std::vector<std::pair<std::string, std::string>>& companionCopies) {
    if (!copy.empty())
        for (const std::string& c : names.Companions)
            companionCopies.emplace_back(c, CompanionTarget(copy, c));
    if (names.Sidecar) outcome_.Sidecar = names.SidecarOf(copy);
    if (names.KeptCard) outcome_.KeptCardSidecar = names.KeptCardOf(copy);
}

void TBatch::AfterWritten(TBatchDestination& d, TPrepared& p, const TSetNames& names,
                          const std::string& published) {
    const std::string sidecarName = names.SidecarOf(published);
    const std::string keptCardName = names.KeptCardOf(published);
    if (settings_.Verify) NoteWritten(d, p, published, names.Companions, sidecarName, keptCardName);
    if (!settings_.AfterPublish) return;
    settings_.AfterPublish(published);
    for (const std::string& c : names.Companions)
        settings_.AfterPublish(CompanionTarget(published, c));
    if (names.Sidecar) settings_.AfterPublish(sidecarName);
    if (names.KeptCard) settings_.AfterPublish(keptCardName);
}

void TBatch::NoteWritten(TBatchDestination& d, TPrepared& p, const std::string& published,
                         const std::vector<std::string>& companions, const std::string& sidecar,
                         const std::string& keptCard) {
    const std::string folderOfSources = IncludeTrailingPathDelimiter(settings_.SourceFolder);
    TBatchDestination::TWrittenSet set;
    set.Item = p.SourcePath.compare(0, folderOfSources.size(), folderOfSources) == 0
                   ? p.SourcePath.substr(folderOfSources.size())
                   : p.SourcePath;
    set.Sources.push_back(p.SourcePath);
    set.Sources.insert(set.Sources.end(), companions.begin(), companions.end());
    set.Companions = static_cast<int>(companions.size());
    set.Numbered = outcome_.Numbered && &d == &*main_;
    set.File = p.File;
    set.Sidecar = !sidecar.empty();
    const auto add = [&](const std::string& copy, const std::string& source, int64_t headSize,
                         size_t headHash, int64_t sourceFrom) {
        set.Files.push_back(d.Identify(copy, source, headSize, headHash, sourceFrom));
    };
    const auto hashOf = [](const uint8_t* data, size_t size) {
        return std::hash<std::string_view>()({reinterpret_cast<const char*>(data), size});
    };
    // The merged head (with the image data of a small file), then the rest
    // of the source.
    add(published, p.SourcePath, p.NewHead.Size(),
        hashOf(p.NewHead.Memory(), static_cast<size_t>(p.NewHead.Size())),
        p.HeadEnd + p.Rest.Size());
    for (const std::string& c : companions)
        add(CompanionTarget(published, c), c, 0, hashOf(nullptr, 0), 0);
    // The sidecar holds its text alone: none of the source's bytes.
    if (!sidecar.empty())
        add(sidecar, p.SourcePath, static_cast<int64_t>(p.Sidecar.size()),
            std::hash<std::string_view>()(p.Sidecar), p.SourceStat.st_size);
    // The card's own sidecar, copied as it was.
    if (!keptCard.empty()) {
        add(keptCard, p.CardSidecar, 0, hashOf(nullptr, 0), 0);
        set.Sources.push_back(p.CardSidecar);
    }
    d.KeepWritten(std::move(set));
}

std::unique_ptr<TNewFile> TBatch::BuildSidecarFile(const TPrepared& p, const TFolder& folder) {
    auto file = std::make_unique<TNewFile>(folder, 0666, Calls());
    TFileStream& out = file->Stream();
    out.WriteBuffer(p.Sidecar.data(), static_cast<int64_t>(p.Sidecar.size()));
    if (p.HasDate) DateCopy(out.Handle(), &p.FileTime, p.SourceStat, p.Target);
    return file;
}

std::unique_ptr<TNewFile> TBatch::BuildCopy(TPrepared& p, const TFolder& folder) {
    const struct stat& st = p.SourceStat;
    // The copy is built unnamed in the destination folder and gets its name
    // only when complete: a failure leaves nothing under a final name.
    // Permissions as a copy would get them: the source's, within the umask.
    auto copy = std::make_unique<TNewFile>(folder, st.st_mode & 0666, Calls());
    TFileStream& out = copy->Stream();
    const int64_t rest = st.st_size - p.HeadEnd;
    if (rest > 0 && p.Rest.Size() == 0) {
        try {
            out.WriteWithBody(p.NewHead.Memory(), p.NewHead.Size(), *p.Source, p.HeadEnd, rest);
        } catch (EReadError& e) {
            batch::ExplainShortRead(e, p.Source->Handle(), st.st_size);
            throw;
        }
    } else {
        // A small picture's image data is in its new head already: one write.
        out.WriteBuffer(p.NewHead.Memory(), p.NewHead.Size());
    }
    // A source still being written (a camera, a sync tool) would be copied
    // at its size when opened, or torn: the copy is never named. One read
    // whole is looked at once its copy is written, too.
    if (p.Source)
        CheckSourceUnchanged(p.Source->Handle(), st);
    else
        CheckSourceUnchanged(p.SourcePath, st);
    // No date to give, or one its file system cannot hold: the copy keeps the
    // source's own.
    DateCopy(out.Handle(), p.HasDate ? &p.FileTime : nullptr, st, p.Target);
    return copy;
}

} // namespace lumbrel

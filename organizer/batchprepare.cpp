#include "metadata/mediafile.h"
#include "metadata/picture.h"
#include "metadata/sidecar.h"
#include "organizer/batchprepared.h"
#include "organizer/copyplan.h"
#include "platform/dirlist.h"
#include "platform/dirwalk.h"
#include "platform/files.h"

#include <algorithm>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace lumbrel {

void batch::ExplainShortRead(Exception& e, int fd, off_t sizeAtOpen) {
    struct stat now {};
    if (e.SystemReason().empty() && ::fstat(fd, &now) == 0 && now.st_size < sizeAtOpen)
        e.SetReason(TErrorKind::ShorterThanOpened);
}

namespace {
// How far before the end of a file its end-of-image marker is looked for:
// padding or a short trailer may follow it.
constexpr int64_t kEndMarkerWindow = 64 << 10;

// A head that tells of a video appended after the picture (a motion photo):
// its end marker lies too far before the file's end to be looked for.
bool DeclaresAppendedVideo(TMemoryStream& head) {
    const std::string_view text(reinterpret_cast<const char*>(head.Memory()),
                                static_cast<size_t>(head.Size()));
    return text.find("MotionPhoto") != std::string_view::npos ||
           text.find("MicroVideo") != std::string_view::npos;
}
} // namespace

namespace {
// The picture check's look at the end of the image data: an end-of-image
// marker (FF D9) near the end of the file, after which padding or a short
// trailer may follow. Entropy-coded data never holds FF D9, so a file cut
// inside it has none there. Nothing is decoded.
bool ReachesEndOfImage(TFileStream& source, int64_t size, int64_t headEnd, TMemoryStream& head,
                       TMemoryStream& rest) {
    if (size <= headEnd) return false; // cut right after the scan header
    const int64_t from = std::max(headEnd, size - kEndMarkerWindow);
    std::vector<uint8_t> window;
    const uint8_t* data = nullptr;
    size_t n = 0;
    if (rest.Size() > 0) {
        // A small file: its image data is already in memory.
        if (from - headEnd >= rest.Size()) return false;
        data = rest.Memory() + (from - headEnd);
        n = static_cast<size_t>(rest.Size() - (from - headEnd));
    } else {
        window.resize(static_cast<size_t>(size - from));
        const ssize_t got = ::pread(source.Handle(), window.data(), window.size(), from);
        // Unreadable now: the copy will say so.
        if (got < 0) return true;
        data = window.data();
        n = static_cast<size_t>(got);
    }
    for (size_t i = n; i >= 2; --i)
        if (data[i - 2] == 0xFF && data[i - 1] == 0xD9) return true;
    return DeclaresAppendedVideo(head);
}
} // namespace

std::string TBatch::SourcePath(const std::string& item) const {
    return JoinPath(settings_.SourceFolder, item);
}

bool TBatch::IsFileItem(const std::string& sourcePath) const {
    return import_.AllFiles && !MatchesMask(ExtractFileName(sourcePath), mask_);
}

namespace {
// A sidecar larger than this is no sidecar a camera or an editor wrote.
constexpr int64_t kMaxCardSidecar = 4 << 20;

// The sidecar the card has for a file.
struct TCardSidecar {
    std::string Path; // empty: none
    std::string Text;
    bool TooLarge = false; // not read
};

// NAME.EXT.xmp or NAME.xmp (any case): a regular file inside the source tree
// (a link out of it is never followed), read when it is not too large.
TCardSidecar ReadCardSidecar(const std::string& path, const std::string& sourceFolder) {
    const std::string stem = ChangeFileExt(path, "");
    for (const std::string& candidate :
         {path + ".xmp", path + ".XMP", stem + ".xmp", stem + ".XMP"}) {
        struct stat st {};
        if (stat(candidate.c_str(), &st) != 0 || !IsRegularFileInside(candidate, sourceFolder))
            continue;
        if (st.st_size > kMaxCardSidecar) return {candidate, {}, true};
        try {
            TFileStream in(candidate, fmOpenRead);
            std::string text(static_cast<size_t>(in.Size()), '\0');
            in.ReadBuffer(text.data(), static_cast<int32_t>(text.size()));
            return {candidate, std::move(text), false};
        } catch (const std::exception&) {
            // The card's sidecar cannot be read: the values go alone.
        }
    }
    return {};
}
} // namespace

void TBatch::PrepareFile(TPrepared& p) const {
    p.File = true;
    TMediaInfo& info = p.Media;
    try {
        p.Source = std::make_unique<TFileStream>(p.SourcePath, fmOpenRead, &p.SourceStat);
        info = ReadMediaInfo(*p.Source);
    } catch (...) {
        p.Unreadable = std::current_exception();
        return;
    }
    try {
        const TCopyPlan plan = PlanMediaCopy(info, p.SourcePath, plan_, table_);
        CheckPlannedName(plan, p.SourcePath, settings_.TargetFolder);
        p.Target = plan.Target;
        p.HasDate = plan.HasFileTime;
        p.FileTime = plan.FileTime;
        p.DatedByFileTime = plan.Times.FromFile;
        p.Geotagged = plan.Position.has_value() && import_.Sidecars;
        p.NoTrackPoint = plan.NoTrackPoint && import_.Sidecars;
        if (import_.Sidecars) {
            const TCardSidecar card = ReadCardSidecar(p.SourcePath, settings_.SourceFolder);
            TBuiltSidecar built = BuildSidecar(card.Text, SidecarValuesOf(plan, info));
            p.Sidecar = std::move(built.Text);
            p.CardSidecar = card.Path;
            // Not merged (damaged, or too large): copied as it is, never lost.
            p.KeepCardSidecar = !card.Path.empty() && (card.TooLarge || !built.ExistingMerged);
        }
    } catch (...) {
        p.Failure = std::current_exception();
    }
}

std::unique_ptr<TBatch::TPrepared> TBatch::Prepare(const std::string& sourcePath) const {
    auto p = std::make_unique<TPrepared>();
    p->SourcePath = sourcePath;
    if (IsFileItem(sourcePath)) {
        PrepareFile(*p);
        return p;
    }
    // Kept on this thread: its many small blocks are freed where they were
    // allocated.
    TPictureMetadata metadata;
    try {
        // Only the head is read; the image data of a large file is copied by
        // the kernel.
        p->Source = std::make_unique<TFileStream>(sourcePath, fmOpenRead, &p->SourceStat);
        try {
            p->HeadEnd = ReadJpegHead(*p->Source, p->Head, &p->Rest);
        } catch (EReadError& e) {
            batch::ExplainShortRead(e, p->Source->Handle(), p->SourceStat.st_size);
            throw;
        }
        p->Incomplete =
            !ReachesEndOfImage(*p->Source, p->SourceStat.st_size, p->HeadEnd, p->Head, p->Rest);
        metadata.ReadFromHead(p->Head);
        // The decoder cannot check a picture whose height comes after its
        // scan: with every camera file it still leaves the card, as it is.
        if (import_.AllFiles && metadata.HeightAfterScan()) {
            auto file = std::make_unique<TPrepared>();
            file->SourcePath = sourcePath;
            file->Unchecked = true;
            PrepareFile(*file);
            return file;
        }
        if (loader_ && settings_.LoaderOffThread)
            loader_(sourcePath, {p->Head.Memory(), static_cast<size_t>(p->Head.Size())});
        // Only card import reads the source again; a small one is read whole.
        const bool whole = p->Rest.Size() > 0 || p->HeadEnd == p->SourceStat.st_size;
        if (whole) CheckSourceUnchanged(p->Source->Handle(), p->SourceStat);
        if (!import_.SkipImported && !import_.Companions && (whole || settings_.DryRun))
            p->Source.reset();
    } catch (...) {
        p->Unreadable = std::current_exception();
        return p;
    }
    try {
        const TCopyPlan plan = PlanCopy(metadata, sourcePath, plan_, table_);
        CheckPlannedName(plan, sourcePath, settings_.TargetFolder);
        p->Target = plan.Target;
        p->HasDate = plan.HasFileTime;
        p->FileTime = plan.FileTime;
        p->Geotagged = plan.Position.has_value();
        p->NoTrackPoint = plan.NoTrackPoint;
        ApplyPlan(plan, metadata);
        if (!settings_.DryRun) {
            // The new head is built in memory and written at once: the
            // merge writes many small pieces.
            p->Head.SetPosition(0);
            metadata.MergeInto(p->Head, p->NewHead);
            if (p->Rest.Size() > 0) p->NewHead.CopyFrom(p->Rest, p->Rest.Size());
        }
    } catch (...) {
        p->Failure = std::current_exception();
    }
    return p;
}

} // namespace lumbrel

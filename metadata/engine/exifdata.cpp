/*
 * Loads Exif metadata from a TIFF block, or from the APP1 segments of a JPEG, into one section per
 * directory. The main directory is loaded first, then the directories its pointer tags name, and
 * last come the byte ranges that a maker note or private directory occupies beyond its own tag.
 * Maker notes and XMP packets are held back at load and parsed on first access. Edits are
 * bracketed by a shared update count, so a bracket reports at most one change when it closes and a
 * load reports none. The derived container adds the embedded thumbnail, found through the tags of
 * the thumbnail directory.
 */
#include "exifdata.h"

#include "platform/exceptions.h"
#include "signatures.h"

#include <algorithm>
#include <cstring>
#include <utility>

namespace lumbrel {

namespace {

// These pointers serve as type identities: code here compares makerNoteType_ with them by address
// and calls Create through whichever one is set.
constexpr TMakerNoteType kUnrecognizedMakerNoteType = &MakerNoteClassOf<TUnrecognizedMakerNote>;
constexpr TMakerNoteType kHeaderlessMakerNoteType = &MakerNoteClassOf<THeaderlessMakerNote>;

// The address of an instantiation acts as a section class chosen at run time. The base container
// passes the plain section type and TExifData the extendable one, and the constructor calls
// whichever it was given for each kind.
template <class T>
std::unique_ptr<TExifSection> MakeSection(TExifSectionOwner* owner, TSectionKind kind) {
    return std::make_unique<T>(owner, kind);
}

// Pointer tags hold one offset as LONG, SLONG or IFD.
bool TryGetPointer(const TExifSection& section, uint16_t id, uint32_t& offset) {
    // On a false return offset is left unset, so callers must test the result before using it.
    const TExifTag* tag = section.Find(id);
    if (!tag || tag->ElementCount() != 1) return false;
    if (tag->DataType() != dtLong && tag->DataType() != dtSLong && tag->DataType() != dtIfd)
        return false;
    // Copied without a byte swap, so the tag's data must already be in host order. A negative
    // SLONG turns into a large offset: -1 reads as 4294967295.
    std::memcpy(&offset, tag->Data(), 4);
    return true;
}

// Tags naming a directory of a maker's own that the writer does not lay out.
constexpr std::pair<TSectionKind, uint16_t> kPrivateDirectoryTags[] = {
    {scMain, 0x8290}, // KodakIFD
};

} // namespace

// ---------------------------------------------------------- TCustomExifData

TExifSectionClass TCustomExifData::GetSectionClass() {
    return &MakeSection<TExifSection>;
}

TCustomExifData::TCustomExifData(TExifSectionClass sectionClass)
    : makerNoteType_(kUnrecognizedMakerNoteType), xmpPacket_(new TContainedXMPPacket) {
    // Each section sits at its kind minus scMain, the same index Sections computes, so the kinds
    // have to stay consecutive from scMain to scMakerNote.
    for (TSectionKind kind : {scMain, scExif, scInterop, scGps, scThumbnail, scMakerNote})
        sections_[kind - scMain] = sectionClass(this, kind);
    xmpPacket_->SetUpdatePolicy(upUpdateOnly);
    ResetMakerNote();
}

// The maker note goes before the sections because it was created on references to two of them.
TCustomExifData::~TCustomExifData() {
    BeginDestroy();
    makerNote_.reset();
    for (auto& section : sections_)
        section.reset();
    xmpPacket_.reset();
}

// Returns null for a kind outside the range. Asking for the maker note section first parses a
// recognized note, since its tags are not there until then; for an unrecognized type the section
// is returned as it is.
TExifSection* TCustomExifData::Sections(TSectionKind kind) {
    if (kind < scMain || kind > scMakerNote) return nullptr;
    if (kind == scMakerNote && makerNoteType_ != kUnrecognizedMakerNoteType) GetMakerNote();
    return sections_[kind - scMain].get();
}

void TCustomExifData::BeginUpdate() {
    ++updateCount_;
}

// Brackets nest: three edits inside two nested brackets give one Changed call, made when the outer
// bracket brings the count to 0. The flag is cleared first, so the report starts with nothing
// pending.
void TCustomExifData::EndUpdate() {
    --updateCount_;
    if (updateCount_ == 0 && changePending_) {
        changePending_ = false;
        Changed(nullptr);
    }
}

// Inside a bracket the change is merely noted, and modified_ stays as it was until EndUpdate calls
// back here with the count at 0.
void TCustomExifData::Changed(TExifSection*) {
    if (updateCount_ > 0) {
        changePending_ = true;
        return;
    }
    modified_ = true;
    if (OnChange) OnChange(*this);
}

void TCustomExifData::SetModified(bool value) {
    if (value)
        Changed(nullptr);
    else
        modified_ = false;
}

// The order matters: dropping the pending change before the count falls keeps EndUpdate from
// calling OnChange, and the modified flag is cleared last. Within an outer bracket the count stays
// above 0 and that bracket goes on.
void TCustomExifData::EndLoad() {
    changePending_ = false;
    EndUpdate();
    SetModified(false);
}

// The created object is cached, so parsing happens once until ResetMakerNote drops it.
TExifMakerNote* TCustomExifData::GetMakerNote() {
    if (makerNote_) return makerNote_.get();
    // Parsing finishes the load lazily: what it does to the section (a
    // second try clears the first) is no change of the metadata.
    TOwnerUpdate update(this);
    // Destroyed before the bracket closes, also on a failure.
    struct TPendingKept {
        // Declared after the update bracket, so it is destroyed before it. The pending flag is
        // back at its earlier value when the bracket closes: an edit already waiting is still
        // reported, while parsing adds no report.
        bool& Pending;
        const bool Before;
        ~TPendingKept() { Pending = Before; }
    } kept{changePending_, changePending_};
    TExifSection& tags = Section(scMakerNote);
    makerNote_ = makerNoteType_->Create(tags, Section(scExif), endianness_, makerNoteValueBudget_);
    // The headerless type is a tentative match, confirmed by at least one tag being parsed. With
    // none, the note is created again as unrecognized, and Sections no longer asks for a parse.
    if (makerNoteType_ == kHeaderlessMakerNoteType && tags.Count() == 0) {
        // Not a directory after all: nothing to parse from now on.
        makerNoteType_ = kUnrecognizedMakerNoteType;
        makerNote_ =
            makerNoteType_->Create(tags, Section(scExif), endianness_, makerNoteValueBudget_);
    }
    return makerNote_.get();
}

void TCustomExifData::ResetMakerNote() {
    makerNoteType_ = kUnrecognizedMakerNoteType;
    makerNote_.reset();
}

TXMPPacket& TCustomExifData::XMPPacket() {
    if (pendingXMPSegment_) {
        // The local pointer keeps the segment alive while payload refers into it. The pending slot
        // is emptied before loading, so a packet that fails is not tried again on the next call.
        const IFoundJPEGSegmentPtr segment = std::move(pendingXMPSegment_);
        pendingXMPSegment_.reset();
        TMemoryStream& payload = segment->Data();
        payload.SetPosition(0);
        // A packet that cannot be read is still someone's metadata: the
        // segment is kept to be copied as it is.
        if (!xmpPacket_->TryLoadFromStream(payload)) {
            unreadableXMPSegment_ = segment;
            if (xmpPacket_->OnLoadError) xmpPacket_->OnLoadError(*xmpPacket_, payload);
        }
    }
    return *xmpPacket_;
}

// Sections are emptied along with what was remembered of the source block: note tail, kept
// directories, size and value budget. Without xmpToo the XMP packet and its held segments survive,
// as when a bare Exif block is loaded.
void TCustomExifData::Clear(bool xmpToo) {
    TOwnerUpdate update(this);
    ResetMakerNote();
    makerNoteTail_ = {};
    keptDirectories_.clear();
    for (auto& section : sections_)
        section->Clear();
    sourceTiffSize_ = 0;
    makerNoteValueBudget_ = -1;
    if (xmpToo) {
        pendingXMPSegment_.reset();
        unreadableXMPSegment_.reset();
        xmpPacket_->Clear();
    }
}

// Counts the stored sections directly, without going through Sections, so asking does not trigger
// a maker note parse.
bool TCustomExifData::IsEmpty() {
    return std::all_of(sections_.begin(), sections_.end(),
                       [](const auto& section) { return section->Count() == 0; });
}

// Without a usable pointer the section is left untouched. The visited list is shared between
// calls: if the GPS pointer holds the same offset as the Exif pointer, the Exif directory is
// loaded and GPS is left empty with leBadOffset.
void TCustomExifData::LoadSubDirectory(TSectionKind kind, uint16_t pointerTagID, TSectionKind from,
                                       const TTiffInfo& info, std::vector<int64_t>& visited) {
    uint32_t offset;
    if (!TryGetPointer(Section(from), pointerTagID, offset)) return;
    TExifSection& section = Section(kind);
    // A pointer back to a directory already loaded would load it twice (or
    // without end): the section stays empty.
    if (std::find(visited.begin(), visited.end(), offset) != visited.end()) {
        section.Clear();
        section.SetLoadErrors({leBadOffset});
        return;
    }
    visited.push_back(offset);
    LoadSection(section, info, offset);
}

// Must run after the directories are loaded, as it takes pointers, entry counts and the thumbnail
// length from the sections. The ranges are stream positions, with the TIFF base already added.
std::vector<TByteRange> TCustomExifData::BlockStructures(const TTiffInfo& info) {
    const int64_t tiffBase = info.Base;
    // What a maker's structure cannot share. A value of it that lies over
    // one of the block's values is the maker's all the same (a reader finds
    // it there: a camera that counted from a wrong base, or an older writer,
    // put it there), so the copy keeps it and writes the block's value
    // elsewhere.
    std::vector<TByteRange> own;
    // A directory takes a 2-byte count, 12 bytes per entry and a 4-byte link to the next one. Ten
    // entries at offset 8 cover 2 + 120 + 4 = 126 bytes, so the range ends at offset 134.
    const auto addDirectory = [&](int64_t offset, int64_t count) {
        own.push_back({tiffBase + offset, tiffBase + offset + 2 + 12 * count + 4});
    };
    if (!info.Directories.empty())
        addDirectory(info.Directories[0].Offset,
                     static_cast<int64_t>(info.Directories[0].Entries.size()));
    if (info.Directories.size() >= 2)
        addDirectory(info.Directories[1].Offset,
                     static_cast<int64_t>(info.Directories[1].Entries.size()));
    uint32_t offset;
    if (TryGetPointer(Section(scMain), kExifPointerTagID, offset))
        addDirectory(offset, Section(scExif).Count());
    if (TryGetPointer(Section(scMain), kGPSPointerTagID, offset))
        addDirectory(offset, Section(scGps).Count());
    if (TryGetPointer(Section(scExif), kInteropPointerTagID, offset))
        addDirectory(offset, Section(scInterop).Count());
    uint32_t thumbnail;
    // With a null stream this checks just the offset tag and does not look for a JPEG there.
    if (FindThumbnail(nullptr, thumbnail)) {
        const int64_t length =
            Section(scThumbnail).GetLongValue(kThumbnailLengthTagID, 0).AsInt64();
        if (length > 0) own.push_back({tiffBase + thumbnail, tiffBase + thumbnail + length});
    }
    return own;
}

// Saves the bytes that a maker note's own directories reach past the tag's count, so that the
// writer can put them back with the note. A note whose format proves invalid leaves no record at
// all.
void TCustomExifData::KeepMakerNoteTail(const TExifTag& makerNote, TStream& block,
                                        const TTiffInfo& info, std::span<const TByteRange> own) {
    const int64_t tiffBase = info.Base;
    // A parse of its own, into a scratch section: the container's stays
    // unparsed until first used.
    TExifSection scratch(nullptr, scMakerNote);
    int64_t extent = makerNote.DataSize();
    std::vector<int64_t> absent;
    try {
        const std::unique_ptr<TExifMakerNote> note =
            makerNoteType_->Create(scratch, Section(scExif), endianness_, makerNoteValueBudget_);
        extent = note->Extent(makerNote, Section(scExif), block, tiffBase, own, absent);
    } catch (const EInvalidMakerNoteFormat&) {
        return;
    }
    // Offset, count and absent directories are recorded even when there is no tail. For a count of
    // 100 and an extent of 160, the 60 bytes that start 100 bytes after the note's offset are
    // saved; the first 100 are already the tag's data.
    const int64_t count = makerNote.DataSize();
    makerNoteTail_.Offset = makerNote.FileDataOffset();
    makerNoteTail_.Count = count;
    makerNoteTail_.AbsentDirectories = std::move(absent);
    if (extent <= count) return;
    makerNoteTail_.Bytes.resize(static_cast<size_t>(extent - count));
    block.SetPosition(tiffBase + makerNote.FileDataOffset() + count);
    block.ReadBuffer(makerNoteTail_.Bytes.data(), extent - count);
}

// Copies the directory tree behind each private pointer tag, keeping source offsets so it can be
// written back in place. A tree that cannot be walked or lies out of bounds is skipped, and its
// tag stays in the section.
void TCustomExifData::KeepPrivateDirectories(TStream& block, const TTiffInfo& info,
                                             std::span<const TByteRange> own) {
    const int64_t blockSize = block.Size() - info.Base;
    for (const auto& [kind, id] : kPrivateDirectoryTags) {
        uint32_t pointer;
        if (!TryGetPointer(Section(kind), id, pointer)) continue;
        TKeptDirectory kept{kind, id, pointer, {}, {}};
        std::vector<TByteRange> ranges;
        if (!WalkDirectoryTree(info, pointer, 0, {}, own, ranges)) continue;
        // Sorting by start lets one pass join ranges that overlap or touch: 100-150, 150-180 and
        // 200-220 become 100-180 and 200-220. Without it, shared bytes would be copied twice. It
        // also makes the first start and last end the bounds tested below.
        std::sort(ranges.begin(), ranges.end(),
                  [](const TByteRange& a, const TByteRange& b) { return a.Start < b.Start; });
        for (const TByteRange& range : ranges) {
            if (!kept.Ranges.empty() && range.Start <= kept.Ranges.back().End)
                kept.Ranges.back().End = std::max(kept.Ranges.back().End, range.End);
            else
                kept.Ranges.push_back(range);
        }
        // Nothing inside the TIFF header or outside the block (the walk read
        // only bytes of the stream, but the header is no directory's).
        if (kept.Ranges.front().Start < 8 || kept.Ranges.back().End > blockSize) continue;
        // The ranges' bytes are stored back to back in one buffer, so a range's place in it is the
        // sum of the lengths before it. Ranges and Bytes must therefore keep the same order.
        for (const TByteRange& range : kept.Ranges) {
            const size_t at = kept.Bytes.size();
            kept.Bytes.resize(at + static_cast<size_t>(range.End - range.Start));
            block.SetPosition(info.Base + range.Start);
            block.ReadBuffer(kept.Bytes.data() + at, range.End - range.Start);
        }
        keptDirectories_.push_back(std::move(kept));
    }
}

// Expects a cleared container: kept directories are appended, and an old note tail is not reset
// here. Both loading paths call Clear first.
void TCustomExifData::DoLoadFromStream(TStream& stream) {
    if (!HasExifHeader(stream, true)) throw EInvalidExifData();
    TLoadUpdate load(*this);
    // One budget of value bytes for every directory of the block, the
    // maker note's included, however the entries overlap.
    sourceTiffSize_ = std::max<int64_t>(0, stream.Size() - stream.Position());
    int64_t budget = kValueBudgetPerBlockByte * sourceTiffSize_;
    // Stays 0 while the directories load and is given whatever they leave of the budget
    // afterwards, so a load that fails midway leaves the maker note no allowance.
    makerNoteValueBudget_ = 0;
    const TTiffInfo info = ReadTiffHeader(stream, &budget);
    offsetBase_ = info.Base;
    endianness_ = info.ByteOrder;
    const auto& dirs = info.Directories;
    if (!dirs.empty()) {
        LoadFromDirectory(Section(scMain), info, dirs[0]);
        // Seeded with the offsets of the main and thumbnail directories, so a pointer tag naming
        // either of them is refused by LoadSubDirectory.
        std::vector<int64_t> visited{dirs[0].Offset};
        if (dirs.size() >= 2) visited.push_back(dirs[1].Offset);
        LoadSubDirectory(scExif, kExifPointerTagID, scMain, info, visited);
        LoadSubDirectory(scGps, kGPSPointerTagID, scMain, info, visited);
        // Comes after the Exif directory because the interoperability pointer is read from that
        // section.
        LoadSubDirectory(scInterop, kInteropPointerTagID, scExif, info, visited);
        if (dirs.size() >= 2) LoadFromDirectory(Section(scThumbnail), info, dirs[1]);
    }
    makerNoteValueBudget_ = budget;
    const TExifTag* makerNote = Section(scExif).Find(kMakerNoteTagID);
    const bool privateDirectory =
        std::any_of(std::begin(kPrivateDirectoryTags), std::end(kPrivateDirectoryTags),
                    [&](const auto& tag) { return Section(tag.first).Find(tag.second); });
    if (makerNote || privateDirectory) {
        // Computed after the sections are loaded and shared by both steps below, which need to
        // know the ranges that belong to the block itself.
        const std::vector<TByteRange> own = BlockStructures(info);
        if (makerNote) {
            makerNoteType_ = ClassifyMakerNote(*makerNote);
            KeepMakerNoteTail(*makerNote, stream, info, own);
        }
        if (privateDirectory) KeepPrivateDirectories(stream, info, own);
    }
}

// Takes the first APP1 segment with an Exif header and the first XMP one, which is held unparsed
// for XMPPacket.
void TCustomExifData::ReadFromJpegStream(TStream& stream) {
    // What was remembered of an earlier read is dropped before anything can throw, so a failed
    // read does not leave the old stream and layout in place.
    readStream_ = nullptr;
    readLayout_ = {};
    frameHeight_ = -1;
    TLoadUpdate load(*this);
    Clear(true);
    const int64_t start = stream.Position();
    TJpegHeadLayout layout;
    bool exifTaken = false;
    for (const IFoundJPEGSegmentPtr& segment : ParseJPEGHeader(stream, TJpegHeadLayout::Wanted())) {
        if (!layout.Done) layout.Take(segment);
        if (segment->Marker() != jmApp1) continue;
        TMemoryStream& payload = segment->Data();
        payload.SetPosition(0);
        if (!exifTaken && HasExifHeader(payload)) {
            exifTaken = true;
            DoLoadFromStream(payload);
            continue;
        }
        if (!pendingXMPSegment_ && IsXMPSegmentPayload(payload)) pendingXMPSegment_ = segment;
    }
    if (layout.Frame) frameHeight_ = SOFImageHeight(layout.Frame->Data());
    // The layout is remembered for memory streams alone, together with the stream's start and size
    // at the time of reading. The stream is held by plain pointer, not owned.
    if (stream.AsMemoryStream()) {
        readLayout_ = std::move(layout);
        readStream_ = &stream;
        readStart_ = start;
        readSize_ = stream.Size();
    }
}

// With a stream, the tag must also lead to a JPEG start marker (FF D8) with at least 20 bytes
// readable from there. The offset counts from offsetBase_, so a block must have been loaded, and
// the stream's position is restored either way.
bool TCustomExifData::FindThumbnail(TStream* stream, uint32_t& offset) {
    const TExifTag* tag = Section(scThumbnail).Find(kThumbnailOffsetTagID);
    if (!tag || tag->ElementCount() != 1) return false;
    if (tag->DataType() != dtLong && tag->DataType() != dtSLong && tag->DataType() != dtIfd)
        return false;
    std::memcpy(&offset, tag->Data(), 4);
    if (!stream) return true;
    const int64_t saved = stream->Position();
    uint8_t head[20];
    stream->SetPosition(offsetBase_ + offset);
    const bool found =
        stream->Read(head, sizeof head) == sizeof head && head[0] == 0xFF && head[1] == jmSOI;
    stream->SetPosition(saved);
    return found;
}

// ---------------------------------------------------------------- TExifData

TExifSectionClass TExifData::GetSectionClass() {
    return &MakeSection<TExtendableExifSection>;
}

TExifData::~TExifData() {
    // Called here and again by the base destructor, so BeginDestroy has to tolerate a second call.
    BeginDestroy();
    thumbnail_.reset();
}

void TExifData::Clear(bool xmpToo) {
    thumbnail_.reset();
    TCustomExifData::Clear(xmpToo);
}

bool TExifData::IsEmpty() {
    return TCustomExifData::IsEmpty() && (!thumbnail_ || thumbnail_->Empty());
}

void TExifData::LoadFromStream(TStream& stream) {
    // One bracket around clearing and loading: a load reports nothing.
    TLoadUpdate load(*this);
    // Keeps the XMP packet, since a bare Exif block carries none to replace it; ReadFromJpegStream
    // clears it too.
    Clear(false);
    DoLoadFromStream(stream);
}

void TExifData::ReadFromJpegFile(const std::string& fileName) {
    TFileStream file(fileName, fmOpenRead);
    ReadFromJpegStream(file);
}

// The thumbnail can be looked for after the base load, which sets the offset base and fills the
// thumbnail directory's tags. Where none is found, the container is still loaded and simply has no
// image.
void TExifData::DoLoadFromStream(TStream& stream) {
    TCustomExifData::DoLoadFromStream(stream);
    SetModified(false);
    uint32_t offset;
    if (!FindThumbnail(&stream, offset)) return;
    stream.SetPosition(OffsetBase() + offset);
    // The length comes from scanning the JPEG data itself, not from the thumbnail length tag.
    const int64_t size = GetJPEGDataSize(stream);
    Thumbnail().LoadFromStream(stream, size);
    // Its bytes end where the marker was found: not looked for again on write.
    thumbnailDataSize_ = size;
    SetModified(false);
}

} // namespace lumbrel

/*
 * Keeps tags in a section as a list sorted by ID, each tag holding a typed array of values as raw
 * bytes. An edit to a tag asks its section first, which may throw, then alters the tag, then
 * reports back so the section can reorder itself and tell its owner. Tags read from a file are
 * built in the section's arena, while tags added later come from the heap, and the two are freed
 * differently. A loader calls ReserveTags if it can estimate sizes, LoadTag for each entry, then
 * SortTags, which must come before lookups because they search by halves.
 */
#include "exiftags.h"

#include "platform/exceptions.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>

namespace lumbrel {

namespace {

// Integer types whose values survive a change of element size.
constexpr bool CarriesValues(TTagDataType t) {
    return t == dtByte || t == dtShort || t == dtLong || t == dtSByte || t == dtSShort;
}

// Copies through memcpy because values in the arena are packed with no alignment, so p may be an
// odd address.
uint32_t ReadElement(const uint8_t* p, int size) {
    switch (size) {
    case 1:
        return p[0];
    case 2: {
        uint16_t v;
        std::memcpy(&v, p, 2);
        return v;
    }
    default: {
        uint32_t v;
        std::memcpy(&v, p, 4);
        return v;
    }
    }
}

// Keeps the low bits when the target is narrower: 70000 written as two bytes becomes 4464.
void WriteElement(uint8_t* p, int size, uint32_t value) {
    if (size == 1) {
        p[0] = static_cast<uint8_t>(value);
    } else if (size == 2) {
        const auto v = static_cast<uint16_t>(value);
        std::memcpy(p, &v, 2);
    } else {
        std::memcpy(p, &value, 4);
    }
}

// Sizes are computed in 64 bits; one that is negative or does not fit size_t throws here, before
// memory is asked for.
size_t CheckedSize(int64_t size) {
    if (size < 0 || static_cast<uint64_t>(size) > SIZE_MAX) throw ERangeError();
    return static_cast<size_t>(size);
}

} // namespace

// --- TTagArena ---

namespace {
// Blocks freed on a thread, kept for the next picture's tags read there: a
// batch reads thousands of sections, each needing a block or two.
constexpr size_t kKeptBlocks = 16;
// 64 << 10 is 65536 bytes, so 16 kept blocks hold at most 1 MiB per thread. Larger blocks go back
// to the heap.
constexpr size_t kMaxKeptBlock = 64 << 10;
struct TKeptBlock {
    std::unique_ptr<std::byte[]> Bytes;
    size_t Size;
};
// Being per thread, the list needs no lock. A block joins the list of the thread that resets the
// arena, whichever thread allocated it.
thread_local std::vector<TKeptBlock> tKeptBlocks;
} // namespace

// Returns uninitialised bytes. The block may be larger than asked for, as kept ones are reused
// whole.
std::byte* TTagArena::NewBlock(size_t size) {
    // Room for the block's place and the blocks to keep is made here, where
    // failing may throw.
    if (firstUsed_ == first_.size() && more_.size() == more_.capacity())
        more_.reserve(std::max<size_t>(4, 2 * more_.capacity()));
    if (tKeptBlocks.capacity() == 0) tKeptBlocks.reserve(kKeptBlocks);
    // The smallest kept block that is large enough, else a new one.
    auto best = tKeptBlocks.end();
    for (auto it = tKeptBlocks.begin(); it != tKeptBlocks.end(); ++it)
        if (it->Size >= size && (best == tKeptBlocks.end() || it->Size < best->Size)) best = it;
    TBlock block;
    // The last kept block fills the gap left by the one taken, so nothing is shifted; the order of
    // the list carries no meaning.
    if (best != tKeptBlocks.end()) {
        block = {std::move(best->Bytes), best->Size};
        *best = std::move(tKeptBlocks.back());
        tKeptBlocks.pop_back();
    } else {
        block = {std::unique_ptr<std::byte[]>(new std::byte[size]), size};
    }
    // The fixed slots fill first, then the vector. The reserve above means emplace_back cannot
    // throw and lose the block just obtained.
    TBlock& placed = firstUsed_ < first_.size() ? first_[firstUsed_++] : more_.emplace_back();
    placed = std::move(block);
    return placed.Bytes.get();
}

// Hands out memory by moving free_ forward; single pieces are not given back, the whole arena is
// emptied by Reset.
void* TTagArena::Allocate(size_t size, size_t align) {
    // Bytes needed to reach the next multiple of align, which must be a power of two. With free_
    // at 0x1003 and align 8 the pad is 5, giving 0x1008.
    const size_t pad = (0 - reinterpret_cast<uintptr_t>(free_)) & (align - 1);
    // Comparing size with left_ first keeps left_ - size from wrapping below zero.
    if (!free_ || size > left_ || pad > left_ - size) {
        // A large value gets a block of its own, so the current one stays.
        if (size > kBlock / 4) return NewBlock(size);
        // What is left of the old block stays unused until Reset. The second call succeeds, as
        // size is at most a quarter of the new block.
        Reserve(kBlock);
        return Allocate(size, align);
    }
    std::byte* at = free_ + pad;
    free_ = at + size;
    left_ -= pad + size;
    return at;
}

// Makes sure one run of at least this many bytes is at hand, without handing any out.
void TTagArena::Reserve(size_t bytes) {
    if (free_ && bytes <= left_) return;
    bytes = std::max(bytes, kBlock);
    free_ = NewBlock(bytes);
    left_ = bytes;
}

// Every pointer from Allocate is dead after this, so objects placed here must already be
// destroyed.
void TTagArena::Reset() noexcept {
    const auto keep = [](TBlock& block) {
        // Testing against the capacity reserved in NewBlock keeps push_back from allocating, which
        // a noexcept function could not survive. On a thread that has reserved nothing, the block
        // is freed instead.
        if (block.Size <= kMaxKeptBlock && tKeptBlocks.size() < tKeptBlocks.capacity())
            tKeptBlocks.push_back({std::move(block.Bytes), block.Size});
        block = {};
    };
    for (size_t i = 0; i < firstUsed_; ++i)
        keep(first_[i]);
    for (TBlock& block : more_)
        keep(block);
    firstUsed_ = 0;
    more_.clear();
    free_ = nullptr;
    left_ = 0;
}

// --- TTagBytes ---

void TTagBytes::resize(size_t n) {
    if (n > capacity_) {
        auto grown = std::make_unique_for_overwrite<uint8_t[]>(n);
        if (size_ > 0) std::memcpy(grown.get(), data(), size_);
        heap_ = std::move(grown);
        capacity_ = n;
    }
    if (n > size_) std::memset(data() + size_, 0, n - size_);
    size_ = n;
}

// Sets up the value of a new tag: old content is not kept, all n bytes become zero. Short values
// stay inline and use no arena memory. A later resize beyond this capacity moves to the heap.
void TTagBytes::resizeIn(TTagArena& arena, size_t n) {
    if (n > kInline) {
        shared_ = static_cast<uint8_t*>(arena.Allocate(n, 1));
        capacity_ = n;
    }
    std::memset(data(), 0, n);
    size_ = n;
}

// --- TExifTag ---

TExifTag::TExifTag(TExifSection* section, uint16_t id, TTagDataType type, int32_t count)
    : section_(section), id_(id), dataType_(type), elementCount_(count < 0 ? 0 : count) {
    data_.resize(CheckedSize(TagDataSize(dataType_, elementCount_)));
    // Remembered because CheckTagChange lets a section of fixed layout grow a value back to this
    // size but not past it.
    initialDataSize_ = DataSize();
}

TExifTag::TExifTag(TExifSection* section, uint16_t id, TTagDataType type, int32_t count,
                   TTagArena& arena)
    : section_(section), id_(id), dataType_(type), elementCount_(count < 0 ? 0 : count),
      inArena_(true) {
    data_.resizeIn(arena, CheckedSize(TagDataSize(dataType_, elementCount_)));
    initialDataSize_ = DataSize();
}

TExifTag::~TExifTag() { // NOLINT(bugprone-exception-escape): no OnChange handler throws
    // Section code that frees a tag clears section_ first, so this call happens only when a tag is
    // destroyed from outside.
    if (section_) section_->TagDestroying(*this);
}

// With bytes, replaces the value; they must cover the new type and count. With null, keeps what it
// can of the present value, and an unchanged type and count then reports nothing.
void TExifTag::UpdateData(TTagDataType newType, int32_t newCount, const void* bytes) {
    if (newCount < 0) newCount = 0;
    if (!bytes && newType == dataType_ && newCount == elementCount_) return;
    const int64_t oldSize = DataSize();
    const int64_t newSize = TagDataSize(newType, newCount);
    // Must precede any alteration: if it throws, the type, count and value are as before.
    if (section_) section_->CheckTagChange(*this, id_, newType, newCount);

    const int oldElem = TagDataTypeSize(dataType_);
    const int newElem = TagDataTypeSize(newType);
    std::vector<uint32_t> saved;
    // Elements are read out before the resize, since a new width moves each one. Two shorts 1 and
    // 258 turned into longs go from 4 to 8 bytes, and both numbers are written back at the new
    // width.
    if (!bytes && oldSize != newSize && CarriesValues(dataType_) && CarriesValues(newType) &&
        elementCount_ != 0 && newCount != 0) {
        const int32_t n = std::min(elementCount_, newCount);
        saved.reserve(static_cast<size_t>(n));
        for (int32_t i = 0; i < n; ++i)
            saved.push_back(ReadElement(
                data_.data() + static_cast<size_t>(i) * static_cast<size_t>(oldElem), oldElem));
    }
    data_.resize(CheckedSize(newSize));
    if (bytes) {
        if (newSize > 0) std::memcpy(data_.data(), bytes, static_cast<size_t>(newSize));
    } else if (oldElem != newElem) {
        // Bytes laid out for the old width mean nothing at the new one, so they are cleared. If no
        // elements were saved, the value ends as zeros.
        std::fill_n(data_.data(), static_cast<size_t>(std::min(oldSize, newSize)), uint8_t{0});
        for (size_t i = 0; i < saved.size(); ++i)
            WriteElement(data_.data() + i * static_cast<size_t>(newElem), newElem, saved[i]);
    }
    dataType_ = newType;
    elementCount_ = newCount;
    Changed(oldSize != newSize ? tcSize : tcData);
}

// Reads as many bytes as the value now holds, so the caller must supply at least that many.
void TExifTag::SetRawData(const void* bytes) {
    if (section_) section_->CheckTagChange(*this, id_, dataType_, elementCount_);
    if (!data_.empty()) std::memcpy(data_.data(), bytes, data_.size());
    Changed(tcData);
}

void TExifTag::SetDataType(TTagDataType type) {
    if (type != dataType_) UpdateData(type, elementCount_, nullptr);
}

void TExifTag::SetElementCount(int32_t count) {
    if (count < 0) count = 0;
    if (count != elementCount_) UpdateData(dataType_, count, nullptr);
}

void TExifTag::ChangeID(uint16_t newID) {
    if (newID == id_) return;
    // Tested while the tag still has its old ID, which the check compares with the new one.
    if (section_) section_->CheckTagChange(*this, newID, dataType_, elementCount_);
    id_ = newID;
    Changed(tcNumber);
}

// A null source empties the tag but keeps its ID and type.
void TExifTag::Assign(const TExifTag* source) {
    if (!source) {
        SetElementCount(0);
        return;
    }
    // UpdateData would otherwise run memcpy from a buffer onto itself, which is undefined.
    if (source == this) return;
    // Within one section the ID stays, because taking the source's would collide with the source
    // itself.
    if (!section_ || source->section_ != section_) ChangeID(source->id_);
    UpdateData(source->dataType_, source->elementCount_, source->data_.data());
}

bool TExifTag::IsPadding() const {
    // The count test also guarantees that the two bytes read next exist.
    return id_ == kPaddingTagID && dataType_ == dtUndefined && elementCount_ > 1 &&
           data_[0] == 0x1C && data_[1] == 0xEA;
}

bool TExifTag::HoldsWideString() const {
    // The type says only bytes, so the ID range and section decide whether they are text.
    return dataType_ == dtByte && section_ && section_->Kind() == scMain && id_ >= kXPTitleTagID &&
           id_ <= kXPSubjectTagID;
}

void TExifTag::Changed(TTagChangeKind kind) {
    // The cached text depends on the value, not on the ID, so renumbering keeps it.
    if (kind == tcData || kind == tcSize) asString_.clear();
    if (section_) section_->TagChanged(*this, kind);
}

// --- TExifSection ---

TExifSection::TExifSection(TExifSectionOwner* owner, TSectionKind kind)
    : owner_(owner), kind_(kind) {}

TExifSection::~TExifSection() { // NOLINT(bugprone-exception-escape): tags detached, none reports
    for (TExifTag* tag : tags_) {
        // Without this the tag's destructor would call back and erase from the list being walked.
        tag->section_ = nullptr;
        FreeTag(tag);
    }
}

// The tag must be detached already, or its destructor would re-enter the section.
void TExifSection::FreeTag(TExifTag* tag) {
    if (!tag->inArena_) {
        delete tag;
        return;
    }
    // The arena owns the memory, so only the destructor runs. The blocks are given up when the
    // last arena tag goes, since the others still live in them.
    tag->~TExifTag();
    if (--tagsInArena_ == 0) arena_.Reset();
}

// Gives the first tag with the ID, or on a miss the place where it would go. For IDs 10, 20, 20,
// 30, asking for 20 gives 1 and true, asking for 25 gives 3 and false.
bool TExifSection::FindIndex(uint16_t id, int& index) const {
    const auto it = std::lower_bound(tags_.begin(), tags_.end(), id,
                                     [](const TExifTag* t, uint16_t v) { return t->ID() < v; });
    index = static_cast<int>(it - tags_.begin());
    return it != tags_.end() && (*it)->ID() == id;
}

bool TExifSection::Find(uint16_t id, TExifTag*& tag) const {
    int index;
    tag = FindIndex(id, index) ? tags_[static_cast<size_t>(index)] : nullptr;
    return tag != nullptr;
}

TExifTag* TExifSection::Find(uint16_t id) const {
    TExifTag* tag;
    Find(id, tag);
    return tag;
}

bool TExifSection::TagExists(uint16_t id, TTagDataTypes types, int32_t minCount) const {
    const TExifTag* tag = Find(id);
    return tag && types.Contains(tag->DataType()) && tag->ElementCount() >= minCount;
}

TExifTag* TExifSection::AddTag(uint16_t id, TTagDataType type, int32_t count) {
    CheckExtendable();
    int index;
    if (FindIndex(id, index)) throw ETagAlreadyExists(id);
    auto tag = std::make_unique<TExifTag>(this, id, type, count);
    // Insert before the first tag with a larger ID.
    while (index < Count() && tags_[static_cast<size_t>(index)]->ID() <= id)
        ++index;
    // The pointer is released only after the insert, so if that throws, the tag is destroyed and
    // TagDestroying finds it unlisted.
    tags_.insert(tags_.begin() + index, tag.get());
    TExifTag* result = tag.release();
    Changed();
    return result;
}

TExifTag* TExifSection::AddOrUpdate(uint16_t id, TTagDataType type, int32_t count,
                                    const void* bytes) {
    TExifTag* tag = Find(id);
    if (!tag) tag = AddTag(id, type, count);
    tag->UpdateData(type, count, bytes);
    return tag;
}

bool TExifSection::Remove(uint16_t id) {
    int index;
    if (!FindIndex(id, index)) return false;
    // A damaged file may hold the ID more than once; a removed value must not
    // show through from a duplicate.
    do
        Delete(index, true);
    while (index < Count() && tags_[static_cast<size_t>(index)]->ID() == id);
    return true;
}

void TExifSection::Remove(const std::vector<uint16_t>& ids) {
    TOwnerUpdate update(owner_);
    // Runs backwards so an erase does not shift tags still to be visited.
    for (int i = Count() - 1; i >= 0; --i) {
        // Delete notifies the owner, and the list may be shorter than expected afterwards.
        if (i >= Count()) continue;
        if (std::find(ids.begin(), ids.end(), tags_[static_cast<size_t>(i)]->ID()) != ids.end())
            Delete(i, true);
    }
}

void TExifSection::Remove(std::initializer_list<uint16_t> ids) {
    Remove(std::vector<uint16_t>(ids));
}

TExifTag* TExifSection::operator[](int index) const {
    if (index < 0 || index >= Count())
        throw ERangeError(TErrorKind::ListIndexOutOfBounds, {std::to_string(index)});
    return tags_[static_cast<size_t>(index)];
}

// Takes the tag out without reporting; a bad index throws before anything changes. The caller must
// then free or keep the tag.
TExifTag* TExifSection::Detach(int index) {
    TExifTag* tag = (*this)[index];
    tags_.erase(tags_.begin() + index);
    tag->section_ = nullptr;
    return tag;
}

// Returns null when the tag is freed, otherwise the detached tag, which now belongs to the caller.
TExifTag* TExifSection::Delete(int index, bool freeTag) {
    TExifTag* tag = Detach(index);
    if (tag->ID() == kMakerNoteTagID && kind_ == scExif && owner_) owner_->ResetMakerNote();
    if (freeTag) {
        FreeTag(tag);
        tag = nullptr;
    }
    Changed();
    return tag;
}

void TExifSection::Delete(TExifTag* tag) {
    // Searches by pointer, not ID, because duplicates may exist; a tag that is not listed is
    // ignored.
    const auto it = std::find(tags_.begin(), tags_.end(), tag);
    if (it != tags_.end()) Delete(static_cast<int>(it - tags_.begin()), true);
}

void TExifSection::Clear() {
    loadErrors_ = {};
    TOwnerUpdate update(owner_);
    for (int i = Count() - 1; i >= 0; --i)
        Delete(i, true);
}

void TExifSection::Changed() {
    if (owner_ && kind_ != scNone) owner_->Changed(this);
}

void TExifSection::Assign(const TExifSection* source) {
    if (source == this) return;
    TOwnerUpdate update(owner_);
    Clear();
    if (!source) return;
    // Unreadable tags have no value to copy. Where the source repeats an ID, the later value
    // overwrites the earlier, leaving one tag.
    for (const TExifTag* tag : source->tags_)
        if (!tag->Unreadable())
            AddOrUpdate(tag->ID(), tag->DataType(), tag->ElementCount(), tag->Data());
}

bool TExifSection::EnforceASCII() const {
    return owner_ && owner_->EnforceASCII();
}

// The run-time class decides: sections not derived from TExtendableExifSection refuse new tags,
// new IDs and values outgrowing their space.
void TExifSection::CheckExtendable() const {
    if (!dynamic_cast<const TExtendableExifSection*>(this)) throw EIllegalEditOfExifData();
}

void TExifSection::CheckTagChange(const TExifTag& tag, uint16_t newID, TTagDataType newType,
                                  int32_t newCount) {
    if (newID != tag.ID()) {
        CheckExtendable();
        const TExifTag* other = Find(newID);
        if (other && other != &tag) throw ETagAlreadyExists(newID);
    }
    const int64_t newSize = TagDataSize(newType, newCount);
    // A value of up to 4 bytes fits inside its directory entry; a larger one needs space
    // elsewhere. In a fixed section a value that began at 8 bytes may shrink and return to 8, but
    // 12 throws.
    if (newSize > 4 && newSize > tag.InitialDataSize()) CheckExtendable();
    if (kind_ == scExif && tag.ID() == kMakerNoteTagID && owner_) owner_->ResetMakerNote();
}

void TExifSection::TagChanged(TExifTag& tag, TTagChangeKind kind) {
    // The tag already bears its new ID, so its old place may break the order. With 10, 20, 30,
    // changing 10 to 25 gives 20, 25, 30.
    if (kind == tcNumber) {
        const auto it = std::find(tags_.begin(), tags_.end(), &tag);
        if (it != tags_.end()) {
            tags_.erase(it);
            const auto pos = std::find_if(tags_.begin(), tags_.end(),
                                          [&](const TExifTag* t) { return t->ID() > tag.ID(); });
            tags_.insert(pos, &tag);
        }
    }
    Changed();
}

void TExifSection::TagDestroying(TExifTag& tag) {
    const auto it = std::find(tags_.begin(), tags_.end(), &tag);
    if (it == tags_.end()) {
        // Made for this section but never added.
        tag.section_ = nullptr;
        return;
    }
    // Passes false because the destructor is already running, and freeing here would destroy the
    // tag twice.
    Delete(static_cast<int>(it - tags_.begin()), false);
}

// Removes the first padding tag at most, and tells whether there was one.
bool TExifSection::RemovePaddingTag() {
    for (int i = 0; i < Count(); ++i) {
        if (tags_[static_cast<size_t>(i)]->IsPadding()) {
            Delete(i, true);
            return true;
        }
    }
    return false;
}

void TExifSection::ReserveTags(size_t count, size_t valueBytes) {
    tags_.reserve(tags_.size() + count);
    // One block for the lot: each tag, its value and the alignment between.
    const size_t perTag = sizeof(TExifTag) + alignof(TExifTag);
    // Dividing first avoids overflow in the product. If the total would not fit, the reservation
    // is skipped and LoadTag takes blocks as it needs them.
    if (count <= (SIZE_MAX - valueBytes) / perTag) arena_.Reserve(count * perTag + valueBytes);
}

// Appends as read, with no check for duplicates or order and no report to the owner, so loading
// does not count as an edit.
TExifTag* TExifSection::LoadTag(uint16_t id, TTagDataType type, int32_t count,
                                int64_t fileDataOffset) {
    // Room first: once the tag exists nothing may fail.
    if (tags_.size() == tags_.capacity()) tags_.reserve(std::max<size_t>(16, tags_.size() * 2));
    void* at = arena_.Allocate(sizeof(TExifTag), alignof(TExifTag));
    auto* tag = new (at) TExifTag(this, id, type, count, arena_);
    // Counted only once construction has succeeded, so FreeTag's countdown matches the tags that
    // exist.
    ++tagsInArena_;
    tag->fileDataOffset_ = fileDataOffset;
    tags_.push_back(tag);
    return tag;
}

// Keeps an entry with an empty value, so the ID is still found while Assign can pass over it.
TExifTag* TExifSection::LoadUnreadableTag(uint16_t id, int64_t fileDataOffset) {
    TExifTag* tag = LoadTag(id, dtUndefined, 0, fileDataOffset);
    tag->unreadable_ = true;
    return tag;
}

void TExifSection::SortTags() {
    // Directories are written in order: sorting is then a check.
    const auto byID = [](const TExifTag* a, const TExifTag* b) { return a->ID() < b->ID(); };
    if (std::is_sorted(tags_.begin(), tags_.end(), byID)) return;
    // A stable sort leaves tags with equal IDs in the order read, so Find returns the one that
    // came first in the file.
    std::stable_sort(tags_.begin(), tags_.end(),
                     [](const TExifTag* a, const TExifTag* b) { return a->ID() < b->ID(); });
}

} // namespace lumbrel

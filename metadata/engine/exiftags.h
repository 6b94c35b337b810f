// EXIF tags and the sections (directories) that hold them, with the protocol
// by which they report changes to the container that owns them.
#pragma once

#include "platform/datetime.h"
#include "tagids.h"
#include "tagtypes.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

namespace lumbrel {

class TExifSection;

// What a section needs of its container.
class TExifSectionOwner {
public:
    virtual ~TExifSectionOwner() = default;
    // Bracket a group of changes so that they are reported once.
    virtual void BeginUpdate() = 0;
    virtual void EndUpdate() = 0;
    // A section of a kind other than scNone changed (nullptr: the container
    // itself).
    virtual void Changed(TExifSection* section) = 0;
    // The maker note tag of the Exif sub-directory is being removed or
    // changed: the parsed maker note must be forgotten.
    virtual void ResetMakerNote() = 0;
    virtual bool EnforceASCII() const = 0;
    virtual bool AlwaysWritePreciseTimes() const = 0;
    // The container's section of that kind (nullptr when it has none).
    virtual TExifSection* Sections(TSectionKind kind) = 0;
};

// BeginUpdate/EndUpdate of an owner (if any) for the lifetime of the object:
// a section's container, a value's owner, the container itself.
template <typename TOwner> class TOwnerUpdate {
public:
    explicit TOwnerUpdate(TOwner* owner) : owner_(owner) {
        if (owner_) owner_->BeginUpdate();
    }
    ~TOwnerUpdate() {
        if (owner_) owner_->EndUpdate();
    }
    TOwnerUpdate(const TOwnerUpdate&) = delete;
    TOwnerUpdate& operator=(const TOwnerUpdate&) = delete;

private:
    TOwner* owner_;
};

// Bytes of count elements of a type, in 64 bits (count x size cannot
// overflow); 0 for a negative count or an invalid type.
constexpr int64_t TagDataSize(TTagDataType type, int64_t count) {
    return count > 0 ? count * TagDataTypeSize(type) : 0;
}

// Memory a section hands out to the tags it reads and to their values: a
// picture has a hundred tags or more and the batch reads thousands, so they
// share a few blocks rather than take one or two allocations each. What it
// hands out lives until the section is cleared or destroyed.
class TTagArena {
public:
    TTagArena() = default;
    ~TTagArena() { Reset(); }
    TTagArena(const TTagArena&) = delete;
    TTagArena& operator=(const TTagArena&) = delete;

    // size bytes aligned to align (a power of two no larger than a max_align_t).
    void* Allocate(size_t size, size_t align);
    // Room for bytes more in one block (at least a block's worth).
    void Reserve(size_t bytes);
    void Reset() noexcept;

private:
    static constexpr size_t kBlock = 4096;
    struct TBlock {
        std::unique_ptr<std::byte[]> Bytes;
        size_t Size = 0;
    };
    std::byte* NewBlock(size_t size);
    // A section's tags and values nearly always fit one or two blocks.
    std::array<TBlock, 2> first_;
    std::vector<TBlock> more_;
    size_t firstUsed_ = 0;
    std::byte* free_ = nullptr;
    size_t left_ = 0;
};

// A tag's value bytes. Most values are a number or two, so up to 8 bytes
// are held in place; longer ones read from a file live in their section's
// arena, and only values that grow later take memory of their own.
class TTagBytes {
public:
    TTagBytes() = default;
    TTagBytes(const TTagBytes&) = delete;
    TTagBytes& operator=(const TTagBytes&) = delete;

    const uint8_t* data() const { return heap_ ? heap_.get() : shared_ ? shared_ : inline_; }
    uint8_t* data() { return heap_ ? heap_.get() : shared_ ? shared_ : inline_; }
    size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }
    uint8_t operator[](size_t i) const { return data()[i]; }
    // Bytes kept up to the new size; bytes added are zeros.
    void resize(size_t n);
    // A fresh value of n zeros; longer than the inline bytes, in the arena.
    void resizeIn(TTagArena& arena, size_t n);

private:
    static constexpr size_t kInline = 8;
    size_t size_ = 0;
    size_t capacity_ = kInline;
    uint8_t inline_[kInline] = {};
    uint8_t* shared_ = nullptr;
    std::unique_ptr<uint8_t[]> heap_;
};

// One tag. Numbers in the value are held in the host's byte order.
class TExifTag {
public:
    // A zeroed value of count elements (a negative count becomes 0). The tag
    // is not inserted into the section's list; AddTag does that.
    TExifTag(TExifSection* section, uint16_t id, TTagDataType type, int32_t count);
    // Takes the tag out of its section first (reporting the change). Only a
    // tag made by AddTag may be freed with delete: one read from a file
    // (LoadTag) lives in its section's arena and is freed by the section.
    ~TExifTag(); // NOLINT(bugprone-exception-escape): no OnChange handler throws
    TExifTag(const TExifTag&) = delete;
    TExifTag& operator=(const TExifTag&) = delete;

    uint16_t ID() const { return id_; }
    TTagDataType DataType() const { return dataType_; }
    int32_t ElementCount() const { return elementCount_; }
    const uint8_t* Data() const { return data_.data(); }
    int64_t DataSize() const { return static_cast<int64_t>(data_.size()); }
    // Offset of the value in the block it was loaded from; 0 when made here.
    int64_t FileDataOffset() const { return fileDataOffset_; }
    // DataSize when created or loaded: how far the tag may grow in a section
    // that is not extendable.
    int64_t InitialDataSize() const { return initialDataSize_; }
    TExifSection* Section() const { return section_; }
    // An entry the reader could not read (a type it does not know, or a
    // value outside its block) that still holds nothing: it has no value to
    // carry, and written back it would become an empty tag of another type.
    bool Unreadable() const { return unreadable_ && elementCount_ == 0; }

    // The one change of type, count and bytes (bytes may be null: values are
    // carried over where the types allow).
    void UpdateData(TTagDataType newType, int32_t newCount, const void* bytes);
    // Copies DataSize bytes over the value.
    void SetRawData(const void* bytes);
    void SetDataType(TTagDataType type);
    void SetElementCount(int32_t count);
    void ChangeID(uint16_t newID);
    // nullptr empties the value.
    void Assign(const TExifTag* source);

    // Text form of the value, cached until the bytes change.
    const std::string& AsString() const;
    void SetAsString(const std::string& text);

    bool IsPadding() const;
    bool HoldsWideString() const;

    // Reports a change to the section (empties the text cache for tcData and
    // tcSize).
    void Changed(TTagChangeKind kind);

    // For loaders filling a fresh tag's value in place: no checks, no report.
    uint8_t* MutableData() { return data_.data(); }

private:
    friend class TExifSection;
    // A tag read from a file, in its section's arena.
    TExifTag(TExifSection* section, uint16_t id, TTagDataType type, int32_t count,
             TTagArena& arena);
    std::string ComputeAsString() const;

    TExifSection* section_;
    uint16_t id_;
    TTagDataType dataType_;
    int32_t elementCount_;
    TTagBytes data_;
    int64_t fileDataOffset_ = 0;
    int64_t initialDataSize_ = 0;
    mutable std::string asString_;
    bool inArena_ = false;
    bool unreadable_ = false;
};

// One directory: its tags, sorted by ascending ID. Any edit that would change
// the file's structure raises EIllegalEditOfExifData unless the section is a
// TExtendableExifSection.
class TExifSection {
public:
    TExifSection(TExifSectionOwner* owner, TSectionKind kind);
    // Frees the tags without reporting anything.
    virtual ~TExifSection(); // NOLINT(bugprone-exception-escape): tags detached, none reports
    TExifSection(const TExifSection&) = delete;
    TExifSection& operator=(const TExifSection&) = delete;

    TSectionKind Kind() const { return kind_; }
    TExifSectionOwner* Owner() const { return owner_; }
    int Count() const { return static_cast<int>(tags_.size()); }
    // An index outside 0..Count - 1 raises ERangeError.
    TExifTag* operator[](int index) const;
    TLoadErrors LoadErrors() const { return loadErrors_; }
    void SetLoadErrors(TLoadErrors errors) { loadErrors_ = errors; }

    // Visits the tags in order; removing the current tag in the loop body
    // does not skip the next one.
    class Iterator {
    public:
        Iterator(const TExifSection* s, int index) : section_(s), index_(index) {}
        TExifTag* operator*() {
            last_ = section_->tags_[static_cast<size_t>(index_)];
            return last_;
        }
        Iterator& operator++() {
            if (index_ < section_->Count() && section_->tags_[static_cast<size_t>(index_)] == last_)
                ++index_;
            return *this;
        }
        bool operator!=(std::nullptr_t) const { return index_ < section_->Count(); }

    private:
        const TExifSection* section_;
        int index_;
        TExifTag* last_ = nullptr;
    };
    Iterator begin() const { return Iterator(this, 0); }
    std::nullptr_t end() const { return nullptr; }

    bool Find(uint16_t id, TExifTag*& tag) const;
    TExifTag* Find(uint16_t id) const;
    // True when found; index is the first tag whose ID is not smaller.
    bool FindIndex(uint16_t id, int& index) const;
    bool TagExists(uint16_t id, TTagDataTypes types, int32_t minCount = 1) const;

    TExifTag* AddTag(uint16_t id, TTagDataType type, int32_t count);
    TExifTag* AddOrUpdate(uint16_t id, TTagDataType type, int32_t count, const void* bytes);
    // Frees every tag with that ID (a damaged file may hold it twice).
    bool Remove(uint16_t id);
    void Remove(std::initializer_list<uint16_t> ids);
    void Remove(const std::vector<uint16_t>& ids);
    // Takes the tag out of the list. With freeTag it is freed and nullptr is
    // returned; otherwise the caller owns the returned tag (a tag of AddTag:
    // one read from a file stays the section's).
    TExifTag* Delete(int index, bool freeTag = true);
    // Frees that tag of this section (tags may live in the section's arena,
    // so a tag is never freed with delete).
    void Delete(TExifTag* tag);
    void Clear();
    void Changed();
    void Assign(const TExifSection* source);
    bool EnforceASCII() const;
    void CheckExtendable() const;
    void CheckTagChange(const TExifTag& tag, uint16_t newID, TTagDataType newType,
                        int32_t newCount);
    void TagChanged(TExifTag& tag, TTagChangeKind kind);
    void TagDestroying(TExifTag& tag);
    bool RemovePaddingTag();

    // For loaders: appends a tag as read from a file, without checks or
    // reports; SortTags restores the order afterwards (duplicates kept).
    TExifTag* LoadTag(uint16_t id, TTagDataType type, int32_t count, int64_t fileDataOffset);
    // An entry that could not be read, kept as an empty UNDEFINED tag.
    TExifTag* LoadUnreadableTag(uint16_t id, int64_t fileDataOffset);
    void SortTags();

    // Typed reads: a tag that is absent, of another type or too short fails.
    bool TryGetByteValue(uint16_t id, int index, uint8_t& value) const;
    bool TryGetWordValue(uint16_t id, int index, uint16_t& value) const;
    bool TryGetLongValue(uint16_t id, int index, TOptionalLong& value) const;
    TOptionalLong GetLongValue(uint16_t id, int index) const;
    TExifFraction GetFractionValue(uint16_t id, int index, TExifFraction def = {}) const;
    // ASCII text, ending at its terminator or first NUL.
    bool TryGetStringValue(uint16_t id, std::string& value) const;
    std::string GetStringValue(uint16_t id, const std::string& def = {}) const;
    // UTF-16 text held in a BYTE tag, ending at its first NUL unit.
    bool TryGetWideStringValue(uint16_t id, std::u16string& value) const;
    std::u16string GetWideStringValue(uint16_t id, const std::u16string& def = {}) const;
    // "YYYY:MM:DD HH:MM:SS" plus the milliseconds of the sub-second tag of
    // the owner's Exif section (subSecID 0: none).
    TDateTime GetDateTimeValue(uint16_t id, uint16_t subSecID, TDateTime def = 0) const;

    // Typed writes.
    TExifTag* SetArrayElement(uint16_t id, TTagDataType type, int index, const void* element);
    void SetByteValue(uint16_t id, int index, uint8_t value);
    void SetWordValue(uint16_t id, int index, uint16_t value);
    void SetLongWordValue(uint16_t id, int index, uint32_t value);
    // Empty text removes the tag.
    void SetStringValue(uint16_t id, const std::string& value);
    void SetWideStringValue(uint16_t id, const std::u16string& value);
    // 0/0 removes the element (shortening or removing the tag) when it is the
    // last one, else stores 0/0.
    void SetFractionValue(uint16_t id, int index, TExifFraction value,
                          TTagDataType type = dtRational);
    // 0 removes the tag and its sub-second tag.
    void SetDateTimeValue(uint16_t id, uint16_t subSecID, TDateTime value);

    // For loaders: room for count more tags whose values longer than the
    // inline bytes add up to valueBytes.
    void ReserveTags(size_t count, size_t valueBytes = 0);

private:
    friend class TExifTag;
    TExifTag* Detach(int index);
    // Frees a detached tag, wherever it lives.
    void FreeTag(TExifTag* tag);

    TExifSectionOwner* owner_;
    TSectionKind kind_;
    std::vector<TExifTag*> tags_;
    TLoadErrors loadErrors_;
    TTagArena arena_;
    size_t tagsInArena_ = 0; // alive: the arena is reset when none is
};

// A section that may be added to, renumbered and grown at will.
class TExtendableExifSection : public TExifSection {
public:
    using TExifSection::TExifSection;
};

} // namespace lumbrel

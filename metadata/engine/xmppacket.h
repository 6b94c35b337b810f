// The XMP packet in memory: a packet of schemas (one per namespace), each
// holding properties that may hold sub-properties. All text is UTF-16.
// Names and values compare exactly; namespace URIs without regard to case.
//
// Change tracking: every change to the tree empties RawPacket (the text as
// read), so an untouched packet is written back byte for byte and a changed
// one is written from the tree. Reading and writing the text live in
// xmptext.cpp (see xmptext.h).
#pragma once

#include "platform/datetime.h"
#include "platform/streams.h"

#include <algorithm>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace lumbrel {

class TDOMNode;
class TXMPPacket;
class TXMPSchema;
class TXMPProperty;

enum TXMPSchemaKind : uint8_t {
    skUnknown = 0, // any namespace not in the table below
    skCameraRaw = 1,
    skDublinCore = 2,
    skExif = 3,
    skMicrosoftPhoto = 4,
    skPDF = 5,
    skPhotoshop = 6,
    skTIFF = 7,
    skXMPBasic = 8,
    skXMPBasicJobTicket = 9,
    skXMPDynamicMedia = 10,
    skXMPMediaManagement = 11,
    skXMPPagedText = 12,
    skXMPRights = 13,
};

struct TXMPKnownSchemaInfo {
    TXMPSchemaKind Kind;
    std::u16string_view PreferredPrefix;
    std::u16string_view NamespaceURI;
};

// The known schemas, in kind order (row i is kind i + 1).
inline constexpr TXMPKnownSchemaInfo kXMPKnownSchemas[] = {
    {skCameraRaw, u"crs", u"http://ns.adobe.com/camera-raw-settings/1.0/"},
    {skDublinCore, u"dc", u"http://purl.org/dc/elements/1.1/"},
    {skExif, u"exif", u"http://ns.adobe.com/exif/1.0/"},
    {skMicrosoftPhoto, u"MicrosoftPhoto", u"http://ns.microsoft.com/photo/1.0"},
    {skPDF, u"pdf", u"http://ns.adobe.com/pdf/1.3/"},
    {skPhotoshop, u"photoshop", u"http://ns.adobe.com/photoshop/1.0/"},
    {skTIFF, u"tiff", u"http://ns.adobe.com/tiff/1.0/"},
    {skXMPBasic, u"xmp", u"http://ns.adobe.com/xap/1.0/"},
    {skXMPBasicJobTicket, u"xmpBJ", u"http://ns.adobe.com/xap/1.0/bj/"},
    {skXMPDynamicMedia, u"xmpDM", u"http://ns.adobe.com/xmp/1.0/DynamicMedia/"},
    {skXMPMediaManagement, u"xmpMM", u"http://ns.adobe.com/xap/1.0/mm/"},
    {skXMPPagedText, u"xmpTPg", u"http://ns.adobe.com/xap/1.0/t/pg/"},
    {skXMPRights, u"xmpRights", u"http://ns.adobe.com/xap/1.0/rights/"},
};
inline constexpr int kXMPKnownSchemaCount =
    static_cast<int>(sizeof(kXMPKnownSchemas) / sizeof(kXMPKnownSchemas[0]));

// The table's row for a kind; nullptr for skUnknown and values outside it.
constexpr const TXMPKnownSchemaInfo* FindKnownSchemaInfo(TXMPSchemaKind kind) {
    return kind >= 1 && kind <= kXMPKnownSchemaCount ? &kXMPKnownSchemas[kind - 1] : nullptr;
}

enum TXMPPropertyKind : uint8_t {
    pkSimple = 0,    // one text value
    pkStructure = 1, // named fields
    pkAltLang = 2,   // items named by language
    pkBag = 3,       // unordered unnamed items
    pkSeq = 4,       // ordered unnamed items
};

// The RDF element that holds the items of each kind (none for pkSimple).
inline constexpr std::u16string_view kXMPPropertyContainerElements[] = {
    u"", u"rdf:Description", u"rdf:Alt", u"rdf:Bag", u"rdf:Seq"};

constexpr bool SupportsSubProperties(TXMPPropertyKind kind) {
    return kind >= pkStructure && kind <= pkSeq;
}
constexpr bool HasNamedSubProperties(TXMPPropertyKind kind) {
    return kind == pkStructure || kind == pkAltLang;
}

// Whether a policy-governed write may create, change or delete a property.
// Under every policy an empty value deletes.
enum TXMPUpdatePolicy : uint8_t {
    upAlwaysWrite = 0, // create what is missing, then write
    upUpdateOnly = 1,  // change only what exists
    upRemove = 2,      // every write deletes instead
};

// ------------------------------------------------------------------ lists

// A UTF-16 string list whose items own an object each: Delete frees the
// item's object, Clear frees them from the last to the first. Sorted lists
// keep their strings in ascending order (without regard to ASCII case when
// not case-sensitive).
template <class T> class TStringListThatOwnsItsObjects {
public:
    TStringListThatOwnsItsObjects(bool sorted, bool caseSensitive)
        : sorted_(sorted), caseSensitive_(caseSensitive) {}
    ~TStringListThatOwnsItsObjects() { Clear(); }
    TStringListThatOwnsItsObjects(const TStringListThatOwnsItsObjects&) = delete;
    TStringListThatOwnsItsObjects& operator=(const TStringListThatOwnsItsObjects&) = delete;

    int Count() const { return static_cast<int>(items_.size()); }
    const std::u16string& Strings(int index) const { return items_.at(Checked(index)).text; }
    T* Objects(int index) const { return items_.at(Checked(index)).object.get(); }

    // Sorted lists: binary search; index is the match or the insert point.
    // Unsorted lists: linear search.
    bool Find(std::u16string_view s, int& index) const {
        if (!sorted_) {
            for (index = 0; index < Count(); ++index)
                if (Compare(items_[static_cast<size_t>(index)].text, s) == 0) return true;
            return false;
        }
        int lo = 0, hi = Count() - 1;
        bool found = false;
        while (lo <= hi) {
            const int mid = lo + (hi - lo) / 2;
            const int c = Compare(items_[static_cast<size_t>(mid)].text, s);
            if (c < 0) {
                lo = mid + 1;
            } else {
                hi = mid - 1;
                if (c == 0) found = true; // keep going left: the first match
            }
        }
        index = lo;
        return found;
    }
    int IndexOf(std::u16string_view s) const {
        int index = 0;
        return Find(s, index) ? index : -1;
    }
    // Answers the index of the new item.
    int AddObject(std::u16string_view s, std::unique_ptr<T> object) {
        int index = Count();
        if (sorted_) {
            Find(s, index);
            while (index < Count() && Compare(items_[static_cast<size_t>(index)].text, s) == 0)
                ++index; // equal strings keep insertion order
        }
        items_.insert(items_.begin() + index, Item{std::u16string(s), std::move(object)});
        return index;
    }
    void Delete(int index) {
        const size_t i = Checked(index);
        items_[i].object.reset();
        items_.erase(items_.begin() + static_cast<std::ptrdiff_t>(i));
    }
    void Clear() {
        for (size_t i = items_.size(); i-- > 0;)
            items_[i].object.reset();
        items_.clear();
    }

private:
    struct Item {
        std::u16string text;
        std::unique_ptr<T> object;
    };
    size_t Checked(int index) const;
    int Compare(std::u16string_view a, std::u16string_view b) const {
        if (caseSensitive_) return a.compare(b);
        const size_t n = std::min(a.size(), b.size());
        for (size_t i = 0; i < n; ++i) {
            // Namespace URIs share long prefixes: equal units go without folding.
            if (a[i] == b[i]) continue;
            const char16_t x = FoldAscii(a[i]), y = FoldAscii(b[i]);
            if (x != y) return x < y ? -1 : 1;
        }
        return a.size() == b.size() ? 0 : (a.size() < b.size() ? -1 : 1);
    }
    static char16_t FoldAscii(char16_t c) {
        return c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c + 32) : c;
    }
    std::vector<Item> items_;
    bool sorted_;
    bool caseSensitive_;
};

// Raises ERangeError "List index out of bounds (%d)".
[[noreturn]] void RaiseListIndexError(int index);

template <class T> size_t TStringListThatOwnsItsObjects<T>::Checked(int index) const {
    if (index < 0 || index >= Count()) RaiseListIndexError(index);
    return static_cast<size_t>(index);
}

// Walks an IXMPPropertyList: the position starts at -1; MoveNext advances
// and answers whether it is still inside the list.
class IXMPPropertyIterator {
public:
    virtual ~IXMPPropertyIterator() = default;
    virtual TXMPProperty& Current() = 0;
    virtual bool MoveNext() = 0;
};

// The properties of a schema, or the items of a property.
class IXMPPropertyList {
public:
    virtual ~IXMPPropertyList() = default;
    // 0-based; raises ERangeError outside the list.
    virtual TXMPProperty& GetProperty(int index) const = 0;
    virtual int GetPropertyCount() const = 0;
    virtual std::shared_ptr<IXMPPropertyIterator> GetEnumerator();

    // Range-for support over the same items.
    class Iterator {
    public:
        Iterator(const IXMPPropertyList* list, int index) : list_(list), index_(index) {}
        TXMPProperty& operator*() const { return list_->GetProperty(index_); }
        Iterator& operator++() {
            ++index_;
            return *this;
        }
        bool operator!=(const Iterator& other) const { return index_ != other.index_; }

    private:
        const IXMPPropertyList* list_;
        int index_;
    };
    Iterator begin() const { return Iterator(this, 0); }
    Iterator end() const { return Iterator(this, GetPropertyCount()); }
};

class TXMPPropertyEnumerator : public IXMPPropertyIterator {
public:
    explicit TXMPPropertyEnumerator(const IXMPPropertyList& list) : list_(list) {}
    TXMPProperty& Current() override { return list_.GetProperty(position_); }
    bool MoveNext() override { return ++position_ < list_.GetPropertyCount(); }

private:
    int position_ = -1;
    const IXMPPropertyList& list_;
};

// ---------------------------------------------------------------- property

class TXMPProperty : public IXMPPropertyList {
public:
    // A simple, unnamed property of the schema; parent is nullptr for a
    // top-level property. Adding it to a list is the caller's job.
    TXMPProperty(TXMPSchema& schema, TXMPProperty* parent);
    ~TXMPProperty() override;
    TXMPProperty(const TXMPProperty&) = delete;
    TXMPProperty& operator=(const TXMPProperty&) = delete;

    TXMPPropertyKind Kind() const { return kind_; }
    // Containers: equal kinds do nothing; structures and language
    // alternatives name unnamed items "SubProp<index>", bags and sequences
    // empty every name; pkSimple frees all items. Notifies a change.
    void SetKind(TXMPPropertyKind kind);

    // The local name (top level, structure field), the language (item of a
    // language alternative) or empty (item of a bag or sequence).
    const std::u16string& Name() const { return name_; }
    // An empty name raises EAssertionFailed; a different one notifies.
    void SetName(std::u16string_view name);

    TXMPProperty* Parent() const { return parent_; }
    TXMPSchema& Schema() const { return schema_; }
    // Used only by pkSimple; a container keeps whatever it had.
    const std::u16string& Value() const { return value_; }

    int SubPropertyCount() const { return static_cast<int>(items_.size()); }
    TXMPProperty& SubProperties(int index) const { return GetProperty(index); }
    // A negative count counts as 0. Raises EInvalidXMPOperation on a simple
    // property whose count would change.
    void SetSubPropertyCount(int count);

    TXMPProperty& AddSubProperty(std::u16string_view name);
    // The last item with that name.
    bool FindSubProperty(std::u16string_view name, TXMPProperty*& item) const;
    TXMPProperty& FindOrAddSubProperty(std::u16string_view name);
    // Frees the first item with that name.
    bool RemoveSubProperty(std::u16string_view name);

    std::u16string ReadValue(std::u16string_view defaultValue = {});
    void WriteValue(std::u16string_view value);
    // Writes a field of a structure under the packet's update policy.
    void WriteSubProperty(std::u16string_view name, TXMPPropertyKind kind,
                          std::u16string_view value);
    void WriteSubProperty(std::u16string_view name, int value);
    void WriteSubProperty(std::u16string_view name, bool value);
    // A text literal would otherwise pick the Boolean form.
    void WriteSubProperty(std::u16string_view, const char16_t*) = delete;

    void Changed();

    TXMPProperty& GetProperty(int index) const override;
    int GetPropertyCount() const override { return SubPropertyCount(); }

private:
    friend class TXMPSchema;
    // Builds a property and its items from a DOM element or attribute
    // (xmptext.cpp); notifies nothing.
    static std::unique_ptr<TXMPProperty> CreateFromNode(TXMPSchema& schema, TXMPProperty* parent,
                                                        const TDOMNode& node, int depth);

    friend struct TPacketWriter;

    TXMPPropertyKind kind_ = pkSimple;
    // A top-level property read from an element: the element's text as
    // read, written back until the property or one of its items changes.
    // It carries what the tree does not model (qualifiers, rdf:resource,
    // nested descriptions, parseType forms).
    std::string sourceText_;
    std::u16string name_;
    TXMPProperty* parent_;
    TXMPSchema& schema_;
    std::vector<std::unique_ptr<TXMPProperty>> items_;
    std::u16string value_;
};

// ------------------------------------------------------------------ schema

class TXMPSchema : public IXMPPropertyList {
public:
    // The URI must not be empty (EAssertionFailed). A URI equal, exactly, to
    // one of the table gives that row's kind and prefix.
    TXMPSchema(TXMPPacket& owner, std::u16string_view namespaceURI);
    ~TXMPSchema() override;
    TXMPSchema(const TXMPSchema&) = delete;
    TXMPSchema& operator=(const TXMPSchema&) = delete;

    TXMPSchemaKind Kind() const { return kind_; }
    TXMPPacket& Owner() const { return owner_; }
    const std::u16string& PreferredPrefix() const { return preferredPrefix_; }
    // A different prefix changes the written text, so it notifies.
    void SetPreferredPrefix(std::u16string_view prefix);
    const std::u16string& NamespaceURI() const { return namespaceURI_; }

    int PropertyCount() const { return static_cast<int>(properties_.size()); }
    TXMPProperty& Properties(int index) const { return GetProperty(index); }

    // The first top-level property with that name.
    bool FindProperty(std::u16string_view name, TXMPProperty*& property) const;
    // Raises EInvalidXMPOperation while PreferredPrefix is empty.
    TXMPProperty& AddProperty(std::u16string_view name);
    bool RemoveProperty(std::u16string_view name);
    bool RemoveProperties(const std::vector<std::u16string>& names);
    // Appends a property built from a DOM element or attribute; takes the
    // node's prefix when PreferredPrefix is still empty. Notifies nothing.
    void LoadProperty(const TDOMNode& node);

    void Changed();

    TXMPProperty& GetProperty(int index) const override;
    int GetPropertyCount() const override { return PropertyCount(); }

    // Rank of the schema's first appearance in the packet text read; the
    // writer keeps that order of nodes. Schemas added later rank last.
    uint64_t Order() const { return order_; }

private:
    TXMPSchemaKind kind_ = skUnknown;
    uint64_t order_;
    TXMPPacket& owner_;
    std::u16string preferredPrefix_;
    std::vector<std::unique_ptr<TXMPProperty>> properties_;
    std::u16string namespaceURI_;
};

// ------------------------------------------------------------------ packet

class TXMPPacket : public IStreamPersist {
public:
    using TChangeEvent = std::function<void(TXMPPacket& sender)>;
    using TLoadErrorEvent = std::function<void(TXMPPacket& sender, TStream& stream)>;

    TXMPPacket();
    ~TXMPPacket() override;
    TXMPPacket(const TXMPPacket&) = delete;
    TXMPPacket& operator=(const TXMPPacket&) = delete;

    // The rdf:about written on every rdf:Description. A different value
    // notifies a change (the text as read no longer matches).
    const std::u16string& About() const { return about_; }
    void SetAbout(std::u16string_view about);

    // The x:xmptk of the packet's xmpmeta element as read (the toolkit that
    // wrote it), written back on the element; empty when there was none.
    const std::u16string& Toolkit() const { return toolkit_; }

    int SchemaCount() const { return schemas_.Count(); }
    // In ascending order of namespace URI, compared without regard to case.
    TXMPSchema& Schemas(int index) const { return *schemas_.Objects(index); }
    class TSchemaEnumerator {
    public:
        explicit TSchemaEnumerator(const TXMPPacket& packet) : packet_(packet) {}
        TXMPSchema& Current() const { return packet_.Schemas(position_); }
        bool MoveNext() { return ++position_ < packet_.SchemaCount(); }

    private:
        const TXMPPacket& packet_;
        int position_ = -1;
    };
    TSchemaEnumerator GetEnumerator() const { return TSchemaEnumerator(*this); }

    // True when there are no schemas (even empty schemas count).
    bool IsEmpty() const { return schemas_.Count() == 0; }
    bool FindSchema(std::u16string_view namespaceURI, TXMPSchema*& schema) const;
    // skUnknown finds nothing.
    bool FindSchema(TXMPSchemaKind kind, TXMPSchema*& schema) const;
    // A new schema notifies nothing by itself. An empty URI (and so
    // skUnknown) raises EAssertionFailed.
    TXMPSchema& FindOrAddSchema(std::u16string_view namespaceURI);
    TXMPSchema& FindOrAddSchema(TXMPSchemaKind kind);

    // The writes of the EXIF model, under UpdatePolicy. The text form also
    // echoes a TIFF property into an existing lower-case twin ("Make" into
    // "make").
    void WriteProperty(TXMPSchemaKind kind, std::u16string_view name, TXMPPropertyKind propertyKind,
                       std::u16string_view value);
    // Keeps a text literal away from the date-time form below.
    void WriteProperty(TXMPSchemaKind kind, std::u16string_view name, TXMPPropertyKind propertyKind,
                       const char16_t* value) {
        WriteProperty(kind, name, propertyKind, std::u16string_view(value));
    }
    void WriteProperty(TXMPSchemaKind kind, std::u16string_view name, int value);
    // A date-time of 0 removes the property.
    void WriteProperty(TXMPSchemaKind kind, std::u16string_view name, TDateTime value,
                       bool applyLocalBias);
    void WritePropertyWithPolicy(TXMPUpdatePolicy policy, TXMPSchemaKind kind,
                                 std::u16string_view name, TXMPPropertyKind propertyKind,
                                 std::u16string_view value);
    bool RemoveProperty(TXMPSchemaKind kind, std::u16string_view name);
    bool RemoveProperties(TXMPSchemaKind kind, const std::vector<std::u16string>& names);

    // Empties About and frees every schema, then notifies; nothing at all
    // when there is neither (a RawPacket then stays).
    void Clear();

    TXMPUpdatePolicy UpdatePolicy() const { return updatePolicy_; }
    void SetUpdatePolicy(TXMPUpdatePolicy policy) { updatePolicy_ = policy; }
    // Whether SaveToStream writes the XMP segment header first.
    bool HasSegmentHeader() const { return hasSegmentHeader_; }
    void SetHasSegmentHeader(bool value) { hasSegmentHeader_ = value; }

    // ---- the packet text (xmptext.cpp)
    void LoadFromStream(TStream& stream) override;
    // Reads from the position to the end; false (and the tree as it was)
    // when the text does not parse or has no RDF element.
    bool TryLoadFromStream(TStream& stream);
    void SaveToStream(TStream& stream) override;
    // The text as read, or else the text written from the tree (kept).
    std::string GetRawPacket();
    // Empty: Clear; otherwise LoadFromStream over the bytes.
    void SetRawPacket(std::string_view bytes);
    // nullptr: Clear; otherwise takes over the source's text and header flag.
    virtual void Assign(TXMPPacket* source);

    // Empties RawPacket when asked to, then calls OnChange.
    virtual void Changed(bool resetRawPacket = true);

    TChangeEvent OnChange;
    TLoadErrorEvent OnLoadError;

protected:
    // OnLoadError when assigned, otherwise EInvalidXMPPacket.
    virtual void HandleLoadError(TStream& stream);

private:
    void ClearTree(bool silent);

    std::u16string about_;
    std::u16string toolkit_;
    std::string rawPacket_;
    TStringListThatOwnsItsObjects<TXMPSchema> schemas_{true, false};
    TXMPUpdatePolicy updatePolicy_ = upAlwaysWrite;
    bool hasSegmentHeader_ = false;
    uint64_t nextSchemaOrder_ = 0;
    bool loading_ = false;
    friend class TXMPSchema;
};

// The packet a TCustomExifData owns; no behaviour of its own.
class TContainedXMPPacket : public TXMPPacket {};

} // namespace lumbrel

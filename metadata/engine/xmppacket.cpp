/*
 * Builds and edits the in-memory tree of an XMP packet: schemas own top-level properties, and
 * properties own their items. An edit that takes effect climbs from the property through its
 * schema to the packet, which drops the stored text and calls OnChange; edits that change nothing
 * mostly return before that. Writes by schema kind pass through one policy routine, which decides
 * whether to remove, skip or create before any value is stored. A property's kind governs the
 * rest: it decides whether items may exist, whether they carry names, and how one text value is
 * spread over them or joined again. For that reason the kind must be set before items are added or
 * a value is written.
 */
#include "xmppacket.h"

#include "platform/datetext.h"
#include "platform/exceptions.h"

namespace lumbrel {

// FindKnownSchemaInfo indexes the table with kind - 1, so skTIFF (7) must sit in row 6. A row
// added, dropped or moved without the matching enum change stops the build here instead of giving
// a schema the wrong URI.
static_assert([] {
    for (int i = 0; i < kXMPKnownSchemaCount; ++i)
        if (kXMPKnownSchemas[i].Kind != i + 1) return false;
    return kXMPKnownSchemaCount == skXMPRights;
}());

namespace {

// Decimal digits are ASCII, so widening them one by one gives valid UTF-16. Index 2 gives
// "SubProp2".
std::u16string SubPropName(size_t index) {
    const std::string digits = std::to_string(index);
    return u"SubProp" + std::u16string(digits.begin(), digits.end());
}

// Trailing white space and control characters (code 32 and below).
std::u16string_view TrimRight(std::u16string_view s) {
    while (!s.empty() && s.back() <= u' ')
        s.remove_suffix(1);
    return s;
}

// Folds only A to Z, independent of locale; other characters pass through unchanged.
std::u16string LowerAscii(std::u16string_view s) {
    std::u16string out(s);
    for (char16_t& c : out)
        if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c + 32);
    return out;
}

std::u16string IntText(long long value) {
    const std::string s = std::to_string(value);
    return std::u16string(s.begin(), s.end());
}

// Parts of a bag or sequence text: each comma or semicolon ends a part; a
// separator at the very end adds no empty part.
std::vector<std::u16string_view> SplitItems(std::u16string_view text) {
    // "a,,b;" gives "a", "" and "b": an inner empty part is kept so later items hold their
    // positions. Empty text gives no parts, and blanks around a separator stay in the parts. The
    // views point into the caller's text, which must outlive them.
    std::vector<std::u16string_view> parts;
    size_t start = 0;
    for (size_t i = 0; i < text.size(); ++i)
        if (text[i] == u',' || text[i] == u';') {
            parts.push_back(text.substr(start, i - start));
            start = i + 1;
        }
    if (start < text.size()) parts.push_back(text.substr(start));
    return parts;
}

} // namespace

void RaiseListIndexError(int index) {
    throw ERangeError(TErrorKind::ListIndexOutOfBounds, {std::to_string(index)});
}

// The enumerator keeps a reference to this list, so the list must outlive it even though the
// enumerator itself is shared.
std::shared_ptr<IXMPPropertyIterator> IXMPPropertyList::GetEnumerator() {
    return std::make_shared<TXMPPropertyEnumerator>(*this);
}

// ---------------------------------------------------------------- property

TXMPProperty::TXMPProperty(TXMPSchema& schema, TXMPProperty* parent)
    : parent_(parent), schema_(schema) {}

TXMPProperty::~TXMPProperty() = default;

TXMPProperty& TXMPProperty::GetProperty(int index) const {
    if (index < 0 || index >= SubPropertyCount()) RaiseListIndexError(index);
    return *items_[static_cast<size_t>(index)];
}

// Clears the kept source text on the top-level ancestor, because that text covers the whole
// subtree; an edit three levels down would otherwise be lost when the old text is written back.
// The loop bound only keeps the climb finite.
void TXMPProperty::Changed() {
    // The text as read no longer says what the top-level property holds.
    TXMPProperty* top = this;
    for (int guard = 0; top->parent_ && guard < 1 << 20; ++guard)
        top = top->parent_;
    top->sourceText_.clear();
    schema_.Changed();
}

void TXMPProperty::SetName(std::u16string_view name) {
    if (name == name_) return;
    if (name.empty()) throw EAssertionFailed("Assertion failed: property name must not be empty");
    name_ = name;
    Changed();
}

// Converts the existing items to suit the new kind before storing it. A bag of three unnamed items
// turned into a structure gets SubProp0, SubProp1 and SubProp2; items that already have names keep
// them.
void TXMPProperty::SetKind(TXMPPropertyKind kind) {
    if (kind == kind_) return;
    if (SupportsSubProperties(kind)) {
        for (size_t i = items_.size(); i-- > 0;) {
            TXMPProperty& item = *items_[i];
            if (HasNamedSubProperties(kind)) {
                if (item.name_.empty()) item.name_ = SubPropName(i);
            } else {
                item.name_.clear();
            }
        }
    } else {
        // Must run while kind_ is still the old container kind, since SetSubPropertyCount refuses
        // to change the count of a simple property.
        SetSubPropertyCount(0);
    }
    kind_ = kind;
    Changed();
}

// Shrinking frees items from the end; growing appends simple, empty ones named after their own
// index where the kind needs names. However many items come or go, there is one notification.
void TXMPProperty::SetSubPropertyCount(int count) {
    if (count < 0) count = 0;
    const size_t wanted = static_cast<size_t>(count);
    // Tested before the kind, so asking a simple property for 0 items is accepted and does
    // nothing.
    if (wanted == items_.size()) return;
    if (!SupportsSubProperties(kind_)) throw EInvalidXMPOperation(TErrorKind::XmpNoSubProperties);
    if (wanted < items_.size()) {
        while (items_.size() > wanted)
            items_.pop_back();
    } else {
        items_.reserve(wanted);
        while (items_.size() < wanted) {
            auto item = std::make_unique<TXMPProperty>(schema_, this);
            if (HasNamedSubProperties(kind_)) item->name_ = SubPropName(items_.size());
            items_.push_back(std::move(item));
        }
    }
    Changed();
}

// Does not look for an existing item of that name, so duplicates are possible;
// FindOrAddSubProperty is the form that avoids them. For bags and sequences the name is ignored
// and the item stays unnamed.
TXMPProperty& TXMPProperty::AddSubProperty(std::u16string_view name) {
    if (!SupportsSubProperties(kind_)) throw EInvalidXMPOperation(TErrorKind::XmpNoSubProperties);
    if (HasNamedSubProperties(kind_) && name.empty())
        throw EInvalidXMPOperation(TErrorKind::XmpUnnamedSubProperty);
    auto item = std::make_unique<TXMPProperty>(schema_, this);
    if (HasNamedSubProperties(kind_)) item->name_ = name;
    TXMPProperty& added = *item;
    items_.push_back(std::move(item));
    Changed();
    return added;
}

// Searches from the end so that the last of several equal names wins. On a miss, item is set to
// nullptr, so callers need not clear it.
bool TXMPProperty::FindSubProperty(std::u16string_view name, TXMPProperty*& item) const {
    for (size_t i = items_.size(); i-- > 0;)
        if (items_[i]->name_ == name) {
            item = items_[i].get();
            return true;
        }
    item = nullptr;
    return false;
}

TXMPProperty& TXMPProperty::FindOrAddSubProperty(std::u16string_view name) {
    TXMPProperty* item = nullptr;
    if (FindSubProperty(name, item)) return *item;
    return AddSubProperty(name);
}

bool TXMPProperty::RemoveSubProperty(std::u16string_view name) {
    for (size_t i = 0; i < items_.size(); ++i)
        if (items_[i]->name_ == name) {
            items_.erase(items_.begin() + static_cast<std::ptrdiff_t>(i));
            Changed();
            return true;
        }
    return false;
}

// Not const, because a language alternative without an x-default item gains an empty one here, and
// that counts as a change.
std::u16string TXMPProperty::ReadValue(std::u16string_view defaultValue) {
    switch (kind_) {
    case pkSimple:
        return value_.empty() ? std::u16string(defaultValue) : value_;
    case pkAltLang:
        return FindOrAddSubProperty(u"x-default").ReadValue(defaultValue);
    case pkBag:
    case pkSeq: {
        if (items_.empty()) return std::u16string(defaultValue);
        // A single item passes the default on, so one empty item yields the default. With several
        // items the default is not used: "a", "" and "b" give "a,,b".
        if (items_.size() == 1) return items_[0]->ReadValue(defaultValue);
        std::u16string joined;
        for (size_t i = 0; i < items_.size(); ++i) {
            if (i > 0) joined.push_back(u',');
            joined += items_[i]->ReadValue();
        }
        return joined;
    }
    default: // structures have no single value
        return std::u16string(defaultValue);
    }
}

void TXMPProperty::WriteValue(std::u16string_view value) {
    switch (kind_) {
    case pkSimple:
        // An equal value is skipped so that rewriting the same text leaves the packet's stored
        // text intact.
        if (value != value_) {
            value_ = value;
            Changed();
        }
        break;
    case pkStructure:
        throw EInvalidXMPOperation(TErrorKind::XmpStructureValue);
    case pkAltLang:
        FindOrAddSubProperty(u"x-default").WriteValue(value);
        break;
    case pkBag:
    case pkSeq: {
        const std::vector<std::u16string_view> parts = SplitItems(value);
        // Existing items are reused and only the difference is added or freed. Writing "x,y" over
        // items "x" and "z" keeps the count at 2 and changes just the second one. Empty text frees
        // all items.
        SetSubPropertyCount(static_cast<int>(std::min<size_t>(parts.size(), INT32_MAX)));
        for (size_t i = 0; i < parts.size() && i < items_.size(); ++i)
            items_[i]->WriteValue(parts[i]);
        break;
    }
    }
}

// Removal is decided first, so an empty value deletes the field under every policy. Unlike the
// packet's writes, blanks are not trimmed here, so a value of blanks is stored.
void TXMPProperty::WriteSubProperty(std::u16string_view name, TXMPPropertyKind kind,
                                    std::u16string_view value) {
    const TXMPUpdatePolicy policy = schema_.Owner().UpdatePolicy();
    if (policy == upRemove || value.empty()) {
        RemoveSubProperty(name);
        return;
    }
    TXMPProperty* item = nullptr;
    if (!FindSubProperty(name, item)) {
        // Returns before SetKind, so an update-only write of a missing field leaves this
        // property's own kind untouched.
        if (policy == upUpdateOnly) return;
        // The new field needs a name, which only structures and language alternatives keep. A bag
        // or sequence is converted, and its present items receive SubProp names.
        if (kind_ != pkStructure && kind_ != pkAltLang) SetKind(pkStructure);
        item = &AddSubProperty(name);
    }
    // The kind comes first because WriteValue acts on it: "a,b" becomes two items in a bag but one
    // text in a simple property.
    item->SetKind(kind);
    item->WriteValue(value);
}

void TXMPProperty::WriteSubProperty(std::u16string_view name, int value) {
    WriteSubProperty(name, pkSimple, IntText(value));
}

void TXMPProperty::WriteSubProperty(std::u16string_view name, bool value) {
    WriteSubProperty(name, pkSimple, value ? u"True" : u"False");
}

// ------------------------------------------------------------------ schema

TXMPSchema::TXMPSchema(TXMPPacket& owner, std::u16string_view namespaceURI)
    : order_(owner.loading_ ? owner.nextSchemaOrder_++ : UINT64_MAX), owner_(owner),
      namespaceURI_(namespaceURI) {
    if (namespaceURI.empty())
        throw EAssertionFailed("Assertion failed: namespace URI must not be empty");
    // A namespace that matches no row keeps skUnknown and an empty prefix, so SetPreferredPrefix
    // must be called before AddProperty will accept anything.
    for (const TXMPKnownSchemaInfo& info : kXMPKnownSchemas)
        if (info.NamespaceURI == namespaceURI) {
            kind_ = info.Kind;
            preferredPrefix_ = info.PreferredPrefix;
            break;
        }
}

TXMPSchema::~TXMPSchema() = default;

TXMPProperty& TXMPSchema::GetProperty(int index) const {
    if (index < 0 || index >= PropertyCount()) RaiseListIndexError(index);
    return *properties_[static_cast<size_t>(index)];
}

void TXMPSchema::Changed() {
    owner_.Changed(true);
}

void TXMPSchema::SetPreferredPrefix(std::u16string_view prefix) {
    if (prefix == preferredPrefix_) return;
    preferredPrefix_ = prefix;
    Changed();
}

bool TXMPSchema::FindProperty(std::u16string_view name, TXMPProperty*& property) const {
    for (const auto& p : properties_)
        if (p->Name() == name) {
            property = p.get();
            return true;
        }
    property = nullptr;
    return false;
}

// The property is in the list before the notification goes out, so an OnChange handler already
// sees it. An existing property of the same name is not looked for.
TXMPProperty& TXMPSchema::AddProperty(std::u16string_view name) {
    if (preferredPrefix_.empty()) throw EInvalidXMPOperation(TErrorKind::XmpPrefixNotSet);
    properties_.push_back(std::make_unique<TXMPProperty>(*this, nullptr));
    TXMPProperty& added = *properties_.back();
    // SetName notifies by itself, since a non-empty name differs from the initial empty one; the
    // other branch covers the unnamed case, so either way there is one notification.
    if (!name.empty())
        added.SetName(name);
    else
        Changed();
    return added;
}

// Removes every property of that name, not just the first one that FindProperty would return.
bool TXMPSchema::RemoveProperty(std::u16string_view name) {
    return RemoveProperties({std::u16string(name)});
}

bool TXMPSchema::RemoveProperties(const std::vector<std::u16string>& names) {
    bool removed = false;
    // Walks backwards so that erasing an element does not shift those still to be visited.
    for (size_t i = properties_.size(); i-- > 0;)
        if (std::find(names.begin(), names.end(), properties_[i]->Name()) != names.end()) {
            properties_.erase(properties_.begin() + static_cast<std::ptrdiff_t>(i));
            removed = true;
        }
    if (removed) Changed();
    return removed;
}

// ------------------------------------------------------------------ packet

TXMPPacket::TXMPPacket() = default;

TXMPPacket::~TXMPPacket() = default;

void TXMPPacket::SetAbout(std::u16string_view about) {
    if (about == about_) return;
    about_ = about;
    Changed(true);
}

// The stored text is dropped before OnChange runs, so a handler that asks for the packet text gets
// it from the current tree.
void TXMPPacket::Changed(bool resetRawPacket) {
    if (resetRawPacket) rawPacket_.clear();
    if (OnChange) OnChange(*this);
}

bool TXMPPacket::FindSchema(std::u16string_view namespaceURI, TXMPSchema*& schema) const {
    int index = 0;
    // On a miss, index is the insert point and may equal the count, which Objects would reject;
    // hence it is used only after a hit.
    schema = schemas_.Find(namespaceURI, index) ? schemas_.Objects(index) : nullptr;
    return schema != nullptr;
}

// Translates the kind to its URI and searches by that, so the Kind stored in each schema plays no
// part.
bool TXMPPacket::FindSchema(TXMPSchemaKind kind, TXMPSchema*& schema) const {
    const TXMPKnownSchemaInfo* info = FindKnownSchemaInfo(kind);
    if (!info) {
        schema = nullptr;
        return false;
    }
    return FindSchema(info->NamespaceURI, schema);
}

TXMPSchema& TXMPPacket::FindOrAddSchema(std::u16string_view namespaceURI) {
    TXMPSchema* schema = nullptr;
    if (FindSchema(namespaceURI, schema)) return *schema;
    auto created = std::make_unique<TXMPSchema>(*this, namespaceURI);
    // The pointer is taken before ownership moves into the list. If the constructor raises on an
    // empty URI, nothing has been added.
    schema = created.get();
    schemas_.AddObject(namespaceURI, std::move(created));
    return *schema;
}

TXMPSchema& TXMPPacket::FindOrAddSchema(TXMPSchemaKind kind) {
    const TXMPKnownSchemaInfo* info = FindKnownSchemaInfo(kind);
    return FindOrAddSchema(info ? info->NamespaceURI : std::u16string_view());
}

// Takes the policy as a parameter so that one call can differ from the packet's own setting, as
// the lower-case twin in WriteProperty does.
void TXMPPacket::WritePropertyWithPolicy(TXMPUpdatePolicy policy, TXMPSchemaKind kind,
                                         std::u16string_view name, TXMPPropertyKind propertyKind,
                                         std::u16string_view value) {
    // Trimmed first, so a value of blanks only removes too.
    value = TrimRight(value);
    if (policy == upRemove || value.empty()) {
        RemoveProperty(kind, name);
        return;
    }
    TXMPSchema* schema = nullptr;
    // upRemove has already returned, so the other branch serves upUpdateOnly, which must not leave
    // a new, empty schema behind.
    if (policy == upAlwaysWrite)
        schema = &FindOrAddSchema(kind);
    else if (!FindSchema(kind, schema))
        return;
    TXMPProperty* property = nullptr;
    if (!schema->FindProperty(name, property)) {
        if (policy == upUpdateOnly) return;
        property = &schema->AddProperty(name);
    }
    property->SetKind(propertyKind);
    property->WriteValue(value);
}

void TXMPPacket::WriteProperty(TXMPSchemaKind kind, std::u16string_view name,
                               TXMPPropertyKind propertyKind, std::u16string_view value) {
    WritePropertyWithPolicy(updatePolicy_, kind, name, propertyKind, value);
    // TIFF tag names are capitalised, but some writers use lower case: keep an
    // existing lower-case twin in step without ever creating one.
    if (kind == skTIFF && propertyKind == pkSimple && !name.empty() &&
        !(name[0] >= u'a' && name[0] <= u'z'))
        WritePropertyWithPolicy(updatePolicy_ == upAlwaysWrite ? upUpdateOnly : updatePolicy_, kind,
                                LowerAscii(name), propertyKind, value);
}

// Zero is written as "0" and does not remove the property, unlike a date-time of 0.
void TXMPPacket::WriteProperty(TXMPSchemaKind kind, std::u16string_view name, int value) {
    WriteProperty(kind, name, pkSimple, IntText(value));
}

void TXMPPacket::WriteProperty(TXMPSchemaKind kind, std::u16string_view name, TDateTime value,
                               bool applyLocalBias) {
    // Empty text stands for "no date" and takes the removal path in WritePropertyWithPolicy.
    WriteProperty(kind, name, pkSimple,
                  value == 0 ? std::u16string() : DateTimeToXMLTime(value, applyLocalBias));
}

bool TXMPPacket::RemoveProperty(TXMPSchemaKind kind, std::u16string_view name) {
    TXMPSchema* schema = nullptr;
    return FindSchema(kind, schema) && schema->RemoveProperty(name);
}

bool TXMPPacket::RemoveProperties(TXMPSchemaKind kind, const std::vector<std::u16string>& names) {
    TXMPSchema* schema = nullptr;
    return FindSchema(kind, schema) && schema->RemoveProperties(names);
}

void TXMPPacket::Clear() {
    ClearTree(false);
}

// With silent set, neither the stored text is dropped nor OnChange called; both are then up to the
// caller. Otherwise the notification comes last, so a handler sees the emptied tree.
void TXMPPacket::ClearTree(bool silent) {
    if (schemas_.Count() == 0 && about_.empty()) return;
    about_.clear();
    toolkit_.clear();
    schemas_.Clear();
    if (!silent) Changed(true);
}

} // namespace lumbrel

// The XMP packet tree: kinds, update policies, change tracking and the
// operations' failures.
#include "platform/datetime.h"
#include "platform/exceptions.h"
#include "xmppacket.h"

#include <gtest/gtest.h>

#include <iterator>
#include <set>
#include <string_view>

using namespace lumbrel;

namespace {

// Builds small XMP trees in memory and checks what each operation leaves behind: a packet holds
// schemas, a schema holds properties, and a property of a list or structure kind holds
// sub-properties. Writes mostly enter through the packet, whose update policy decides whether a
// missing schema or property is created, and results are read back from the tree or from the
// serialised text. Names and Values flatten a list into one string, so a single comparison covers
// count, order and content. Each test has its own packets, but the steps inside a test build on
// one another: a policy stays in force until it is replaced, and later counts include what earlier
// steps added.
constexpr std::u16string_view kDC = u"http://purl.org/dc/elements/1.1/";

// The brackets keep empty names visible: two unnamed items give "[][]", an empty list gives an
// empty string.
std::u16string Names(const IXMPPropertyList& list) {
    std::u16string out;
    for (TXMPProperty& p : list)
        out += u"[" + p.Name() + u"]";
    return out;
}

// Uses Value, the property's own text, and not ReadValue, which would substitute defaults or join
// items.
std::u16string Values(const IXMPPropertyList& list) {
    std::u16string out;
    for (TXMPProperty& p : list)
        out += u"[" + p.Value() + u"]";
    return out;
}

// A packet counting its change notifications.
struct CountingPacket : TXMPPacket {
    int changes = 0;
    CountingPacket() {
        // The handler captures this object's address, so the count belongs to the packet at the
        // place where it was constructed.
        OnChange = [this](TXMPPacket&) { ++changes; };
    }
};

// Null stands for a missing schema as well as a missing property. The result of FindProperty is
// ignored, so this relies on a failed search leaving the pointer null. It never creates anything,
// which lets tests use it to prove absence.
TXMPProperty* Find(TXMPPacket& packet, TXMPSchemaKind kind, std::u16string_view name) {
    TXMPSchema* schema = nullptr;
    TXMPProperty* property = nullptr;
    if (packet.FindSchema(kind, schema)) schema->FindProperty(name, property);
    return property;
}

} // namespace

TEST(XMPKnownSchemas, TableHasExactNamespaces) {
    // Every kind but skUnknown finds its own row, up to the last kind.
    std::set<std::u16string_view> prefixes, uris;
    // Walks the enumeration as integers, so the known kinds must stay contiguous from skCameraRaw
    // to skXMPRights; a gap would stop the test at the assertion below.
    for (int kind = skCameraRaw; kind <= skXMPRights; ++kind) {
        const TXMPKnownSchemaInfo* info = FindKnownSchemaInfo(static_cast<TXMPSchemaKind>(kind));
        ASSERT_NE(info, nullptr) << kind;
        EXPECT_EQ(info->Kind, kind);
        prefixes.insert(info->PreferredPrefix);
        uris.insert(info->NamespaceURI);
    }
    // No two rows share a prefix or a namespace.
    EXPECT_EQ(prefixes.size(), std::size(kXMPKnownSchemas));
    // A set drops duplicates, so a shared prefix or namespace would make it smaller than the
    // table. A row whose kind lies outside the loop would also break the equality.
    EXPECT_EQ(uris.size(), std::size(kXMPKnownSchemas));
    EXPECT_EQ(FindKnownSchemaInfo(skDublinCore)->NamespaceURI, kDC);
    EXPECT_EQ(FindKnownSchemaInfo(skMicrosoftPhoto)->NamespaceURI,
              u"http://ns.microsoft.com/photo/1.0");
    EXPECT_EQ(FindKnownSchemaInfo(skXMPBasic)->NamespaceURI, u"http://ns.adobe.com/xap/1.0/");
    EXPECT_EQ(FindKnownSchemaInfo(skXMPRights)->PreferredPrefix, u"xmpRights");
    EXPECT_EQ(FindKnownSchemaInfo(skUnknown), nullptr);
    // A value outside the range walked above must give null, just as skUnknown does.
    EXPECT_EQ(FindKnownSchemaInfo(static_cast<TXMPSchemaKind>(14)), nullptr);
    // Comparing two booleans checks both directions: the Microsoft namespace must lack the final
    // slash and every other one must have it.
    for (const TXMPKnownSchemaInfo& info : kXMPKnownSchemas)
        EXPECT_EQ(info.NamespaceURI.back() == u'/', info.Kind != skMicrosoftPhoto);
}

TEST(XMPPacketModel, NewPacketIsEmpty) {
    TXMPPacket packet;
    EXPECT_TRUE(packet.IsEmpty());
    EXPECT_EQ(packet.UpdatePolicy(), upAlwaysWrite);
    EXPECT_FALSE(packet.HasSegmentHeader());
    EXPECT_TRUE(packet.About().empty());
    packet.FindOrAddSchema(skExif);
    EXPECT_FALSE(packet.IsEmpty()); // a schema without properties still counts
}

TEST(XMPPacketModel, SchemasMatchURIsWithoutCaseButKindsExactly) {
    TXMPPacket packet;
    // Subtracting 32 turns an ASCII small letter into its capital, 'd' (100) into 'D' (68);
    // slashes, dots and digits stay as they are.
    std::u16string upper(kDC);
    for (char16_t& c : upper)
        if (c >= u'a' && c <= u'z') c = static_cast<char16_t>(c - 32);
    TXMPSchema& first = packet.FindOrAddSchema(upper);
    // The kind comes from an exact match with the known namespace, so the capitalised URI stays
    // unknown and gets no prefix.
    EXPECT_EQ(first.Kind(), skUnknown);
    EXPECT_TRUE(first.PreferredPrefix().empty());
    // Asking by kind still searches by URI without case, so it returns the schema made above
    // instead of adding a second one for the same namespace.
    EXPECT_EQ(&packet.FindOrAddSchema(skDublinCore), &first);
    EXPECT_EQ(packet.SchemaCount(), 1);

    TXMPPacket other;
    TXMPSchema& dc = other.FindOrAddSchema(kDC);
    EXPECT_EQ(dc.Kind(), skDublinCore);
    EXPECT_EQ(dc.PreferredPrefix(), u"dc");
    TXMPSchema* found = nullptr;
    // skUnknown is matched as a kind like the others. The one schema here is Dublin Core, so the
    // search fails and leaves the out parameter null.
    EXPECT_FALSE(other.FindSchema(skUnknown, found));
    EXPECT_EQ(found, nullptr);
}

TEST(XMPPacketModel, SchemasAreKeptInURIOrderIgnoringCase) {
    TXMPPacket packet;
    for (std::u16string_view uri :
         {u"http://b/", u"http://ns.adobe.com/xap/1.0/", u"HTTP://A/", u"http://a_/", u"http://C/"})
        packet.FindOrAddSchema(uri);
    std::u16string order;
    for (auto e = packet.GetEnumerator(); e.MoveNext();)
        order += e.Current().NamespaceURI() + u" ";
    EXPECT_EQ(order, u"HTTP://A/ http://a_/ http://b/ http://C/ http://ns.adobe.com/xap/1.0/ ");
}

TEST(XMPPacketModel, PreconditionViolationsAreAssertions) {
    TXMPPacket packet;
    EXPECT_THROW(packet.FindOrAddSchema(u""), EAssertionFailed);
    EXPECT_THROW(packet.FindOrAddSchema(skUnknown), EAssertionFailed);
    // The checks run before anything is inserted, so neither failed call leaves a schema behind.
    EXPECT_TRUE(packet.IsEmpty());
    TXMPProperty& p = packet.FindOrAddSchema(skExif).AddProperty(u"A");
    EXPECT_THROW(p.SetName(u""), EAssertionFailed);
    EXPECT_EQ(p.Name(), u"A");
}

TEST(XMPPacketModel, InvalidOperationsRaiseTheirMessagesAndChangeNothing) {
    TXMPPacket packet;
    TXMPSchema& schema = packet.FindOrAddSchema(skExif);
    TXMPProperty& simple = schema.AddProperty(u"Simple");
    // Catches just the expected exception type; any other one escapes and fails the test. The
    // message is compared whole, so its wording is part of the contract.
    auto expectMessage = [](auto&& action, const char* message) {
        try {
            action();
            ADD_FAILURE() << "no exception, expected: " << message;
        } catch (const EInvalidXMPOperation& e) {
            EXPECT_STREQ(e.what(), message);
        }
    };
    expectMessage([&] { simple.AddSubProperty(u"x"); },
                  "Property type does not support sub-properties");
    expectMessage([&] { simple.SetSubPropertyCount(2); },
                  "Property type does not support sub-properties");
    EXPECT_EQ(simple.SubPropertyCount(), 0);

    // A structure fails in the opposite way to a simple property: it takes children, which need
    // names, but has no single value to assign.
    TXMPProperty& structure = schema.AddProperty(u"Struct");
    structure.SetKind(pkStructure);
    expectMessage([&] { structure.AddSubProperty(u""); }, "Sub-properties must be named");
    expectMessage([&] { structure.WriteValue(u"v"); },
                  "Cannot assign a single value to a structure property");
    EXPECT_EQ(structure.SubPropertyCount(), 0);

    // A namespace outside the known table starts without a prefix, and a property cannot be added
    // until one is set. The refused call must not leave a half-made property, hence the count of
    // zero.
    TXMPSchema& unknown = packet.FindOrAddSchema(u"http://example.com/ns/");
    expectMessage([&] { unknown.AddProperty(u"p"); },
                  "The schema's PreferredPrefix property must be set before a new item can be "
                  "added");
    EXPECT_EQ(unknown.PropertyCount(), 0);
    unknown.SetPreferredPrefix(u"ex");
    EXPECT_EQ(unknown.AddProperty(u"p").Name(), u"p");

    // SetSubPropertyCount(0) on a simple property is no change, so no error.
    EXPECT_NO_THROW(simple.SetSubPropertyCount(-3));
}

TEST(XMPPacketModel, UpdatePolicies) {
    TXMPPacket packet;
    packet.SetUpdatePolicy(upUpdateOnly);
    packet.WriteProperty(skDublinCore, u"creator", pkSeq, u"Ann");
    EXPECT_TRUE(packet.IsEmpty()); // no schema created
    // With the schema now present, the second write gets as far as the property, which
    // upUpdateOnly must not create either.
    packet.FindOrAddSchema(skDublinCore);
    packet.WriteProperty(skDublinCore, u"creator", pkSeq, u"Ann");
    EXPECT_EQ(packet.Schemas(0).PropertyCount(), 0); // nor a property

    packet.SetUpdatePolicy(upAlwaysWrite);
    packet.WriteProperty(skExif, u"UserComment", pkAltLang, u"Hi");
    ASSERT_NE(Find(packet, skExif, u"UserComment"), nullptr);
    packet.SetUpdatePolicy(upUpdateOnly);
    packet.WriteProperty(skExif, u"UserComment", pkAltLang, u"Bye");
    EXPECT_EQ(Find(packet, skExif, u"UserComment")->ReadValue(), u"Bye");

    // Under upRemove the value passed is irrelevant: naming a property in a write deletes it.
    packet.SetUpdatePolicy(upRemove);
    packet.WriteProperty(skExif, u"UserComment", pkAltLang, u"Again");
    EXPECT_EQ(Find(packet, skExif, u"UserComment"), nullptr);
    // Dublin Core and Exif are both still there, though neither has a property left.
    EXPECT_EQ(packet.SchemaCount(), 2); // the emptied schema stays

    packet.SetUpdatePolicy(upAlwaysWrite);
    packet.WriteProperty(skXMPBasic, u"Label", pkSimple, u"red");
    // An empty value removes the property even under upAlwaysWrite, so no empty element is left
    // behind.
    packet.WriteProperty(skXMPBasic, u"Label", pkSimple, u"");
    EXPECT_EQ(Find(packet, skXMPBasic, u"Label"), nullptr);
}

TEST(XMPPacketModel, WritePropertyTrimsTrailingBlanksAndControls) {
    TXMPPacket packet;
    // Leading blanks survive. The space after \x01 ends the hex escape and is itself one of the
    // trailing characters to be cut.
    packet.WriteProperty(skTIFF, u"Model", pkSimple, u"  EOS 40D \t\r\n\x01 ");
    EXPECT_EQ(Find(packet, skTIFF, u"Model")->Value(), u"  EOS 40D");
    // Nothing but blanks trims to an empty value, which then counts as a removal.
    packet.WriteProperty(skTIFF, u"Model", pkSimple, u" \t ");
    EXPECT_EQ(Find(packet, skTIFF, u"Model"), nullptr);
}

TEST(XMPPacketModel, TIFFWritesEchoIntoExistingLowerCaseTwin) {
    TXMPPacket packet;
    packet.WriteProperty(skTIFF, u"Make", pkSimple, u"Canon");
    EXPECT_NE(Find(packet, skTIFF, u"Make"), nullptr);
    EXPECT_EQ(Find(packet, skTIFF, u"make"), nullptr); // never created

    // The twin must exist beforehand: a write updates a lower-case property but does not add one.
    packet.FindOrAddSchema(skTIFF).AddProperty(u"make");
    packet.FindOrAddSchema(skTIFF).AddProperty(u"imagewidth");
    packet.WriteProperty(skTIFF, u"Make", pkSimple, u"Nikon");
    EXPECT_EQ(Find(packet, skTIFF, u"make")->Value(), u"Nikon");
    packet.WriteProperty(skTIFF, u"ImageWidth", 640);
    EXPECT_EQ(Find(packet, skTIFF, u"ImageWidth")->Value(), u"640");
    // The twin's name is the whole name in lower case, "imagewidth", not just its first letter
    // lowered.
    EXPECT_EQ(Find(packet, skTIFF, u"imagewidth")->Value(), u"640");

    // Only the TIFF schema, simple kind and a name not starting in lower case.
    packet.WriteProperty(skTIFF, u"Make", pkSeq, u"Sony");
    // The sequence write leaves the twin at the last simple value, "Nikon".
    EXPECT_EQ(Find(packet, skTIFF, u"make")->Value(), u"Nikon");
    packet.FindOrAddSchema(skExif).AddProperty(u"make");
    packet.WriteProperty(skExif, u"Make", pkSimple, u"Sony");
    // The Exif twin was added empty and stays so, since the echo is limited to the TIFF schema.
    EXPECT_TRUE(Find(packet, skExif, u"make")->Value().empty());

    // An empty value removes both.
    packet.WriteProperty(skTIFF, u"ImageWidth", pkSimple, u"");
    EXPECT_EQ(Find(packet, skTIFF, u"imagewidth"), nullptr);
}

TEST(XMPPacketModel, DateTimeWritesXMLTextAndZeroRemoves) {
    TXMPPacket packet;
    packet.WriteProperty(skXMPBasic, u"CreateDate", EncodeDateTime(2009, 5, 17, 14, 3, 22, 7),
                         false);
    // Milliseconds are padded to three digits, so 7 becomes ".007".
    EXPECT_EQ(Find(packet, skXMPBasic, u"CreateDate")->Value(), u"2009-05-17T14:03:22.007Z");
    // A date of 0.0 counts as no date and takes the same path as an empty text.
    packet.WriteProperty(skXMPBasic, u"CreateDate", 0.0, false);
    EXPECT_EQ(Find(packet, skXMPBasic, u"CreateDate"), nullptr);
}

// Each separator closes an item, and an empty remainder after the last separator is dropped. So
// "a," gives one item and "a;;" gives two, the second empty, while a leading separator yields an
// empty first item.
TEST(XMPPacketModel, BagsAndSequencesSplitAtCommasAndSemicolons) {
    struct Case {
        std::u16string_view text, items;
    } cases[] = {
        {u"a, b;c", u"[a][ b][c]"}, {u"a,", u"[a]"},    {u",a", u"[][a]"},
        {u"a,,b", u"[a][][b]"},     {u"a;;", u"[a][]"}, {u"one", u"[one]"},
        {u"x ; y", u"[x ][ y]"}, // spaces are kept
    };
    for (const Case& c : cases) {
        TXMPPacket packet;
        packet.WriteProperty(skDublinCore, u"subject", pkBag, c.text);
        const TXMPProperty* bag = Find(packet, skDublinCore, u"subject");
        ASSERT_NE(bag, nullptr);
        EXPECT_EQ(Values(*bag), c.items);
        for (TXMPProperty& item : *bag)
            EXPECT_TRUE(item.Name().empty());
    }
}

TEST(XMPPacketModel, RewritingASequenceResizesIt) {
    CountingPacket packet;
    packet.WriteProperty(skDublinCore, u"creator", pkSeq, u"Ann");
    // The reference is held across the later writes, so rewriting must resize this same property
    // and not replace it with a new one.
    TXMPProperty& creator = *Find(packet, skDublinCore, u"creator");
    packet.WriteProperty(skDublinCore, u"creator", pkSeq, u"Ann, Bob");
    EXPECT_EQ(Values(creator), u"[Ann][ Bob]");
    // Items are joined with a bare comma; the blank comes from the second item, " Bob", which kept
    // it when the text was split.
    EXPECT_EQ(creator.ReadValue(), u"Ann, Bob");
    packet.WriteProperty(skDublinCore, u"creator", pkSeq, u"Cy");
    EXPECT_EQ(Values(creator), u"[Cy]");
}

TEST(XMPPacketModel, ReadValueByKind) {
    TXMPPacket packet;
    TXMPSchema& schema = packet.FindOrAddSchema(skDublinCore);
    TXMPProperty& seq = schema.AddProperty(u"seq");
    seq.SetKind(pkSeq);
    // A sequence without items gives the caller's default; once it has items, they decide the
    // result.
    EXPECT_EQ(seq.ReadValue(u"def"), u"def");
    seq.WriteValue(u"a");
    EXPECT_EQ(seq.ReadValue(u"def"), u"a");
    seq.WriteValue(u"a,b,c");
    EXPECT_EQ(seq.ReadValue(u"def"), u"a,b,c");
    seq.WriteValue(u"a,,c");
    EXPECT_EQ(seq.ReadValue(u"def"), u"a,,c"); // items use an empty default

    TXMPProperty& structure = schema.AddProperty(u"st");
    structure.SetKind(pkStructure);
    structure.WriteSubProperty(u"f", pkSimple, u"v");
    // A structure has no single value to read, so the default comes back although it has a filled
    // field.
    EXPECT_EQ(structure.ReadValue(u"def"), u"def");

    TXMPProperty& simple = schema.AddProperty(u"simple");
    EXPECT_EQ(simple.ReadValue(u"def"), u"def");

    // Reading a language alternative without x-default adds one.
    TXMPProperty& alt = schema.AddProperty(u"alt");
    alt.SetKind(pkAltLang);
    alt.AddSubProperty(u"en").WriteValue(u"Hello");
    // The "en" text is not used as a fallback. The x-default item that the read adds is empty, so
    // the default is returned.
    EXPECT_EQ(alt.ReadValue(u"def"), u"def");
    EXPECT_EQ(Names(alt), u"[en][x-default]");
    // A plain write goes to the x-default item, so the count below stays at two.
    alt.WriteValue(u"Hola");
    EXPECT_EQ(alt.ReadValue(), u"Hola");
    EXPECT_EQ(alt.SubPropertyCount(), 2);
}

TEST(XMPPacketModel, SetKindRenamesOrDropsItems) {
    TXMPPacket packet;
    TXMPProperty& p = packet.FindOrAddSchema(skDublinCore).AddProperty(u"p");
    p.SetKind(pkBag);
    p.WriteValue(u"a,b");
    EXPECT_EQ(Names(p), u"[][]");
    // Language alternatives need named items, so unnamed ones get "SubProp" and their zero-based
    // index.
    p.SetKind(pkAltLang);
    EXPECT_EQ(Names(p), u"[SubProp0][SubProp1]");
    p.SetKind(pkStructure);
    EXPECT_EQ(Names(p), u"[SubProp0][SubProp1]");
    // Lists have unnamed items, so the names are dropped while the values and their order stay.
    p.SetKind(pkSeq);
    EXPECT_EQ(Names(p), u"[][]");
    EXPECT_EQ(Values(p), u"[a][b]");
    // A simple property cannot have children, so this step discards the items and their values.
    p.SetKind(pkSimple);
    EXPECT_EQ(p.SubPropertyCount(), 0);

    p.SetKind(pkStructure);
    p.SetSubPropertyCount(2);
    EXPECT_EQ(Names(p), u"[SubProp0][SubProp1]");
    // Shrinking cuts from the end, so the first item keeps its name.
    p.SetSubPropertyCount(1);
    EXPECT_EQ(Names(p), u"[SubProp0]");
}

// With duplicate names, finding returns the last match but removing takes the first. Code that
// finds an item and then removes it by name may therefore delete a different one.
TEST(XMPPacketModel, SubPropertiesByName) {
    TXMPPacket packet;
    TXMPProperty& s = packet.FindOrAddSchema(skExif).AddProperty(u"Flash");
    s.SetKind(pkStructure);
    s.AddSubProperty(u"a").WriteValue(u"1");
    s.AddSubProperty(u"b").WriteValue(u"2");
    s.AddSubProperty(u"a").WriteValue(u"3");
    TXMPProperty* found = nullptr;
    ASSERT_TRUE(s.FindSubProperty(u"a", found));
    EXPECT_EQ(found->Value(), u"3"); // the last one
    // Compares addresses: the existing item is returned, not an equal new one.
    EXPECT_EQ(&s.FindOrAddSubProperty(u"a"), found);
    EXPECT_TRUE(s.RemoveSubProperty(u"a")); // the first one
    EXPECT_EQ(Values(s), u"[2][3]");
    EXPECT_FALSE(s.RemoveSubProperty(u"zz"));

    TXMPProperty& bag = packet.FindOrAddSchema(skExif).AddProperty(u"Bag");
    bag.SetKind(pkBag);
    // A bag's items are unnamed, so the name given is dropped without an error.
    EXPECT_TRUE(bag.AddSubProperty(u"ignored").Name().empty());
    EXPECT_EQ(bag.SubProperties(0).Parent(), &bag);
    // The bag has one item, so index 1 is just past the end and must raise.
    EXPECT_THROW(bag.SubProperties(1), ERangeError);
}

TEST(XMPPacketModel, WriteSubPropertyFollowsThePolicy) {
    TXMPPacket packet;
    TXMPProperty& flash = packet.FindOrAddSchema(skExif).AddProperty(u"Flash");
    flash.WriteSubProperty(u"Fired", false); // a simple property becomes a structure
    EXPECT_EQ(flash.Kind(), pkStructure);
    flash.WriteSubProperty(u"Mode", 2);
    // Unlike WriteProperty, this keeps leading and trailing blanks.
    flash.WriteSubProperty(u"Note", pkSimple, u" kept as given ");
    EXPECT_EQ(Names(flash), u"[Fired][Mode][Note]");
    EXPECT_EQ(Values(flash), u"[False][2][ kept as given ]");

    packet.SetUpdatePolicy(upUpdateOnly);
    // "Return" does not exist yet, so upUpdateOnly ignores the write.
    flash.WriteSubProperty(u"Return", 1);
    EXPECT_EQ(flash.SubPropertyCount(), 3);
    flash.WriteSubProperty(u"Fired", true);
    EXPECT_EQ(flash.SubProperties(0).Value(), u"True");
    // An empty value deletes an existing field under upUpdateOnly too.
    flash.WriteSubProperty(u"Note", pkSimple, u"");
    EXPECT_EQ(Names(flash), u"[Fired][Mode]");
    packet.SetUpdatePolicy(upRemove);
    flash.WriteSubProperty(u"Mode", 3);
    EXPECT_EQ(Names(flash), u"[Fired]");

    // A language alternative keeps its kind when it gains an item.
    packet.SetUpdatePolicy(upAlwaysWrite);
    TXMPProperty& alt = packet.FindOrAddSchema(skExif).AddProperty(u"Alt");
    alt.SetKind(pkAltLang);
    alt.WriteSubProperty(u"en", pkSimple, u"Hi");
    EXPECT_EQ(alt.Kind(), pkAltLang);
}

TEST(XMPPacketModel, ChangesNotifyOnceAndEmptyTheRawPacket) {
    CountingPacket packet;
    packet.SetRawPacket("<x:xmpmeta xmlns:x='adobe:ns:meta/'><rdf:RDF "
                        "xmlns:rdf='http://www.w3.org/1999/02/22-rdf-syntax-ns#'/></x:xmpmeta>");
    EXPECT_EQ(packet.changes, 1); // a parse notifies but keeps the text
    // Taken as a copy, so later steps can tell whether the stored text has changed.
    const std::string raw = packet.GetRawPacket();
    ASSERT_FALSE(raw.empty());

    packet.FindOrAddSchema(skTIFF); // creating a schema notifies nothing
    EXPECT_EQ(packet.changes, 1);
    // Removing what is not there returns false, sends no notification and keeps the raw text.
    EXPECT_FALSE(packet.RemoveProperty(skTIFF, u"Make"));
    EXPECT_EQ(packet.changes, 1);
    EXPECT_EQ(packet.GetRawPacket(), raw);

    packet.WriteProperty(skTIFF, u"Make", pkSimple, u"Canon");
    const int afterWrite = packet.changes;
    // Just a rise is required here, as one write may both create the property and set its value;
    // the exact count is kept as the base for the steps below.
    EXPECT_GT(afterWrite, 1);
    // Reading after a change serialises the tree and keeps the text, so the next read can be
    // compared with it.
    const std::string serialised = packet.GetRawPacket(); // now kept again
    packet.WriteProperty(skTIFF, u"Make", pkSimple, u"Canon");
    EXPECT_EQ(packet.changes, afterWrite); // same value: no change
    EXPECT_EQ(packet.GetRawPacket(), serialised);

    EXPECT_TRUE(packet.RemoveProperty(skTIFF, u"Make"));
    // The removal counts as exactly one change, and the kept text has to be built anew.
    EXPECT_EQ(packet.changes, afterWrite + 1);
    EXPECT_NE(packet.GetRawPacket(), serialised);
}

TEST(XMPPacketModel, ClearAndItsNoOpCase) {
    CountingPacket packet;
    packet.SetRawPacket("<rdf:RDF xmlns:rdf='http://www.w3.org/1999/02/22-rdf-syntax-ns#'/>");
    // The parse has already notified, so the count is taken here to isolate what Clear adds.
    const int before = packet.changes;
    packet.Clear(); // nothing to clear: the text stays
    EXPECT_EQ(packet.changes, before);
    EXPECT_NE(packet.GetRawPacket().find("rdf:RDF"), std::string::npos);

    packet.SetAbout(u"uuid:1");
    packet.FindOrAddSchema(skExif).AddProperty(u"A");
    const int filled = packet.changes;
    packet.Clear();
    EXPECT_TRUE(packet.IsEmpty());
    EXPECT_TRUE(packet.About().empty());
    // Dropping the about text and the schema together sends one notification, not one for each.
    EXPECT_EQ(packet.changes, filled + 1);
}

TEST(XMPPacketModel, RemovePropertiesByNameList) {
    TXMPPacket packet;
    for (auto name : {u"a", u"b", u"a", u"c"})
        packet.FindOrAddSchema(skExif).AddProperty(name);
    // Every property with a listed name goes, duplicates included: a, b, a, c leaves just b.
    EXPECT_TRUE(packet.RemoveProperties(skExif, {u"a", u"c"}));
    EXPECT_EQ(Names(packet.Schemas(0)), u"[b]");
    EXPECT_FALSE(packet.RemoveProperties(skDublinCore, {u"b"}));
}

TEST(XMPPacketModel, EnumeratorsWalkFromMinusOne) {
    TXMPPacket packet;
    TXMPSchema& schema = packet.FindOrAddSchema(skExif);
    schema.AddProperty(u"a");
    schema.AddProperty(u"b");
    std::shared_ptr<IXMPPropertyIterator> it = schema.GetEnumerator();
    std::u16string seen;
    while (it->MoveNext())
        seen += it->Current().Name();
    EXPECT_EQ(seen, u"ab");
    // Once past the end, further calls keep returning false and do not start over.
    EXPECT_FALSE(it->MoveNext());
    // Properties and schemas point back to the very objects that hold them, so addresses are
    // compared.
    EXPECT_EQ(&schema.Properties(1).Schema(), &schema);
    EXPECT_EQ(&schema.Owner(), &packet);
}

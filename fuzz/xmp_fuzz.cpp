// XMP packet text: load, write the tree as text, load that again; the second
// tree must equal the first.
#include "byteorder.h"
#include "platform/exceptions.h"
#include "xmppacket.h"
#include "xmptext.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

using namespace lumbrel;

namespace {

[[noreturn]] void Fail(const char* what) {
    std::fprintf(stderr, "XMP round trip: %s\n", what);
    std::abort();
}

void CompareProperties(const IXMPPropertyList& a, const IXMPPropertyList& b) {
    if (a.GetPropertyCount() != b.GetPropertyCount()) Fail("property count differs");
    for (int i = 0; i < a.GetPropertyCount(); ++i) {
        const TXMPProperty& x = a.GetProperty(i);
        const TXMPProperty& y = b.GetProperty(i);
        if (x.Kind() != y.Kind()) Fail("property kind differs");
        if (x.Name() != y.Name()) Fail("property name differs");
        if (x.Kind() == pkSimple && x.Value() != y.Value()) Fail("property value differs");
        CompareProperties(x, y);
    }
}

void ComparePackets(const TXMPPacket& a, const TXMPPacket& b) {
    if (a.About() != b.About()) Fail("about differs");
    if (a.SchemaCount() != b.SchemaCount()) Fail("schema count differs");
    for (int i = 0; i < a.SchemaCount(); ++i) {
        const TXMPSchema& x = a.Schemas(i);
        const TXMPSchema& y = b.Schemas(i);
        if (x.NamespaceURI() != y.NamespaceURI()) Fail("namespace differs");
        CompareProperties(x, y);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    TXMPPacket first;
    TUserMemoryStream input(data, static_cast<int64_t>(size));
    try {
        first.LoadFromStream(input);
    } catch (const EInvalidXMPPacket&) {
        return 0;
    }
    // Untouched, the packet saves as read; the text written from the tree is
    // what a changed packet becomes.
    TMemoryStream saved;
    first.SaveToStream(saved);
    const std::string text = WriteXMPPacketText(first);

    TXMPPacket second;
    TUserMemoryStream written(text.data(), static_cast<int64_t>(text.size()));
    if (!second.TryLoadFromStream(written)) Fail("the written text does not load");
    ComparePackets(first, second);
    // An unchanged property is written from its element as read, so the first
    // writing may still change how its text is escaped; after that one round
    // the text must be a fixed point.
    const std::string again = WriteXMPPacketText(second);
    TXMPPacket third;
    TUserMemoryStream rewritten(again.data(), static_cast<int64_t>(again.size()));
    if (!third.TryLoadFromStream(rewritten)) Fail("the text written twice does not load");
    ComparePackets(first, third);
    if (WriteXMPPacketText(third) != again) Fail("the text written three times differs");
    return 0;
}

// Shared set-up of the typed property tests: containers read from built JPEG
// bytes, XMP packets with chosen properties, and reads of the packet tree.
#pragma once

#include "exifdata.h"
#include "platform/streams.h"
#include "support/tiff_builder.h"

#include <string>

namespace lumbrel::test {

inline void ReadJpeg(TCustomExifData& data, const std::string& jpeg) {
    TUserMemoryStream stream(jpeg.data(), static_cast<int64_t>(jpeg.size()));
    data.ReadFromJpegStream(stream);
}

// A packet whose one rdf:Description holds the given property elements; the
// prefixes dc, tiff, exif, xmp and MicrosoftPhoto are declared.
inline std::string XmpWith(const std::string& properties) {
    return "<?xpacket begin=\"\" id=\"W5M0MpCehiHzreSzNTczkc9d\"?>"
           "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf:RDF "
           "xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">"
           "<rdf:Description rdf:about=\"\" xmlns:dc=\"http://purl.org/dc/elements/1.1/\" "
           "xmlns:tiff=\"http://ns.adobe.com/tiff/1.0/\" "
           "xmlns:exif=\"http://ns.adobe.com/exif/1.0/\" "
           "xmlns:xmp=\"http://ns.adobe.com/xap/1.0/\" "
           "xmlns:MicrosoftPhoto=\"http://ns.microsoft.com/photo/1.0\">" +
           properties + "</rdf:Description></rdf:RDF></x:xmpmeta><?xpacket end=\"w\"?>";
}

// A container whose XMP packet (still pending, as after reading a file) is
// the given text, and whose sections are empty.
inline void ReadXmp(TCustomExifData& data, const std::string& packet) {
    ReadJpeg(data, MakeJpeg({JpegSegment(0xE1, XmpPayload(packet))}));
}

// The value of a top-level property (ReadValue: the x-default item, the
// items joined); "<none>" when the schema or property is missing.
inline std::u16string XmpValue(TXMPPacket& packet, TXMPSchemaKind kind, std::u16string_view name) {
    TXMPSchema* schema = nullptr;
    TXMPProperty* property = nullptr;
    if (!packet.FindSchema(kind, schema) || !schema->FindProperty(name, property)) return u"<none>";
    return property->ReadValue();
}

} // namespace lumbrel::test

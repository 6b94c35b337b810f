// The XMP side of what every copy carries (copyright, credit, keywords, job
// code, a track's position), shared by JPEG copies and the sidecars of
// other files.
#pragma once

#include "metadata/picture.h"
#include "xmppacket.h"

#include <string>
#include <string_view>
#include <vector>

namespace lumbrel {

// Adds to the bag kind:name the items it lacks (none repeated, in the
// given order after the ones there); a simple value there becomes the first
// item. Nothing changes when every item is there.
void AddXMPBagItems(TXMPPacket& packet, TXMPSchemaKind kind, std::u16string_view name,
                    const std::vector<std::u16string>& items);

bool HasXMPProperty(const TXMPPacket& packet, TXMPSchemaKind kind, std::u16string_view name);
// The property is there and holds text beyond blanks (in any of its items).
bool HasXMPText(const TXMPPacket& packet, TXMPSchemaKind kind, std::u16string_view name);

// dc:rights (when the packet has none but blanks, or with ReplaceCopyright),
// photoshop:Credit, dc:subject and photoshop:TransmissionReference.
void WriteCopyTagsXMP(TXMPPacket& packet, const TCopyTags& tags);

// exif:GPSVersionID, exif:GPSLatitude, exif:GPSLongitude, exif:GPSAltitude
// with its reference, exif:GPSTimeStamp and exif:GPSMapDatum; nothing when
// the packet has a latitude already.
void WriteGeoPositionXMP(TXMPPacket& packet, const TGeoPosition& position);

// Unix seconds as a TDateTime of the same clock (no zone applied).
TDateTime UnixSecondsToDateTime(int64_t seconds);

} // namespace lumbrel

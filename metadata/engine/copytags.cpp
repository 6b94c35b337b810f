/*
 * Fills an XMP packet with the descriptive tags and the track position of a copy. The functions
 * keep no state of their own: what is already in the packet decides what is added, so existing
 * rights text, keywords and coordinates can survive. The tag writer asks the text test about the
 * rights and hands the keywords to the bag merge. The position writer stops at an existing
 * latitude, and otherwise formats the coordinates and converts the track's seconds to a date for
 * the time stamp.
 */
#include "copytags.h"

#include "compositevalues.h"
#include "platform/datetext.h"

#include <algorithm>

namespace lumbrel {

namespace {
constexpr int64_t kSecsPerDay = 86400;
constexpr int64_t kUnixEpochDay = 25569; // 1970-01-01 in days since 1899-12-30
} // namespace

bool HasXMPProperty(const TXMPPacket& packet, TXMPSchemaKind kind, std::u16string_view name) {
    TXMPSchema* schema = nullptr;
    TXMPProperty* property = nullptr;
    return packet.FindSchema(kind, schema) && schema->FindProperty(name, property);
}

namespace {
// Spaces and control characters count as blank. The depth limit ends the recursion: values are
// tested down to depth 5, and nothing below that is visited.
bool HoldsText(const TXMPProperty& property, int depth) {
    const std::u16string& value = property.Value();
    if (std::any_of(value.begin(), value.end(), [](char16_t c) { return c > u' '; })) return true;
    if (depth > 4) return false;
    for (const TXMPProperty& item : property)
        if (HoldsText(item, depth + 1)) return true;
    return false;
}
} // namespace

bool HasXMPText(const TXMPPacket& packet, TXMPSchemaKind kind, std::u16string_view name) {
    TXMPSchema* schema = nullptr;
    TXMPProperty* property = nullptr;
    return packet.FindSchema(kind, schema) && schema->FindProperty(name, property) &&
           HoldsText(*property, 0);
}

void AddXMPBagItems(TXMPPacket& packet, TXMPSchemaKind kind, std::u16string_view name,
                    const std::vector<std::u16string>& items) {
    if (items.empty()) return;
    TXMPSchema& schema = packet.FindOrAddSchema(kind);
    TXMPProperty* bag = nullptr;
    // A property added here never stays empty: it has no present items, so at least the first item
    // is missing and gets written.
    if (!schema.FindProperty(name, bag)) bag = &schema.AddProperty(name);
    std::vector<std::u16string> present;
    if (bag->Kind() == pkSimple) {
        if (!bag->Value().empty()) present.push_back(bag->Value());
    } else {
        for (const TXMPProperty& item : *bag)
            present.push_back(item.Value());
    }
    std::vector<std::u16string> missing;
    for (const std::u16string& item : items)
        if (std::find(present.begin(), present.end(), item) == present.end() &&
            std::find(missing.begin(), missing.end(), item) == missing.end())
            missing.push_back(item);
    if (missing.empty()) return;
    // An ordered list is extended as it is. Any other kind is rebuilt from the values gathered
    // above, which must be read before the count is reset. A simple "sea" given "sea", "sun",
    // "sun" becomes a bag of "sea" and "sun".
    if (bag->Kind() != pkBag && bag->Kind() != pkSeq) {
        bag->SetKind(pkBag);
        bag->SetSubPropertyCount(0);
        for (const std::u16string& item : present)
            bag->AddSubProperty(u"").WriteValue(item);
    }
    for (const std::u16string& item : missing)
        bag->AddSubProperty(u"").WriteValue(item);
}

void WriteCopyTagsXMP(TXMPPacket& packet, const TCopyTags& tags) {
    // An empty field is skipped, so it never erases what the packet holds.
    if (!tags.Copyright.empty() &&
        (tags.ReplaceCopyright || !HasXMPText(packet, skDublinCore, u"rights")))
        packet.WritePropertyWithPolicy(upAlwaysWrite, skDublinCore, u"rights", pkAltLang,
                                       tags.Copyright);
    if (!tags.Credit.empty())
        packet.WritePropertyWithPolicy(upAlwaysWrite, skPhotoshop, u"Credit", pkSimple,
                                       tags.Credit);
    AddXMPBagItems(packet, skDublinCore, u"subject", tags.Keywords);
    if (!tags.JobCode.empty())
        packet.WritePropertyWithPolicy(upAlwaysWrite, skPhotoshop, u"TransmissionReference",
                                       pkSimple, tags.JobCode);
}

void WriteGeoPositionXMP(TXMPPacket& packet, const TGeoPosition& position) {
    if (HasXMPProperty(packet, skExif, u"GPSLatitude")) return;
    const auto write = [&](std::u16string_view name, std::u16string_view value) {
        packet.WritePropertyWithPolicy(upAlwaysWrite, skExif, name, pkSimple, value);
    };
    write(u"GPSVersionID", u"2.3.0.0");
    write(u"GPSLatitude", GPSCoordinateXMPText(position.Latitude, {'N', 'S'}));
    write(u"GPSLongitude", GPSCoordinateXMPText(position.Longitude, {'E', 'W'}));
    if (position.Altitude) {
        // The sign goes into the reference, as the altitude text carries only the magnitude: -12.5
        // gives "1".
        write(u"GPSAltitudeRef", *position.Altitude < 0 ? u"1" : u"0");
        write(u"GPSAltitude", GPSAltitudeXMPText(*position.Altitude));
    }
    write(u"GPSTimeStamp", DateTimeToXMLTime(UnixSecondsToDateTime(position.UtcSeconds), false));
    write(u"GPSMapDatum", u"WGS-84");
}

TDateTime UnixSecondsToDateTime(int64_t seconds) {
    int64_t day = seconds / kSecsPerDay, rem = seconds % kSecsPerDay;
    // Division truncates toward zero, so times before 1970 need a borrow: -1 gives day 0 and
    // remainder -1, corrected to day -1 and 86399.
    if (rem < 0) {
        rem += kSecsPerDay;
        --day;
    }
    return static_cast<double>(day + kUnixEpochDay) + static_cast<double>(rem) / kSecsPerDay;
}

} // namespace lumbrel

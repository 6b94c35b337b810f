#include "metadata/sidecar.h"

#include "copytags.h"
#include "xmppacket.h"
#include "xmptext.h"

#include "platform/streams.h"

namespace lumbrel {

namespace {
// Elements and attributes at most: each '<' and each '='.
size_t MarkupCount(std::string_view text) {
    size_t n = 0;
    for (const char c : text)
        n += static_cast<size_t>(c == '<' || c == '=');
    return n;
}
} // namespace

TBuiltSidecar BuildSidecar(std::string_view existing, const TSidecarValues& values) {
    TBuiltSidecar built;
    TXMPPacket packet;
    packet.SetHasSegmentHeader(false);
    if (!existing.empty()) {
        // A damaged sidecar is not worth losing the values over: they are
        // written alone, and the card's own file is never touched.
        built.ExistingMerged = MarkupCount(existing) <= kMaxSidecarMarkup;
        if (built.ExistingMerged) {
            TMemoryStream in;
            in.WriteBuffer(existing.data(), static_cast<int64_t>(existing.size()));
            in.SetPosition(0);
            built.ExistingMerged = packet.TryLoadFromStream(in);
        }
        if (!built.ExistingMerged) packet.Clear();
        packet.SetHasSegmentHeader(false);
    }
    if (!values.Author.empty())
        packet.WriteProperty(skDublinCore, u"creator", pkSeq, values.Author);
    if (!values.Comment.empty())
        packet.WriteProperty(skExif, u"UserComment", pkAltLang, values.Comment);
    if (!values.CaptureTime.empty()) {
        const std::u16string time(values.CaptureTime.begin(), values.CaptureTime.end());
        packet.WriteProperty(skExif, u"DateTimeOriginal", pkSimple, time);
    }
    WriteCopyTagsXMP(packet, values.Tags);
    if (values.Position) WriteGeoPositionXMP(packet, *values.Position);
    built.Text = WriteXMPPacketText(packet);
    return built;
}

} // namespace lumbrel

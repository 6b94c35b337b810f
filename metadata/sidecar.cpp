#include "metadata/sidecar.h"

#include "xmppacket.h"
#include "xmptext.h"

#include "platform/streams.h"

namespace lumbrel {

std::string BuildSidecar(std::string_view existing, const TSidecarValues& values) {
    TXMPPacket packet;
    packet.SetHasSegmentHeader(false);
    if (!existing.empty()) {
        TMemoryStream in;
        in.WriteBuffer(existing.data(), static_cast<int64_t>(existing.size()));
        in.SetPosition(0);
        // A damaged sidecar is not worth losing the values over: they are
        // written alone, and the card's own file is never touched.
        if (!packet.TryLoadFromStream(in)) packet.Clear();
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
    return WriteXMPPacketText(packet);
}

} // namespace lumbrel

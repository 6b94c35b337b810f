// The EXIF reader over any bytes: the container read from a JPEG stream,
// then every property getter, the composite values, the maker note, the
// thumbnail search and the XMP packet.
#include "exifdata.h"
#include "platform/exceptions.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

using namespace lumbrel;

namespace {

// Calls abort rather than assert, so a broken expectation still ends the process, and so counts as
// a finding, in builds that define NDEBUG.
void Check(bool condition) {
    if (!condition) std::abort();
}

// The body is empty because the work is done at the call: each argument is evaluated first, which
// runs the getter.
template <class... T> void Touch(const T&...) {}

void ReadResolution(const TCustomExifResolution& r) {
    Touch(r.X(), r.Y(), r.Unit());
}

void ReadVersion(const TCustomExifVersion& v) {
    Touch(v.AsString(), v.Major(), v.Minor(), v.Release());
}

void ReadCoordinate(const TGPSCoordinate& c) {
    Touch(c.Degrees(), c.Minutes(), c.Seconds(), c.Direction(), c.AsString());
}

// Runs twice per input, before and after the XMP packet is touched, so a getter added here is
// exercised in both states.
void ReadProperties(TExifData& d) {
    Touch(d.CameraMake(), d.CameraModel(), d.Copyright(), d.DateTime(), d.ImageDescription(),
          d.Orientation(), d.Software(), d.Author(), d.Comments(), d.Keywords(), d.Subject(),
          d.Title(), d.UserRating(), d.DateTimeOriginal(), d.DateTimeDigitized(), d.FileSource(),
          d.ImageUniqueID(), d.RelatedSoundFile(), d.SceneType(), d.SpectralSensitivity(),
          d.SubsecTime(), d.SubsecTimeOriginal(), d.SubsecTimeDigitized(), d.InteropTypeName());
    Touch(d.GPSAltitudeRef(), d.GPSSatellites(), d.GPSStatus(), d.GPSMeasureMode(), d.GPSSpeedRef(),
          d.GPSTrackRef(), d.GPSImgDirectionRef(), d.GPSDestBearingRef(), d.GPSMapDatum(),
          d.GPSDestDistanceRef(), d.GPSDateTimeUTC(), d.GPSDateStamp(), d.ThumbnailOrientation(),
          d.PixelXDimension(), d.PixelYDimension());

    ReadResolution(d.Resolution());
    ReadResolution(d.FocalPlaneResolution());
    ReadResolution(d.ThumbnailResolution());
    ReadVersion(d.ExifVersion());
    ReadVersion(d.FlashPixVersion());
    ReadVersion(d.InteropVersion());
    ReadVersion(d.GPSVersion());
    const TExifFlashInfo& flash = d.Flash();
    Touch(flash.Fired(), flash.Mode(), flash.Present(), flash.RedEyeReduction(),
          flash.StrobeLight(), flash.Energy(), flash.Flags());
    const TISOSpeedRatings& iso = d.ISOSpeedRatings();
    Touch(iso.AsString());
    // Runs one index past each end on purpose: with a Count of 2 it asks for -1, 0, 1 and 2, so
    // Items has to cope with both outer ones.
    for (int i = -1; i <= iso.Count(); ++i)
        Touch(iso.Items(i));
    ReadCoordinate(d.GPSLatitude());
    ReadCoordinate(d.GPSLongitude());
    ReadCoordinate(d.GPSDestLatitude());
    ReadCoordinate(d.GPSDestLongitude());
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    TUserMemoryStream stream(data, static_cast<int64_t>(size));
    TExifData exif;
    try {
        exif.ReadFromJpegStream(stream);
    } catch (const Exception&) {
        // Input refused with the library's own exception is a normal outcome. The property reads
        // below stand outside any try, so an exception from them escapes and counts as a finding.
        return 0;
    }
    ReadProperties(exif);

    try {
        // A null section skips the loop. Only the maker note format error is tolerated here; any
        // other exception leaves the function.
        if (TExifSection* note = exif.Sections(scMakerNote)) {
            for (const TExifTag* tag : *note)
                Touch(tag->AsString());
        }
    } catch (const EInvalidMakerNoteFormat&) {
    }

    uint32_t offset = 0;
    exif.FindThumbnail(nullptr, offset);
    const int64_t position = stream.Position();
    // The offset counts from OffsetBase, and a reported thumbnail must have at least 20 bytes of
    // input from its start: with size 1000 and base 12, the largest offset accepted is 968. The
    // sum is done in 64 bits so that a huge offset cannot wrap and pass.
    if (exif.FindThumbnail(&stream, offset))
        Check(exif.OffsetBase() + static_cast<int64_t>(offset) + 20 <= static_cast<int64_t>(size));
    // Holds whether or not a thumbnail was found: the search must put the caller's stream back
    // where it was.
    Check(stream.Position() == position);

    TXMPPacket& packet = exif.XMPPacket();
    Touch(packet.IsEmpty(), packet.SchemaCount());
    // With the packet parsed, the text properties read it as well.
    ReadProperties(exif);
    return 0;
}

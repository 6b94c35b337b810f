// The engine's face: what the organizer, the CLI and the windows do with a
// picture's metadata. A JPEG's head is read once; the values shown and named
// by are read from it; the copy's changes are made; the copy's head is
// merged. Errors are the EExifException and EInvalidJPEGHeader families of
// platform/exceptions.h and the platform's file errors. Everything else of
// the engine is internal to metadata/.
#pragma once

#include "platform/datetime.h"
#include "platform/streams.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lumbrel {

class TExifData;

// Reads the head of the JPEG at the source's position (everything from its
// SOI through the scan header: every segment the metadata work reads or
// rewrites) into head (positioned at 0) and returns the source position where
// the head ends (the end of the stream when there is no scan). Raises
// EInvalidJPEGHeader when the source does not start with FF D8.
// When rest is given and the first read reached the end of a small source,
// the bytes after the head go into rest (otherwise it is left empty) and the
// source stays at its end.
int64_t ReadJpegHead(TStream& source, TMemoryStream& head, TMemoryStream* rest = nullptr);

// The GPS date (its text, "YYYY:MM:DD" when well formed) and UTC time of day.
struct TGpsStamp {
    std::string Date;
    uint32_t Hour = 0, Minute = 0, Second = 0;
};

// What every copy carries beyond its author and comment (the copy's
// metadata template); an empty field writes nothing.
struct TCopyTags {
    std::u16string Copyright;
    bool ReplaceCopyright = false; // over a copyright the picture has
    std::u16string Credit;
    std::vector<std::u16string> Keywords; // added to the picture's, none repeated
    std::u16string JobCode;
    bool Empty() const {
        return Copyright.empty() && Credit.empty() && Keywords.empty() && JobCode.empty();
    }
};

// A position on the WGS-84 datum, taken from a track at an instant.
struct TGeoPosition {
    double Latitude = 0;                           // degrees, north positive
    double Longitude = 0;                          // degrees, east positive
    std::optional<double> Altitude = std::nullopt; // metres above sea level
    int64_t UtcSeconds = 0;                        // the instant, in Unix time
};

// One picture's metadata: its Exif, the maker note and the XMP packet.
class TPictureMetadata {
public:
    TPictureMetadata();
    ~TPictureMetadata();
    TPictureMetadata(TPictureMetadata&&) noexcept;
    TPictureMetadata& operator=(TPictureMetadata&&) noexcept;
    TPictureMetadata(const TPictureMetadata&) = delete;
    TPictureMetadata& operator=(const TPictureMetadata&) = delete;

    // The file is opened read-only and closed on every path.
    void ReadFromFile(const std::string& path);
    // A head as ReadJpegHead gives it (or a whole JPEG), from its position.
    void ReadFromHead(TStream& head);

    std::string CameraMake() const;
    std::string CameraModel() const;
    // XPAuthor, else Artist; text made only of blanks or control characters
    // reads as none.
    std::u16string Author() const;
    std::u16string Comments() const;
    // Before 1900 when the picture has none.
    TDateTime DateTimeOriginal() const;
    // SubSecTimeOriginal as written; empty when there is none.
    std::string CaptureSubSeconds() const;
    // The frame header gives no height (0): a DNL marker after the first scan
    // gives it, and the picture decoder reads no such picture.
    bool HeightAfterScan() const;
    // As written: 1 to 8 mean something, anything else nothing.
    int Orientation() const;
    // The texts of OffsetTimeOriginal and OffsetTime, in that order.
    std::vector<std::string> CaptureOffsetTexts() const;
    // When the GPS date and a rational time stamp with three parts are there.
    std::optional<TGpsStamp> GpsStamp() const;
    // The embedded Exif thumbnail's JPEG bytes; empty when there is none.
    std::vector<uint8_t> EmbeddedThumbnail() const;

    // A position of its own: GPS latitude and longitude in Exif, or their
    // XMP properties.
    bool HasGpsPosition() const;

    void SetAuthor(const std::u16string& author);
    void SetComments(const std::u16string& comments);
    // Author and comment also in the tags every viewer reads.
    void EnsureAuthorAndCommentsInCommonTags();
    // Offers every capture date the picture writes as text (Exif DateTimeOriginal,
    // DateTimeDigitized and DateTime as "YYYY:MM:DD HH:MM:SS"; XMP
    // exif:DateTimeOriginal, exif:DateTimeDigitized, tiff:DateTime,
    // xmp:CreateDate, xmp:ModifyDate and photoshop:DateCreated as written) to
    // edit: a returned text replaces it. An XMP packet that could not be read
    // is left as it was.
    using TDateEdit = std::function<std::optional<std::string>(std::string_view)>;
    void EditCaptureDates(const TDateEdit& exifDate, const TDateEdit& xmpDate);

    // Copyright (Exif Copyright when it is ASCII, XMP dc:rights), credit
    // (photoshop:Credit), keywords (XPKeywords and dc:subject, added to the
    // picture's) and job code (photoshop:TransmissionReference). A copyright
    // the picture has stays unless ReplaceCopyright.
    void ApplyCopyTags(const TCopyTags& tags);
    // The GPS directory (version, latitude, longitude, altitude when given,
    // date and time stamps, WGS-84 datum) and the XMP exif:GPS properties;
    // tags the directory already holds stay as they are.
    void SetGpsPosition(const TGeoPosition& position);

    // Writes the copy's head to target: the JPEG at head's position with its
    // first Exif and XMP replaced by this metadata, every other byte
    // unchanged. Nothing is written when head is no JPEG or a payload does
    // not fit one segment (EExifException).
    void MergeInto(TStream& head, TStream& target);

private:
    std::unique_ptr<TExifData> data_;
};

} // namespace lumbrel

// What a picture's copy will be: its name, the author the name credits, the
// author and comment the copy carries, its dates. Worked out in one place for
// the window's "Se copiará como:", lumbrel-cli show, the dry run and the batch.
#pragma once

#include "metadata/mediafile.h"
#include "metadata/picture.h"
#include "organizer/cameratable.h"
#include "organizer/capturetime.h"
#include "organizer/copydata.h"
#include "organizer/gpstrack.h"
#include "organizer/nametemplate.h"
#include "organizer/naming.h"
#include "organizer/pictureinfo.h"

#include <cstdint>
#include <ctime>
#include <optional>
#include <string>

namespace lumbrel {

struct TPlanSettings {
    std::string IniPath{};      // the name template and the common-tags key
    std::string TargetFolder{}; // full path; empty when only the name is asked for
    TAuthorField Author{};
    std::optional<int64_t> TimeShift = std::nullopt;    // for the whole run, over the table's
    std::optional<std::string> Template = std::nullopt; // over the settings' template
    bool CorrectDates = false; // the copy's capture dates are moved by the correction
    // "Datos de la copia" over the settings' (read from IniPath when none).
    std::optional<TCopyData> Data = std::nullopt;
    // Pictures without a position of their own are placed on it (none: not).
    const TGpsTrack* Track = nullptr;
    int64_t MaxGapSeconds = gpx::kDefaultMaxGapSeconds;
};

// The two author choices differ on purpose. The name credits whoever the
// user means: a typed author fills a picture that has none, even without
// "Reemplazar autor". The copy's metadata is changed only when asked: the
// typed author is written only with "Reemplazar autor"; otherwise the table
// fills a missing author. So a typed name can title a copy whose metadata
// keeps the table's author.
struct TNameCredit {
    std::string Author;
    std::string Pseudonym;
};
TNameCredit NameCredit(const std::string& pictureAuthor, const TAuthorField& field,
                       const TCameraRow* row);
// Empty optional: the copy keeps the picture's own author.
std::optional<std::string> WrittenAuthor(const std::string& pictureAuthor,
                                         const TAuthorField& field, const TCameraRow* row);

struct TCopyPlan {
    // The template's name, relative to the destination (it may hold folders);
    // the source's own path when the template gives that.
    std::string Name;
    std::string Target;     // TargetFolder + Name
    TNameValues NameValues; // the values as the name holds them
    TCaptureTimes Times;
    bool HasFileTime = false; // FileTime dates the copy; else it keeps the source's date
    timespec FileTime{};
    // What the copy carries, over what the picture had.
    std::optional<std::string> Author;
    std::optional<std::u16string> Comments; // the "Original:" note of a picture with no author
    bool CommonTags = false;                // author and comment also in the common tags
    bool CorrectDates = false;
    TCopyTags Tags; // copyright, credit, keywords and job code
    // With a track: the position the copy gets, or why none.
    std::optional<TGeoPosition> Position = std::nullopt;
    bool OwnPosition = false;  // the picture has one: never replaced
    bool NoTrackPoint = false; // its instant is outside the track or in a gap
};

// The tags of "Datos de la copia" for a copy of that author and capture time.
TCopyTags CopyTagsOf(const TCopyData& data, const std::string& author, TDateTime capture);

// The plan of a picture whose metadata was read (nothing in it changes).
// Raises what the name or the clock correction raise.
TCopyPlan PlanCopy(const TPictureMetadata& metadata, const std::string& sourcePath,
                   const TPlanSettings& settings, const TCameraTable& table);

// A picture read from its file, with what the preview and show tell of it.
struct TPlannedPicture {
    TPictureInfo Info;
    TCopyPlan Plan;
};
TPlannedPicture PlanPicture(const std::string& sourcePath, const TPlanSettings& settings,
                            const TCameraTable& table);

// The plan of a camera file that is copied byte for byte (a RAW, a HEIC, a
// video, ...): named and dated by the capture time the engine read, else by
// the file's modification time (Times.FromFile), with its own extension.
// Its author for the name is the table's or the typed one; nothing is
// written into it, so Author and Comments say what its sidecar would carry.
TCopyPlan PlanMediaCopy(const TMediaInfo& info, const std::string& sourcePath,
                        const TPlanSettings& settings, const TCameraTable& table);

// Any camera file: a JPEG as PlanPicture plans it, a RAW, HEIF or video
// file as PlanMediaCopy does (Info then holds its make, model and capture
// time). A file of no kind the engine knows is planned by its modification
// time when anyKind, else refused as PlanPicture refuses it.
struct TPlannedFile : TPlannedPicture {
    bool IsPicture = true; // a JPEG whose copy gets the author written in
    // What it is, and where its time came from: a code ("exif",
    // "movie_header", "quicktime", "file") and in Spanish ("EXIF", "fecha
    // del archivo", ...).
    std::string KindText;
    std::string TimeSourceCode;
    std::string TimeSourceText;
    int64_t PreviewOffset = 0; // an embedded JPEG preview, 0 when none
    int64_t PreviewLength = 0;
};
TPlannedFile PlanAnyFile(const std::string& sourcePath, const TPlanSettings& settings,
                         const TCameraTable& table, bool anyKind = false);

// What one read of any camera file gives PlanAnyFile: its kind and capture
// fields and, for a file planned as a JPEG, its metadata.
struct TAnyFileRead {
    TMediaInfo Media;
    std::optional<TPictureMetadata> Metadata; // only when PlannedAsPicture
};
// Whether PlanAnyFile plans a file of this kind as a JPEG, its metadata read.
bool PlannedAsPicture(TMediaKind kind, bool anyKind);
// The file read once, from its start: what ReadMediaInfo reads, then, for a
// file planned as a JPEG, its metadata (raising as PlanPicture does). With
// jpeg, such a file is read whole into it and its metadata from there: the
// metadata may point into those bytes.
TAnyFileRead ReadAnyFile(TStream& file, bool anyKind, TMemoryStream* jpeg = nullptr);
// PlanAnyFile from what was read of the file at sourcePath.
TPlannedFile PlanAnyFile(const TAnyFileRead& read, const std::string& sourcePath,
                         const TPlanSettings& settings, const TCameraTable& table);
// What PlanAnyFile tells of a file that is not planned as a JPEG, without
// its plan: Info, KindText, the time source and the preview's place.
TPlannedFile DescribeMediaFile(const TMediaInfo& info, const std::string& sourcePath);

// The sidecar values of a file copied by PlanMediaCopy's plan.
struct TSidecarValues;
TSidecarValues SidecarValuesOf(const TCopyPlan& plan, const TMediaInfo& info);

// Raises the batch's error for a name no copy can take: the template gives
// the source's own path, a name outside the destination, one that names no
// file, or a part longer than a file system takes. The error names the value
// that made it when there is one.
void CheckPlannedName(const TCopyPlan& plan, const std::string& sourcePath,
                      const std::string& targetFolder);

// Makes metadata what the copy will carry.
void ApplyPlan(const TCopyPlan& plan, TPictureMetadata& metadata);

} // namespace lumbrel

#include "organizer/copyplan.h"

#include "metadata/mediafile.h"
#include "metadata/picture.h"
#include "metadata/sidecar.h"
#include "organizer/catalogue.h"
#include "organizer/settings.h"
#include "platform/datetext.h"
#include "platform/exceptions.h"
#include "platform/files.h"
#include "platform/format.h"
#include "platform/unicode.h"

#include <algorithm>
#include <utility>

namespace lumbrel {

namespace {
// The longest folder or file name the file systems of Linux take.
constexpr size_t kNameMaxBytes = 255;

// Why a name is refused: the text that names the value that made it, and
// the one that sends the user to the template.
struct TRefusal {
    TText ByValue; // value, what value it is, name, detail
    TText ByName;  // name, detail
};
constexpr TRefusal kOutsideDestination{TText::ValueNameOutsideDestination,
                                       TText::NameOutsideDestination};
constexpr TRefusal kNamesNoFile{TText::ValueNameNamesNoFile, TText::NameNamesNoFile};
constexpr TRefusal kPartTooLong{TText::ValueNamePartTooLong, TText::NamePartTooLong};

// A name the batch cannot use: the value that made the offending part of
// it is named when there is one, else the template is.
[[noreturn]] void RefuseName(const std::string& name, const std::string& part,
                             const TNameValues& values, const TRefusal& refusal,
                             const std::string& detail = std::string()) {
    // The order decides who is named when several values occur in the same part: the author is
    // tried first, the job code last.
    const std::pair<const std::string*, TText> named[] = {
        {&values.author, TText::ValueAuthor},
        {&values.pseudonym, TText::ValuePseudonym},
        {&values.camera, TText::ValueCamera},
        {&values.job, TText::ValueJobCode}};
    // Empty values are skipped because an empty string is found in any text and would be blamed
    // for every name. An empty part matches no value, so its error falls back to the template's
    // text.
    const auto* offending = std::find_if(std::begin(named), std::end(named), [&](const auto& n) {
        return !n.first->empty() && part.find(*n.first) != std::string::npos;
    });
    if (offending != std::end(named))
        throw EInOutError(
            Text(refusal.ByValue, {*offending->first, Text(offending->second), name, detail}));
    throw EInOutError(Text(refusal.ByName, {name, detail}));
}

// Only the values the name holds, as it holds them.
TNameValues ValuesAsPlaced(const std::string& tmpl, TNameValues values) {
    // The pointers aim into the by-value parameter, so the caller's values stay as they were. The
    // date is not listed and passes through unchanged.
    const std::pair<std::string*, TPlaceholder> texts[] = {
        {&values.camera, TPlaceholder::Camera},
        {&values.pseudonym, TPlaceholder::Pseudonym},
        {&values.author, TPlaceholder::Author},
        {&values.job, TPlaceholder::JobCode}};
    const TPlaceholderSet held = PlaceholdersIn(tmpl);
    // A value whose placeholder the template lacks is cleared, so RefuseName cannot blame it for a
    // match that is only chance. The others are kept in their SafeNameValue form, since RefuseName
    // looks for them inside the finished name.
    for (const auto& [value, placeholder] : texts)
        *value = held.Has(placeholder) ? SafeNameValue(*value) : std::string();
    return values;
}
// The template's name, with the source's own extension.
void NameCopy(TCopyPlan& plan, const std::string& sourcePath, const TPlanSettings& settings,
              const std::string& camera, const std::string& author, const TCameraRow* row,
              const std::string& jobCode) {
    // No template yet: the one the configurator shows by default.
    std::string tmpl = settings.Template ? *settings.Template : ReadNameTemplate(settings.IniPath);
    // The extension is exchanged before the comparison with the source path: for "/a/b.NEF", the
    // template "/a/b.jpg" becomes "/a/b.NEF" and counts as the source itself.
    tmpl = ChangeFileExt(tmpl, ExtractFileExt(sourcePath));
    if (tmpl == sourcePath) {
        // Kept literally, with no placeholder filled and NameValues left empty, so that
        // CheckPlannedName can recognise it by comparing it with the source path.
        plan.Name = tmpl;
    } else {
        const TNameCredit credit = NameCredit(author, settings.Author, row);
        const TNameValues values{plan.Times.Corrected, camera, credit.Pseudonym, credit.Author,
                                 jobCode};
        plan.NameValues = ValuesAsPlaced(tmpl, values);
        plan.Name = FillPlaceholders(tmpl, values);
    }
    plan.Target = JoinPath(settings.TargetFolder, plan.Name);
}

// Who {Autor} of the copyright names: the author the copy carries, else the
// one its name credits.
std::string CopyAuthor(const TCopyPlan& plan, const std::string& pictureAuthor,
                       const TPlanSettings& settings, const TCameraRow* row) {
    // Reads plan.Author, so WrittenAuthor's result must already be in the plan. An author that is
    // present but empty, as a table row with an empty Nom gives, also goes on to NameCredit.
    std::string author = plan.Author.value_or(pictureAuthor);
    return author.empty() ? NameCredit(pictureAuthor, settings.Author, row).Author : author;
}

// The track's position at the capture instant, when there is a track.
void PlaceOnTrack(TCopyPlan& plan, const TPlanSettings& settings, bool ownPosition,
                  const std::optional<int64_t>& instant) {
    // Without a track all three position fields keep their defaults, so NoTrackPoint is not raised
    // for a run that never asked for positions.
    if (!settings.Track || settings.Track->Empty()) return;
    if (ownPosition) {
        plan.OwnPosition = true;
        return;
    }
    // A capture without a known instant ends like one outside the track: no position, and
    // NoTrackPoint set.
    if (instant) plan.Position = settings.Track->PositionAt(*instant, settings.MaxGapSeconds);
    plan.NoTrackPoint = !plan.Position;
}

// "2024-05-01T10:20:30.120+02:00": the time as XMP writes it, with the
// sub-seconds and offset the file records.
std::string XmpCaptureText(const TMediaInfo& info, TDateTime wall) {
    std::string text = IsoDateTimeText(wall, false);
    // Only digits may follow the point: "120" adds ".120", while an empty text or one with a space
    // or letter adds nothing and leaves whole seconds.
    if (!info.SubSeconds.empty() && std::all_of(info.SubSeconds.begin(), info.SubSeconds.end(),
                                                [](char c) { return c >= '0' && c <= '9'; }))
        text += "." + info.SubSeconds;
    // ParseUtcOffset only decides whether the offset is usable; the text is added in the file's
    // own spelling.
    if (ParseUtcOffset(info.OffsetText)) text += info.OffsetText;
    return text;
}
} // namespace

TCopyTags CopyTagsOf(const TCopyData& data, const std::string& author, TDateTime capture) {
    TCopyTags tags;
    if (!data.Copyright.empty())
        tags.Copyright = Utf8ToUtf16(FillCopyright(data.Copyright, author, capture));
    tags.ReplaceCopyright = data.ReplaceCopyright;
    tags.Credit = Utf8ToUtf16(data.Credit);
    for (const std::string& word : SplitKeywords(data.Keywords))
        tags.Keywords.push_back(Utf8ToUtf16(word));
    tags.JobCode = Utf8ToUtf16(data.JobCode);
    return tags;
}

// The picture's author stands unless it is empty or Replace is on. With "Ana" in the picture and
// "Luis" typed, the credit is Ana without Replace and Luis with it. Replace with nothing typed
// clears the author, which lets the table row supply one.
TNameCredit NameCredit(const std::string& pictureAuthor, const TAuthorField& field,
                       const TCameraRow* row) {
    TNameCredit credit{pictureAuthor, {}};
    if (credit.Author.empty() || field.Replace) {
        credit.Author = field.Text;
        credit.Pseudonym = NamePseudonymOf(field.Text);
    }
    if (row) {
        // Author and pseudonym are filled separately, so a typed author without a pseudonym keeps
        // the typed name and takes the row's Mot.
        if (credit.Author.empty()) credit.Author = row->Nom;
        if (credit.Pseudonym.empty()) credit.Pseudonym = row->Mot;
    }
    return credit;
}

// A typed author is returned only with Replace; otherwise the row's Nom fills a missing author, or
// takes over when Replace is on with nothing typed. With "Luis" typed, no Replace, an empty
// picture author and no row, the result is nullopt, although NameCredit still credits Luis. The
// row's Nom is returned even when it is empty, which is not the same as nullopt.
std::optional<std::string> WrittenAuthor(const std::string& pictureAuthor,
                                         const TAuthorField& field, const TCameraRow* row) {
    if (!field.Text.empty() && field.Replace) return field.Text;
    if ((pictureAuthor.empty() || field.Replace) && row) return row->Nom;
    return std::nullopt;
}

TCopyPlan PlanCopy(const TPictureMetadata& metadata, const std::string& sourcePath,
                   const TPlanSettings& settings, const TCameraTable& table) {
    TCopyPlan plan;
    const std::string camera = CameraKey(metadata.CameraMake(), metadata.CameraModel());
    const TCameraRow* row = table.Lookup(camera);
    // Before anything in the picture changes: the name, the date folders and
    // the copy's date follow the corrected time.
    plan.Times = CaptureTimes(metadata, sourcePath, row, settings.TimeShift);
    // Works from plan.Times, so it has to follow CaptureTimes; the date itself arrives in
    // plan.FileTime and the result says whether to use it.
    plan.HasFileTime = CopyFileTime(metadata, sourcePath, plan.Times, plan.FileTime);

    const std::string pictureAuthor = Utf16ToUtf8(metadata.Author());
    const TCopyData data = settings.Data ? *settings.Data : ReadCopyData(settings.IniPath);
    NameCopy(plan, sourcePath, settings, camera, pictureAuthor, row, data.JobCode);
    // The note is added behind the existing comment and only when the copy gets another path:
    // "Playa" from IMG_1.JPG becomes "Playa Original:IMG_1.JPG".
    if (plan.Target != sourcePath && pictureAuthor.empty())
        plan.Comments =
            metadata.Comments() + u" Original:" + Utf8ToUtf16(ExtractFileName(sourcePath));
    plan.Author = WrittenAuthor(pictureAuthor, settings.Author, row);
    plan.Tags =
        CopyTagsOf(data, CopyAuthor(plan, pictureAuthor, settings, row), plan.Times.Corrected);
    plan.CommonTags = ReadCommonTags(settings.IniPath);
    plan.CorrectDates = settings.CorrectDates;
    // PlaceOnTrack tests the track as well, but its arguments are evaluated before the call; this
    // test spares the CaptureInstant work when there is no track.
    if (settings.Track)
        PlaceOnTrack(plan, settings, metadata.HasGpsPosition(),
                     CaptureInstant(metadata, plan.Times));
    return plan;
}

TCopyPlan PlanMediaCopy(const TMediaInfo& info, const std::string& sourcePath,
                        const TPlanSettings& settings, const TCameraTable& table) {
    TCopyPlan plan;
    const std::string camera = CameraKey(info.Make, info.Model);
    // An empty key is not looked up. NameCredit and WrittenAuthor take the null row as a camera
    // without a table entry.
    const TCameraRow* row = camera.empty() ? nullptr : table.Lookup(camera);
    TCaptureTimes& times = plan.Times;
    times = CaptureTimes(info, sourcePath, row, settings.TimeShift);
    // Worked out once and used twice, so the copy's file date and its instant on the track rest on
    // the same offset.
    const std::optional<int32_t> offset = CaptureUtcOffset(info);
    plan.HasFileTime = CopyFileTime(offset, info.SubSeconds, sourcePath, times, plan.FileTime);
    const TCopyData data = settings.Data ? *settings.Data : ReadCopyData(settings.IniPath);
    // The empty picture author lets a typed author into the name even without Replace, with the
    // table's as the next choice.
    NameCopy(plan, sourcePath, settings, camera, std::string(), row, data.JobCode);
    // What a sidecar carries: the author the copy's metadata would get, and
    // the original name, as a picture without an author gets it.
    plan.Author = WrittenAuthor(std::string(), settings.Author, row);
    plan.Tags = CopyTagsOf(data, CopyAuthor(plan, std::string(), settings, row), times.Corrected);
    // Unlike in PlanCopy, no author can hold the note back here, and there is no earlier comment
    // to join it to, hence no leading space.
    if (plan.Target != sourcePath)
        plan.Comments = u"Original:" + Utf8ToUtf16(ExtractFileName(sourcePath));
    plan.CorrectDates = settings.CorrectDates;
    PlaceOnTrack(plan, settings, info.HasGpsDirectory, CaptureInstant(times, offset));
    return plan;
}

namespace {
struct TKindText {
    TMediaKind Kind;
    TText Text;
};
constexpr TKindText kKindTexts[] = {
    {mkJpeg, TText::KindJpeg},   {mkTiffRaw, TText::KindTiffRaw}, {mkHeif, TText::KindHeif},
    {mkCr3, TText::KindCr3},     {mkVideo, TText::KindVideo},     {mkRaf, TText::KindRaf},
    {mkOther, TText::KindOther},
};
struct TSourceText {
    TMediaTimeSource Source;
    const char* Code;
    TText Text;
};
constexpr TSourceText kTimeSourceTexts[] = {
    {msExif, "exif", TText::TimeFromExif},
    {msMovieHeader, "movie_header", TText::TimeFromMovieHeader},
    {msQuickTimeKey, "quicktime", TText::TimeFromQuickTimeKey},
    {msNone, "file", TText::TimeFromFile},
};

// Where a planned file's capture time came from, as show tells it.
void SetTimeSource(TPlannedFile& file, TMediaTimeSource source) {
    // A time taken from the file overrules the source the caller names, and msNone stands for it
    // in the table above. Plan.Times must therefore be filled before this is called.
    if (file.Plan.Times.FromFile) source = msNone;
    for (const TSourceText& t : kTimeSourceTexts)
        if (t.Source == source) {
            file.TimeSourceCode = t.Code;
            file.TimeSourceText = Text(t.Text);
        }
}
} // namespace

// A JPEG is a picture either way; anyKind only decides whether an mkOther file goes to the
// metadata reader or to the plain media plan.
bool PlannedAsPicture(TMediaKind kind, bool anyKind) {
    return kind == mkJpeg || (kind == mkOther && !anyKind);
}

TAnyFileRead ReadAnyFile(TStream& file, bool anyKind, TMemoryStream* jpeg) {
    TAnyFileRead read;
    file.SetPosition(0);
    read.Media = ReadMediaInfo(file);
    if (!PlannedAsPicture(read.Media.Kind, anyKind)) return read;
    // ReadMediaInfo has moved the stream, and the metadata or the full load must start from the
    // first byte again.
    file.SetPosition(0);
    TStream* source = &file;
    // When jpeg is given, the caller has to keep it alive and unchanged for as long as it uses the
    // returned metadata.
    if (jpeg) {
        jpeg->LoadFromStream(file);
        jpeg->SetPosition(0);
        source = jpeg;
    }
    read.Metadata.emplace();
    read.Metadata->ReadFromHead(*source);
    return read;
}

TPlannedFile DescribeMediaFile(const TMediaInfo& info, const std::string& sourcePath) {
    TPlannedFile file;
    file.IsPicture = false;
    file.Info.Make = info.Make;
    file.Info.Model = info.Model;
    // Also sets Times.FromFile, which SetTimeSource reads below, so the two calls cannot change
    // places.
    file.Info.Capture = CaptureTime(info, sourcePath, &file.Plan.Times.FromFile);
    for (const TKindText& k : kKindTexts)
        if (k.Kind == info.Kind) file.KindText = Text(k.Text);
    SetTimeSource(file, info.TimeSource);
    file.PreviewOffset = info.PreviewOffset;
    file.PreviewLength = info.PreviewLength;
    return file;
}

TPlannedFile PlanAnyFile(const TAnyFileRead& read, const std::string& sourcePath,
                         const TPlanSettings& settings, const TCameraTable& table) {
    if (read.Metadata) {
        TPlannedFile file;
        file.Info = PictureInfoOf(*read.Metadata, sourcePath);
        // The plan has to be in place before SetTimeSource, whose answer depends on its
        // Times.FromFile.
        file.Plan = PlanCopy(*read.Metadata, sourcePath, settings, table);
        file.KindText = Text(TText::KindJpeg);
        SetTimeSource(file, msExif);
        return file;
    }
    TPlannedFile file = DescribeMediaFile(read.Media, sourcePath);
    // Replaces the whole plan, including the FromFile flag DescribeMediaFile left there; the time
    // source texts made from that flag stay.
    file.Plan = PlanMediaCopy(read.Media, sourcePath, settings, table);
    return file;
}

TPlannedFile PlanAnyFile(const std::string& sourcePath, const TPlanSettings& settings,
                         const TCameraTable& table, bool anyKind) {
    TFileStream file(sourcePath, fmOpenRead);
    return PlanAnyFile(ReadAnyFile(file, anyKind), sourcePath, settings, table);
}

TSidecarValues SidecarValuesOf(const TCopyPlan& plan, const TMediaInfo& info) {
    TSidecarValues values;
    if (plan.Author) values.Author = Utf8ToUtf16(*plan.Author);
    if (plan.Comments) values.Comment = *plan.Comments;
    values.Tags = plan.Tags;
    values.Position = plan.Position;
    // A time that came from the file is not a capture time, so the sidecar gets none. Without
    // CorrectDates it gets the uncorrected time, even though the name follows the corrected one.
    if (!plan.Times.FromFile)
        values.CaptureTime =
            XmpCaptureText(info, plan.CorrectDates ? plan.Times.Corrected : plan.Times.Capture);
    return values;
}

TPlannedPicture PlanPicture(const std::string& sourcePath, const TPlanSettings& settings,
                            const TCameraTable& table) {
    TPictureMetadata metadata;
    metadata.ReadFromFile(sourcePath);
    TPlannedPicture picture;
    picture.Info = PictureInfoOf(metadata, sourcePath);
    picture.Plan = PlanCopy(metadata, sourcePath, settings, table);
    return picture;
}

void CheckPlannedName(const TCopyPlan& plan, const std::string& sourcePath,
                      const std::string& targetFolder) {
    const std::string& name = plan.Name;
    // A template that gives the source's own full path names nothing behind
    // the destination folder.
    if (name == sourcePath) throw EInOutError(std::string(Text(TText::TemplateGivesSourcePath)));
    // The whole name is passed as the offending part, so a value anywhere in it can be named in
    // the error.
    if (!IsInsideFolder(plan.Target, targetFolder))
        RefuseName(name, name, plan.NameValues, kOutsideDestination, targetFolder);
    // A name ending in a folder ("2012/", "x/.") would be taken for a file
    // name that is already there.
    const std::string last = ExtractFileName(plan.Target);
    if (last.empty() || last == "." || last == "..")
        RefuseName(name, last, plan.NameValues, kNamesNoFile);
    // Walks the parts between slashes: "2024/05/a.jpg" is checked as 0 to 4, 5 to 7 and 8 to 13,
    // and the last part ends at the name's size because find gives npos. Lengths are bytes, so an
    // accented letter in UTF-8 counts more than once.
    for (size_t start = 0; start < name.size();) {
        const size_t end = std::min(name.find('/', start), name.size());
        if (end - start > kNameMaxBytes)
            RefuseName(name, name.substr(start, end - start), plan.NameValues, kPartTooLong,
                       std::to_string(kNameMaxBytes));
        start = end + 1;
    }
}

// Fields absent from the plan leave the metadata's own values alone.
void ApplyPlan(const TCopyPlan& plan, TPictureMetadata& metadata) {
    if (plan.Comments) metadata.SetComments(*plan.Comments);
    if (plan.Author) metadata.SetAuthor(Utf8ToUtf16(*plan.Author));
    // Runs after the comment and author are set, so it works on the copy's values and not on the
    // picture's old ones.
    if (plan.CommonTags) metadata.EnsureAuthorAndCommentsInCommonTags();
    metadata.ApplyCopyTags(plan.Tags);
    if (plan.Position) metadata.SetGpsPosition(*plan.Position);
    // Moves the capture dates by the shift instead of writing plan.Times.Corrected over them.
    if (plan.CorrectDates) ShiftCaptureDates(metadata, plan.Times.Shift);
}

} // namespace lumbrel

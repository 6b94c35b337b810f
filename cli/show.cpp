#include "cli/show.h"

#include "organizer/cameraauthors.h"
#include "organizer/catalogue.h"
#include "organizer/copyplan.h"
#include "organizer/usertexts.h"
#include "platform/datetext.h"
#include "platform/datetime.h"
#include "platform/files.h"
#include "platform/format.h"
#include "platform/unicode.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <iostream>
#include <string_view>

namespace lumbrel::cli {

namespace {

// The fields of show's plain output: the JSON key and the label a reader sees.
constexpr std::pair<const char*, TText> kShowFields[] = {
    {"make", TText::CliShowMake},       {"model", TText::CliShowModel},
    {"author", TText::CliShowAuthor},   {"comments", TText::CliShowComments},
    {"capture", TText::CliShowCapture}, {"target", TText::CliShowTarget},
};

// What every file of the run is planned with.
struct TShowRun {
    const TCameraTable& Table;
    TPlanSettings Settings;
    bool Track;
};

// One file's row: its fields as the JSON gives them, or file and error.
nlohmann::json FileRow(const std::string& file, const TShowRun& run, std::string& timeSource) {
    nlohmann::json row;
    row["file"] = file;
    const TPlannedFile picture = PlanAnyFile(ExpandFileName(file), run.Settings, run.Table);
    timeSource = picture.TimeSourceText;
    row["make"] = picture.Info.Make;
    row["model"] = picture.Info.Model;
    row["author"] = picture.Info.Author;
    row["comments"] = picture.Info.Comments;
    row["capture"] = IsoDateTimeText(picture.Plan.Times.Capture, true);
    row["capture_source"] = picture.TimeSourceCode;
    // A file that is no JPEG is copied as it is, with --all-files.
    if (!picture.IsPicture) row["kind"] = picture.KindText;
    row["target"] = picture.Plan.Name;
    if (run.Track) {
        const TCopyPlan& plan = picture.Plan;
        row["position"] = plan.Position      ? PositionText(*plan.Position)
                          : plan.OwnPosition ? std::string(Text(TText::CliShowOwnPosition))
                                             : std::string(Text(TText::CliShowNoTrackPoint));
    }
    return row;
}

// "  label:" and the text in the column after the longest label.
void PrintField(TText label, const std::string& text) {
    const std::string_view name = Text(label);
    std::cout << "  " << name << ":"
              << std::string(12 - std::min<size_t>(Utf8Length(name), 11), ' ')
              << PrintableText(text) << "\n";
}

// The row as lines under the file's name.
void PrintRow(const std::string& file, const nlohmann::json& row, const std::string& timeSource) {
    std::cout << PrintableText(file) << "\n";
    if (row.contains("kind")) PrintField(TText::CliShowKind, row["kind"].get<std::string>());
    if (row.contains("error")) {
        PrintField(TText::CliShowError, row["error"].get<std::string>());
        return;
    }
    for (const auto& [key, label] : kShowFields) {
        std::string text = row[key].get<std::string>();
        if (std::string_view(key) == "capture")
            text = Text(TText::CliShowCaptureWithSource, {text, timeSource});
        PrintField(label, text);
    }
    if (row.contains("position"))
        PrintField(TText::CliShowPosition, row["position"].get<std::string>());
}

} // namespace

int Show(const TOptions& o, const TOrganizerSettings& s) {
    TCameraTable table;
    OpenCameraTableForReading(table, s.TablePath, s.IniPath);
    const std::shared_ptr<const TGpsTrack> track = TrackOf(o);
    const int64_t gap = o.gpxGap.value_or(ReadMaxGapSeconds(s.IniPath));
    const TShowRun run{table,
                       {s.IniPath,
                        {},
                        AuthorField(o),
                        o.timeShift,
                        o.nameTemplate,
                        false,
                        CopyDataOf(o, s.IniPath),
                        track.get(),
                        gap},
                       track != nullptr};
    nlohmann::json all = nlohmann::json::array();
    int status = 0;
    for (const std::string& file : o.files) {
        nlohmann::json row;
        std::string timeSource;
        try {
            row = FileRow(file, run, timeSource);
        } catch (const std::exception& e) {
            row = nlohmann::json{{"file", file}, {"error", UserText(e)}};
            status = 1;
        }
        if (o.json)
            all.push_back(row);
        else
            PrintRow(file, row, timeSource);
    }
    // Text from damaged metadata may not be UTF-8: replaced, never fatal.
    if (o.json)
        std::cout << all.dump(2, ' ', false, nlohmann::json::error_handler_t::replace) << "\n";
    return status;
}

} // namespace lumbrel::cli

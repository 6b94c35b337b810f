#include "organizer/copyplan.h"

#include "metadata/picture.h"
#include "organizer/settings.h"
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

constexpr char kSetTemplateHint[] =
    " Ponga una plantilla válida (\"Máscara del nombre de archivo\") en Lumbrelset.";

// A name the batch cannot use: the value that made the offending part of
// it is named when there is one, else the template is.
[[noreturn]] void RefuseName(const std::string& name, const std::string& part,
                             const TNameValues& values, const std::string& why) {
    const std::pair<const std::string*, const char*> named[] = {
        {&values.author, "autor"}, {&values.pseudonym, "seudónimo"}, {&values.camera, "cámara"}};
    const auto* offending = std::find_if(std::begin(named), std::end(named), [&](const auto& n) {
        return !n.first->empty() && part.find(*n.first) != std::string::npos;
    });
    if (offending != std::end(named))
        throw EInOutError("El valor \"" + *offending->first + "\" (" + offending->second +
                          ") no sirve para un nombre: el nombre \"" + name + "\" " + why + ".");
    throw EInOutError("El nombre \"" + name + "\" " + why + "." + kSetTemplateHint);
}

// Only the values the name holds, as it holds them.
TNameValues ValuesAsPlaced(const std::string& tmpl, TNameValues values) {
    const std::pair<std::string*, TPlaceholder> texts[] = {
        {&values.camera, TPlaceholder::Camera},
        {&values.pseudonym, TPlaceholder::Pseudonym},
        {&values.author, TPlaceholder::Author}};
    for (const auto& [value, placeholder] : texts)
        *value = HasPlaceholder(tmpl, placeholder) ? SafeNameValue(*value) : std::string();
    return values;
}
} // namespace

TNameCredit NameCredit(const std::string& pictureAuthor, const TAuthorField& field,
                       const TCameraRow* row) {
    TNameCredit credit{pictureAuthor, {}};
    if (credit.Author.empty() || field.Replace) {
        credit.Author = field.Text;
        credit.Pseudonym = NamePseudonymOf(field.Text);
    }
    if (row) {
        if (credit.Author.empty()) credit.Author = row->Nom;
        if (credit.Pseudonym.empty()) credit.Pseudonym = row->Mot;
    }
    return credit;
}

std::optional<std::string> WrittenAuthor(const std::string& pictureAuthor,
                                         const TAuthorField& field, const TCameraRow* row) {
    if (!field.Text.empty() && field.Replace) return field.Text;
    if ((pictureAuthor.empty() || field.Replace) && row) return row->Nom;
    return std::nullopt;
}

TCopyPlan PlanCopy(const TPictureMetadata& metadata, const std::string& sourcePath,
                   const TPlanSettings& settings, const TCameraTable& table) {
    TCopyPlan plan;
    const std::string camera = metadata.CameraMake() + metadata.CameraModel();
    const TCameraRow* row = table.Lookup(camera);
    // Before anything in the picture changes: the name, the date folders and
    // the copy's date follow the corrected time.
    plan.Times = CaptureTimes(metadata, sourcePath, row, settings.TimeShift);
    plan.HasFileTime = CopyFileTime(metadata, sourcePath, plan.Times, plan.FileTime);

    const std::string pictureAuthor = Utf16ToUtf8(metadata.Author());

    // No template yet: the one the configurator shows by default.
    std::string tmpl = settings.Template ? *settings.Template : ReadNameTemplate(settings.IniPath);
    tmpl = ChangeFileExt(tmpl, ExtractFileExt(sourcePath));
    if (tmpl == sourcePath) {
        plan.Name = tmpl;
    } else {
        const TNameCredit credit = NameCredit(pictureAuthor, settings.Author, row);
        const TNameValues values{plan.Times.Corrected, camera, credit.Pseudonym, credit.Author};
        plan.NameValues = ValuesAsPlaced(tmpl, values);
        plan.Name = FillPlaceholders(tmpl, values);
    }
    plan.Target = IncludeTrailingPathDelimiter(settings.TargetFolder) + plan.Name;

    if (plan.Target != sourcePath && pictureAuthor.empty())
        plan.Comments =
            metadata.Comments() + u" Original:" + Utf8ToUtf16(ExtractFileName(sourcePath));
    plan.Author = WrittenAuthor(pictureAuthor, settings.Author, row);
    plan.CommonTags = ReadCommonTags(settings.IniPath);
    plan.CorrectDates = settings.CorrectDates;
    return plan;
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
    if (name == sourcePath)
        throw EInOutError("La plantilla de nombre da la ruta del propio archivo." +
                          std::string(kSetTemplateHint));
    if (!IsInsideFolder(plan.Target, targetFolder))
        RefuseName(name, name, plan.NameValues,
                   "queda fuera de la carpeta destino \"" + targetFolder + "\"");
    // A name ending in a folder ("2012/", "x/.") would be taken for a file
    // name that is already there.
    const std::string last = ExtractFileName(plan.Target);
    if (last.empty() || last == "." || last == "..")
        RefuseName(name, last, plan.NameValues, "no nombra ningún archivo");
    for (size_t start = 0; start < name.size();) {
        const size_t end = std::min(name.find('/', start), name.size());
        if (end - start > kNameMaxBytes)
            RefuseName(name, name.substr(start, end - start), plan.NameValues,
                       Format("tiene una parte de más de %d bytes", int(kNameMaxBytes)));
        start = end + 1;
    }
}

void ApplyPlan(const TCopyPlan& plan, TPictureMetadata& metadata) {
    if (plan.Comments) metadata.SetComments(*plan.Comments);
    if (plan.Author) metadata.SetAuthor(Utf8ToUtf16(*plan.Author));
    if (plan.CommonTags) metadata.EnsureAuthorAndCommentsInCommonTags();
    if (plan.CorrectDates) ShiftCaptureDates(metadata, plan.Times.Shift);
}

} // namespace lumbrel

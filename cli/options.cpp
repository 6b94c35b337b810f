#include "cli/options.h"

#include "organizer/catalogue.h"
#include "organizer/settings.h"
#include "organizer/timeshift.h"
#include "platform/dirlist.h"
#include "platform/files.h"

// GCC 12 at -O2 sees a null string in CLI11's inlined splitting that
// cannot happen; only its header is spared the warning.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wnull-dereference"
#include <CLI/CLI.hpp>
#pragma GCC diagnostic pop

#include <algorithm>
#include <array>
#include <charconv>

namespace lumbrel::cli {

namespace {

// "--flag" in a line of its own options' column: the text starts at column 19.
constexpr size_t kUsageColumn = 19;

// The import flags in the synopsis of process, two a line.
std::string ImportSynopsis() {
    const std::string indent(43, ' ');
    std::string text;
    for (size_t i = 0; i < kImportOptionCount; ++i) {
        text += i % 2 == 0 ? (i == 0 ? indent : "\n" + indent) : " ";
        text += std::string("[--[no-]") + kImportOptions[i].Flag + "]";
    }
    return text;
}

// Each import flag with its lines, the key at their end.
std::string ImportLines() {
    const std::string indent(kUsageColumn, ' ');
    std::string text;
    for (const TImportOption& row : kImportOptions) {
        if (!text.empty()) text += '\n';
        std::string flag = std::string("  --") + row.Flag;
        flag += flag.size() + 2 <= kUsageColumn ? std::string(kUsageColumn - flag.size(), ' ')
                                                : "\n" + indent;
        text += flag;
        for (const char c : Text(row.Usage, {row.Key}))
            text += c == '\n' ? "\n" + indent : std::string(1, c);
    }
    return text;
}

// A mask with at least one non-empty part: an empty one would list nothing.
bool MatchesAnything(const std::string& mask) {
    return mask.find_first_not_of("; \t") != std::string::npos;
}

// The argument a CLI11 error stopped at, said as the program says it: a flag
// given a value was never an option here; otherwise the value option at the
// end lacks its value.
std::string ParseErrorText(const CLI::App& app, const std::vector<std::string>& args) {
    for (const std::string& a : args) {
        if (a == "--") break;
        const size_t eq = a.find('=');
        if (!a.starts_with("--") || eq == std::string::npos) continue;
        const CLI::Option* option = app.get_option_no_throw(a.substr(0, eq));
        if (option && option->get_expected_max() == 0) return Text(TText::CliUnknownOption, {a});
    }
    return args.empty() ? std::string(Text(TText::CliCommandNeedsValue))
                        : Text(TText::CliOptionNeedsValue, {args.back()});
}

[[noreturn]] void Refuse(const std::string& message) {
    throw EUsageError(message);
}

[[noreturn]] void Refuse(TText text) {
    throw EUsageError(std::string(Text(text)));
}

std::optional<int64_t> CheckedTimeShift(const std::string& text) {
    const std::optional<int64_t> shift = ParseTimeShift(text);
    if (!shift || text.find_first_not_of(" \t") == std::string::npos)
        Refuse(Text(TText::CliBadTimeShift, {text}));
    return shift;
}

int64_t CheckedGap(const std::string& text) {
    int64_t seconds = -1;
    const char* const last = text.data() + text.size();
    const auto [end, error] = std::from_chars(text.data(), last, seconds);
    if (text.empty() || error != std::errc() || end != last || seconds < 0 || seconds > 86400)
        Refuse(Text(TText::CliBadGpxGap, {text}));
    return seconds;
}

bool AnyImportFlag(const TOptions& o) {
    return std::any_of(o.import.begin(), o.import.end(),
                       [](const std::optional<bool>& flag) { return flag.has_value(); });
}

// Any option at all besides --settings.
bool AnyOption(const TOptions& o) {
    const bool values = o.author || o.source || o.dest || o.mask || o.nameTemplate || o.backup ||
                        o.timeShift || o.copyright || o.credit || o.keywords || o.job || o.gpxGap;
    const bool flags = o.json || o.keepAuthor || o.dryRun || o.quiet || o.verbose || o.verify ||
                       o.replaceCopyright || !o.gpx.empty();
    return values || flags || AnyImportFlag(o);
}

void CheckSettingsPath(const TOptions& o) {
    if (!o.files.empty() || AnyOption(o)) Refuse(TText::CliSettingsPathAlone);
}

void CheckShow(const TOptions& o) {
    if (o.files.empty()) Refuse(TText::CliShowNeedsFile);
    if (o.source || o.dest || o.mask || o.dryRun || o.quiet)
        Refuse(TText::CliFolderOptionsWithProcess);
    if (o.verbose) Refuse(TText::CliVerboseWithProcess);
    if (AnyImportFlag(o)) Refuse(TText::CliImportWithProcess);
    if (o.backup || o.verify) Refuse(TText::CliBackupWithProcess);
    if (o.copyright || o.credit || o.keywords || o.replaceCopyright)
        Refuse(TText::CliCopyDataWithProcess);
}

void CheckProcess(const TOptions& o) {
    if (!o.files.empty()) Refuse(TText::CliProcessTakesNoFiles);
    if (o.json) Refuse(TText::CliJsonWithShow);
}

// The command line read by CLI11 into a TOptions: the options are bound to
// its fields, so the parser stays where it was made.
class TParser {
public:
    TParser() { Define(); }
    TParser(const TParser&) = delete;
    TParser& operator=(const TParser&) = delete;

    TOptions Parse(int argc, char** argv) {
        const std::vector<std::string> args(argv + 1, argv + argc);
        try {
            app_.parse(argc, argv);
        } catch (const CLI::ParseError&) {
            Refuse(ParseErrorText(app_, args));
        }
        // --help wins over anything else on the line.
        if (o_.help) return o_;
        // CLI11 keeps what it did not know; "--" itself is kept there too.
        for (const std::string& extra : app_.remaining())
            if (extra != "--") Refuse(Text(TText::CliUnknownOption, {extra}));
        for (const TSwitch& s : switches_)
            if (s.option->count() > 0) *s.into = s.value;
        CheckValues();
        TakeWords();
        CheckCommand();
        return o_;
    }

private:
    // An on/off flag and its --no- form: unset keeps the settings key.
    struct TSwitch {
        std::string names;
        std::optional<bool>* into;
        bool value = false;
        CLI::Option* option = nullptr;
    };

    void ValueOption(const char* name, std::optional<std::string>& into) {
        app_.add_option_function<std::string>(name, [&into](const std::string& v) { into = v; });
    }
    void FlagOption(const char* name, bool& into) {
        app_.add_flag(name, into)->disable_flag_override();
    }

    void Define() {
        // The usage text is the program's own, in Spanish; options go before
        // or after the command, and the last of a repeated one counts.
        app_.set_help_flag();
        app_.allow_extras();
        app_.option_defaults()->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
        FlagOption("-h,--help", o_.help);
        app_.add_option("--settings", o_.settings);
        FlagOption("--json", o_.json);
        ValueOption("--author", o_.author);
        FlagOption("--keep-author", o_.keepAuthor);
        ValueOption("--source", o_.source);
        ValueOption("--dest", o_.dest);
        ValueOption("--mask", o_.mask);
        ValueOption("--template", o_.nameTemplate);
        ValueOption("--backup", o_.backup);
        FlagOption("--dry-run", o_.dryRun);
        FlagOption("--quiet", o_.quiet);
        FlagOption("--verbose", o_.verbose);
        ValueOption("--time-shift", timeShift_);
        ValueOption("--copyright", o_.copyright);
        ValueOption("--credit", o_.credit);
        ValueOption("--keywords", o_.keywords);
        ValueOption("--job", o_.job);
        // One file a time, repeated for more.
        app_.add_option("--gpx", o_.gpx)
            ->expected(1)
            ->allow_extra_args(false)
            ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
        ValueOption("--gpx-gap", gpxGap_);
        switches_[kImportOptionCount] = {"--verify,!--no-verify", &o_.verify};
        switches_[kImportOptionCount + 1] = {"--replace-copyright,!--no-replace-copyright",
                                             &o_.replaceCopyright};
        for (size_t i = 0; i < kImportOptionCount; ++i)
            switches_[i] = {std::string("--") + kImportOptions[i].Flag + ",!--no-" +
                                kImportOptions[i].Flag,
                            &o_.import[i]};
        for (TSwitch& s : switches_)
            s.option = app_.add_flag(s.names, s.value)->disable_flag_override();
        // The command, then the files ("--" ends the options: "-x.jpg" after
        // it is a file).
        app_.add_option("words", words_);
    }

    void CheckValues() {
        if (o_.mask && !MatchesAnything(*o_.mask)) Refuse(TText::CliMaskNeeded);
        if (o_.nameTemplate && o_.nameTemplate->empty()) Refuse(TText::CliTemplateNeeded);
        if (timeShift_) o_.timeShift = CheckedTimeShift(*timeShift_);
        if (gpxGap_) o_.gpxGap = CheckedGap(*gpxGap_);
        for (const std::string& file : o_.gpx)
            if (file.empty()) Refuse(TText::CliGpxNeeded);
    }

    void TakeWords() {
        if (words_.empty()) return;
        o_.command = words_.front();
        o_.files.assign(words_.begin() + 1, words_.end());
    }

    void CheckCommand() const {
        if (o_.command == "settings-path")
            CheckSettingsPath(o_);
        else if (o_.command == "show")
            CheckShow(o_);
        else if (o_.command == "process")
            CheckProcess(o_);
        else
            Refuse(o_.command.empty() ? std::string(Text(TText::CliNoCommand))
                                      : Text(TText::CliUnknownCommand, {o_.command}));
    }

    CLI::App app_;
    TOptions o_;
    std::optional<std::string> timeShift_, gpxGap_;
    std::vector<std::string> words_;
    // The import flags first, by their rows, then the others.
    std::array<TSwitch, kImportOptionCount + 2> switches_{};
};

} // namespace

TOptions ParseArguments(int argc, char** argv) {
    TParser parser;
    return parser.Parse(argc, argv);
}

std::string UsageText() {
    return Text(TText::CliUsage, {ImportSynopsis(), ImportLines()});
}

std::string DefaultSettingsPath() {
    return SettingsFilePath(IncludeTrailingPathDelimiter(ExecutableFolder()) +
                            settings::kIniFileName);
}

TAuthorField AuthorField(const TOptions& o) {
    TAuthorField f;
    f.Text = o.author.value_or("");
    // Typing ticks the box; --keep-author clears it again.
    f.Replace = !f.Text.empty() && !o.keepAuthor;
    return f;
}

TCopyData CopyDataOf(const TOptions& o, const std::string& iniPath) {
    TCopyData d = ReadCopyData(iniPath);
    d.Copyright = o.copyright.value_or(d.Copyright);
    d.ReplaceCopyright = o.replaceCopyright.value_or(d.ReplaceCopyright);
    d.Credit = o.credit.value_or(d.Credit);
    d.Keywords = o.keywords.value_or(d.Keywords);
    d.JobCode = o.job.value_or(d.JobCode);
    return d;
}

TImportOptions ImportOptionsOf(const TOptions& o, const std::string& iniPath) {
    TImportOptions import = ReadImportOptions(iniPath);
    for (size_t i = 0; i < kImportOptionCount; ++i)
        import.*kImportOptions[i].Field = o.import[i].value_or(import.*kImportOptions[i].Field);
    return import;
}

std::shared_ptr<const TGpsTrack> TrackOf(const TOptions& o) {
    if (o.gpx.empty()) return nullptr;
    auto track = std::make_shared<TGpsTrack>();
    for (const std::string& file : o.gpx)
        track->AddFile(ExpandFileName(file));
    return track;
}

} // namespace lumbrel::cli

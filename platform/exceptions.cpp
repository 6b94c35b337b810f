/*
 * Builds the engine's texts for errors. Each kind indexes a table of names and English texts, and
 * FillPlaceholders puts the values in. An Exception keeps its kind, values, reason and file name
 * as separate fields; the constructor and every setter call Compose, which derives the finished
 * strings from them again, so the setters can come in any order.
 */
#include "platform/exceptions.h"

#include <array>
#include <cstring>

namespace lumbrel {

namespace {

struct TKindText {
    std::string_view Name;
    std::string_view English;
};

constexpr std::array kKindTexts = {
#define LUMBREL_ERROR(name, english) TKindText{#name, english},
#include "platform/errorkinds.inc"
#undef LUMBREL_ERROR
};
// The table and TErrorKind are generated from the same list, which keeps a kind's number equal to
// its index; this checks that the sizes agree.
static_assert(kKindTexts.size() == static_cast<size_t>(TErrorKind::Count));

const TKindText& KindText(TErrorKind kind) {
    const auto index = static_cast<size_t>(kind);
    static constexpr TKindText kNone{"", ""};
    return index < kKindTexts.size() ? kKindTexts[index] : kNone;
}

// The values as views, behind a first one (the reason, for %0).
std::vector<std::string_view> Views(std::string_view first, const Exception::TArgs& args) {
    std::vector<std::string_view> views;
    views.reserve(args.size() + 1);
    views.push_back(first);
    for (const std::string& arg : args)
        views.push_back(arg);
    return views;
}

} // namespace

std::string_view EngineText(TErrorKind kind) {
    return KindText(kind).English;
}

std::string_view ErrorKindName(TErrorKind kind) {
    return KindText(kind).Name;
}

std::string FillPlaceholders(std::string_view text, std::span<const std::string_view> args,
                             char first) {
    std::string result;
    result.reserve(text.size() + 32);
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c != '%' || i + 1 == text.size()) {
            result += c;
            continue;
        }
        const char next = text[i + 1];
        // Both characters are consumed, so "%%1" gives "%1" and not a value. Inserted values are
        // not scanned again, so a percent sign in a path stays as it is. Only one digit counts:
        // "%10" is value 1 followed by "0".
        if (next == '%') {
            result += '%';
            ++i;
        } else if (next >= first && next <= '9' &&
                   static_cast<size_t>(next - first) < args.size()) {
            result += args[static_cast<size_t>(next - first)];
            ++i;
        } else {
            result += c;
        }
    }
    return result;
}

std::string SystemErrorText(int error) {
    std::array<char, 256> buffer{};
    // The GNU form: the text may be a static one rather than the buffer.
    return strerror_r(error, buffer.data(), buffer.size());
}

Exception::Exception(TErrorKind kind, TArgs args) : kind_(kind), args_(std::move(args)) {
    Compose();
}

void Exception::SetSystemReason(int error) {
    error_ = error;
    // A reason is either an errno or a kind, so setting one clears the other; error 0 leaves no
    // reason at all.
    reasonKind_.reset();
    reasonArgs_.clear();
    Compose();
}

void Exception::SetReason(TErrorKind kind, TArgs args) {
    error_ = 0;
    reasonKind_ = kind;
    reasonArgs_ = std::move(args);
    Compose();
}

void Exception::SetFileName(const std::string& name) {
    fileName_ = name;
    Compose();
}

void Exception::Compose() {
    // The reason comes first because the message may hold it as %0. Within a reason's own text %0
    // is empty, so its values start at %1, as a message's do.
    if (error_ != 0)
        reason_ = SystemErrorText(error_);
    else if (reasonKind_)
        reason_ = FillPlaceholders(EngineText(*reasonKind_), Views({}, reasonArgs_), '0');
    else
        reason_.clear();
    const std::string_view text = EngineText(kind_);
    message_ = FillPlaceholders(text, Views(reason_, args_), '0');
    // A text that holds its reason and has none ends where the reason would.
    if (reason_.empty())
        while (!message_.empty() && message_.back() == ' ')
            message_.pop_back();
    // what() returns a pointer into full_, so one obtained before a setter call must not be used
    // after it.
    full_.clear();
    if (!fileName_.empty()) full_ = fileName_ + ": ";
    full_ += message_;
    if (!reason_.empty() && text.find("%0") == std::string_view::npos) full_ += ": " + reason_;
}

} // namespace lumbrel

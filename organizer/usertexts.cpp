/*
 * Turns an exception into one line for the user out of catalogue texts. UserText separates the
 * program's own Exception from other types; for the former, Sentence fills the kind's text with
 * the arguments, ReasonOf supplies what follows the colon, and the file name goes in front. Errno
 * values are searched in a table, while kinds index an array directly.
 */
#include "organizer/usertexts.h"

#include "organizer/catalogue.h"
#include "platform/exceptions.h"

#include <array>
#include <cerrno>
#include <new>
#include <optional>
#include <vector>

namespace lumbrel {

namespace {

struct TErrnoText {
    int Error;
    TText Reason;
};

// Searched from the top, so the first match wins. Where a platform gives two names the same
// number, a later row is merely not reached, whereas duplicate case labels in a switch would not
// compile.
constexpr TErrnoText kErrnoTexts[] = {
    {ENOSPC, TText::ErrnoENOSPC},
    {EDQUOT, TText::ErrnoEDQUOT},
    {EACCES, TText::ErrnoEACCES},
    {EPERM, TText::ErrnoEPERM},
    {EROFS, TText::ErrnoEROFS},
    {ENOENT, TText::ErrnoENOENT},
    {ENOTDIR, TText::ErrnoENOTDIR},
    {ENAMETOOLONG, TText::ErrnoENAMETOOLONG},
    {EIO, TText::ErrnoEIO},
    {ENODEV, TText::ErrnoENODEV},
    {ENXIO, TText::ErrnoENXIO},
    {ENOTCONN, TText::ErrnoENOTCONN},
    {ESTALE, TText::ErrnoESTALE},
    {EISDIR, TText::ErrnoEISDIR},
    {EEXIST, TText::ErrnoEEXIST},
    {EMLINK, TText::ErrnoEMLINK},
    {EBUSY, TText::ErrnoEBUSY},
    {ETIMEDOUT, TText::ErrnoETIMEDOUT},
    {EFBIG, TText::ErrnoEFBIG},
    {EMFILE, TText::ErrnoEMFILE},
    {ENFILE, TText::ErrnoENFILE},
    {ENOMEM, TText::ErrnoENOMEM},
    {EINVAL, TText::ErrnoEINVAL},
    {EOPNOTSUPP, TText::ErrnoEOPNOTSUPP},
    {ENOSYS, TText::ErrnoENOSYS},
    {ENOTEMPTY, TText::ErrnoENOTEMPTY},
    {ELOOP, TText::ErrnoELOOP},
    {EXDEV, TText::ErrnoEXDEV},
    {ETXTBSY, TText::ErrnoETXTBSY},
    {EAGAIN, TText::ErrnoEAGAIN},
    {EINTR, TText::ErrnoEINTR},
    {EBADF, TText::ErrnoEBADF},
    {ENOLCK, TText::ErrnoENOLCK},
    {EOVERFLOW, TText::ErrnoEOVERFLOW},
    {ECANCELED, TText::ErrnoECANCELED},
    {ENOTTY, TText::ErrnoENOTTY},
    {ESPIPE, TText::ErrnoESPIPE},
    {EPIPE, TText::ErrnoEPIPE},
    {EILSEQ, TText::ErrnoEILSEQ},
};

// The user's sentence of each kind, from the catalogue: the names tie each
// kind to its text, so a kind without one does not compile.
constexpr std::array kKindTexts = {
#define LUMBREL_ERROR(name, english) TText::Error##name,
#include "platform/errorkinds.inc"
#undef LUMBREL_ERROR
};
// ErrorKindText uses the enum's value as index, so errorkinds.inc and TErrorKind must agree in
// order as well as in length; this checks the length.
static_assert(kKindTexts.size() == static_cast<size_t>(TErrorKind::Count));

std::string KindSentence(TErrorKind kind, const Exception::TArgs& args) {
    std::vector<std::string_view> views(args.begin(), args.end());
    return FillPlaceholders(ErrorKindText(kind), views);
}

// The reason an exception carries, in Spanish: its errno's or its kind's.
std::string ReasonOf(const Exception& e) {
    // An errno takes precedence over a reason kind. With neither, the empty result tells Sentence
    // to leave out the colon.
    if (e.SystemError() != 0) return SystemReasonText(e.SystemError());
    if (const std::optional<TErrorKind> reason = e.ReasonKind())
        return KindSentence(*reason, e.ReasonArgs());
    return {};
}

std::string Sentence(const Exception& e) {
    std::string text = KindSentence(e.Kind(), e.Args());
    if (const std::string reason = ReasonOf(e); !reason.empty()) text += ": " + reason;
    return text;
}

} // namespace

std::string_view ErrorKindText(TErrorKind kind) {
    const auto index = static_cast<size_t>(kind);
    // Count itself or a value beyond it gives an empty view instead of a read past the array; a
    // negative value turns into a huge size_t and ends the same way.
    return index < kKindTexts.size() ? Text(kKindTexts[index]) : std::string_view();
}

// Tries the table first, so a known errno wins even over a given systemText; then the caller's
// text, then the bare number.
std::string SystemReasonText(int error, std::string_view systemText) {
    for (const TErrnoText& t : kErrnoTexts)
        if (t.Error == error) return std::string(Text(t.Reason));
    // The system's own words are English: only a text of our own is kept.
    if (!systemText.empty() && (error == 0 || systemText != SystemErrorText(error)))
        return std::string(systemText);
    // An unlisted error still shows its number, so the user has something to quote; 0 without a
    // text gives an empty string.
    return error != 0 ? Text(TText::SystemErrorNumber, {std::to_string(error)}) : std::string();
}

std::string UserText(const std::exception& error) {
    // The pointer form of dynamic_cast yields null for another type instead of throwing, so the
    // tests below can follow.
    if (const auto* e = dynamic_cast<const Exception*>(&error)) {
        std::string text = Sentence(*e);
        return e->FileName().empty() ? text : e->FileName() + ": " + text;
    }
    if (dynamic_cast<const std::bad_alloc*>(&error)) return std::string(Text(TText::OutOfMemory));
    // Other exceptions have no kind to look up, so their own what() is shown unchanged.
    return error.what();
}

// Exactly 1 takes the singular; 0 and negative counts take many.
std::string CountText(int64_t count, std::string_view one, std::string_view many) {
    return std::to_string(count) + " " + std::string(count == 1 ? one : many);
}

} // namespace lumbrel

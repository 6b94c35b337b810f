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
    std::string_view Spanish;
};

constexpr TErrnoText kErrnoTexts[] = {
    {ENOSPC, "no queda espacio en el disco"},
    {EDQUOT, "se ha agotado la cuota de disco"},
    {EACCES, "no hay permiso"},
    {EPERM, "la operación no está permitida"},
    {EROFS, "el disco es de solo lectura"},
    {ENOENT, "no existe el archivo o la carpeta"},
    {ENOTDIR, "una parte de la ruta no es una carpeta"},
    {ENAMETOOLONG, "el nombre es demasiado largo"},
    {EIO, "error de lectura o escritura del dispositivo (¿se ha desconectado?)"},
    {ENODEV, "el dispositivo ya no está disponible"},
    {ENXIO, "el dispositivo ya no está disponible"},
    {ENOTCONN, "se ha perdido la conexión con el disco"},
    {ESTALE, "se ha perdido la conexión con el disco"},
    {EISDIR, "es una carpeta"},
    {EEXIST, "ya existe"},
    {EMLINK, "la carpeta tiene demasiados enlaces"},
    {EBUSY, "el dispositivo o el archivo está ocupado"},
    {ETIMEDOUT, "el disco no responde"},
    {EFBIG, "el archivo es demasiado grande para este disco"},
    {EMFILE, "hay demasiados archivos abiertos"},
    {ENFILE, "hay demasiados archivos abiertos en el sistema"},
    {ENOMEM, "no queda memoria libre"},
    {EINVAL, "el sistema no acepta la operación"},
    {EOPNOTSUPP, "el disco no admite la operación"},
    {ENOSYS, "el sistema no admite la operación"},
    {ENOTEMPTY, "la carpeta no está vacía"},
    {ELOOP, "demasiados enlaces simbólicos en la ruta"},
    {EXDEV, "el origen y el destino están en discos distintos"},
    {ETXTBSY, "el archivo está en uso"},
    {EAGAIN, "el recurso no está disponible ahora"},
    {EINTR, "la operación se interrumpió"},
    {EBADF, "el archivo ya no está abierto"},
    {ENOLCK, "no quedan bloqueos libres"},
    {EOVERFLOW, "un valor es demasiado grande"},
    {ECANCELED, "la operación se canceló"},
    {ENOTTY, "el dispositivo no admite la operación"},
    {ESPIPE, "el archivo no admite el acceso directo"},
    {EPIPE, "la conexión se ha cerrado"},
    {EILSEQ, "el nombre no es un texto válido"},
};

// The user's sentence of each kind, from the catalogue: the names tie each
// kind to its text, so a kind without one does not compile.
constexpr std::array kKindTexts = {
#define LUMBREL_ERROR(name, english) TText::Error##name,
#include "platform/errorkinds.inc"
#undef LUMBREL_ERROR
};
static_assert(kKindTexts.size() == static_cast<size_t>(TErrorKind::Count));

std::string KindSentence(TErrorKind kind, const Exception::TArgs& args) {
    std::vector<std::string_view> views(args.begin(), args.end());
    return FillPlaceholders(ErrorKindText(kind), views);
}

// The reason an exception carries, in Spanish: its errno's or its kind's.
std::string ReasonOf(const Exception& e) {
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
    return index < kKindTexts.size() ? Text(kKindTexts[index]) : std::string_view();
}

std::string SystemReasonText(int error, std::string_view systemText) {
    for (const TErrnoText& t : kErrnoTexts)
        if (t.Error == error) return std::string(t.Spanish);
    // The system's own words are English: only a text of our own is kept.
    if (!systemText.empty() && (error == 0 || systemText != SystemErrorText(error)))
        return std::string(systemText);
    return error != 0 ? Text(TText::SystemErrorNumber, {std::to_string(error)}) : std::string();
}

std::string UserText(const std::exception& error) {
    if (const auto* e = dynamic_cast<const Exception*>(&error)) {
        std::string text = Sentence(*e);
        return e->FileName().empty() ? text : e->FileName() + ": " + text;
    }
    if (dynamic_cast<const std::bad_alloc*>(&error)) return std::string(Text(TText::OutOfMemory));
    return error.what();
}

std::string CountText(int64_t count, std::string_view one, std::string_view many) {
    return std::to_string(count) + " " + std::string(count == 1 ? one : many);
}

} // namespace lumbrel

/*
 * Turns exceptions into Spanish sentences by looking their English messages up in constant tables.
 * UserText passes the program's own exceptions to Sentence, which builds file errors from their
 * parts and sends other messages through Translated, falling back on KindSentence when no table
 * entry matches. The system's reason is translated separately, by errno where there is one and by
 * its wording otherwise, and joined on after a colon. The tables are searched from the top and the
 * first match wins, so the order of entries matters wherever one could hide another.
 */
#include "organizer/usertexts.h"

#include "platform/exceptions.h"

#include <cerrno>
#include <cstring>
#include <new>

namespace lumbrel {

namespace {

// An English text, or a piece of one, and its replacement. The views point at string literals, so
// they stay valid for the whole run.
struct TText {
    std::string_view Engine;
    std::string_view Spanish;
};

// The engine's fixed messages.
constexpr TText kMessages[] = {
    {"JPEG header is not valid", "La imagen no es un JPEG válido (cabecera dañada)"},
    {"JPEG image is not valid", "La imagen no es un JPEG válido"},
    {"JPEG image is not valid: no image", "La imagen no es un JPEG válido: no tiene imagen"},
    {"JPEG image is too large to decode", "La imagen es demasiado grande para mostrarla"},
    {"JPEG codec could not start", "No se pudo poner en marcha el descodificador JPEG"},
    {"JPEG segment payload too large", "La imagen tiene un bloque de metadatos demasiado grande"},
    {"Stream read error", "No se pudo leer el archivo"},
    {"Stream write error", "No se pudo escribir el archivo"},
    {"Stream seek error", "No se pudo leer el archivo (posición no válida)"},
    {"Invalid stream size", "El archivo tiene un tamaño no válido"},
    {"Malformed TIFF data", "Los metadatos Exif de la imagen están dañados"},
    {"Invalid MakerNote format", "La nota del fabricante (MakerNote) de la imagen está dañada"},
    {"Tag may contain only ASCII string data",
     "Una etiqueta de texto solo admite caracteres ASCII"},
    {"No Exif header found", "La imagen no tiene cabecera Exif"},
    {"Illegal attempt to edit the Exif data in such a way that it would change the file structure",
     "Ese cambio alteraría la estructura de los datos Exif y no está permitido"},
    {"XMP packet is not valid", "Los metadatos XMP de la imagen no son válidos"},
    {"Range check error", "Valor fuera de rango"},
    {"Row index out of bounds", "Fila fuera de la tabla de cámaras"},
    {"Invalid argument to date encode", "Fecha no válida"},
    {"Invalid argument to time encode", "Hora no válida"},
    {"Cannot perform this operation on a closed dataset", "La tabla de cámaras no está abierta"},
    {"Cannot perform this operation on an empty dataset", "La tabla de cámaras está vacía"},
    {"Dataset not in edit or insert mode", "La tabla de cámaras no se está editando"},
    {"Missing data provider or data packet", "La tabla de cámaras no tiene archivo"},
};

// Messages that go on with a name or a detail after these words.
constexpr TText kPrefixes[] = {
    {"Unable to write to ", "No se puede escribir el archivo de configuración "},
    {"Cannot set the date of ", "No se puede poner la fecha del archivo "},
    {"Cannot flush ", "No se pudo guardar en el disco "},
    {"No free name for ", "No queda ningún nombre libre para "},
    {"Cannot read the current directory.", "No se puede leer la carpeta actual."},
    {"Cannot find the running program.", "No se encuentra el programa en ejecución."},
    {"JPEG image is not valid: ", "La imagen no es un JPEG válido: "},
    {"List index out of bounds", "Posición fuera de la lista"},
    {"Tag with ID of ", "Los metadatos Exif de la imagen están dañados: repiten la etiqueta "},
};

// Messages that begin with a value.
constexpr TText kSuffixes[] = {
    {" is not a valid integer value", " no es un número entero válido"},
    {" is not a valid floating point value", " no es un número válido"},
    {"\" already exists in section", "\" en una sección"},
};

// Reasons given in this system's own words, with no errno behind them.
constexpr TText kReasons[] = {
    {"It is not a regular file.", "No es un archivo normal."},
    {"A copy cannot leave its folder", "Una copia no puede salir de su carpeta"},
    {"File is shorter than when it was opened", "El archivo es más corto que cuando se abrió"},
    {"It is not a camera table file (", "No es un archivo de tabla de cámaras ("},
    {"It holds no camera table Cams (", "No contiene la tabla de cámaras Cams ("},
    {"A symbolic link is not followed: a copy stays inside ",
     "No se sigue un enlace simbólico: una copia queda dentro de "},
};

// Keyed by number rather than by wording, so the lookup does not depend on how the system phrases
// its error.
struct TErrnoText {
    int Error;
    std::string_view Spanish;
};

// These start in lower case because they follow a colon inside a sentence. An errno that is not
// listed falls back on the system's own words.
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
};

// The file-error kinds' leading words.
constexpr std::string_view kOpenLead = "No se puede abrir el archivo ";
// Indexed directly by EFCreateError's Kind(), so the order and number of these entries must agree
// with the values of that kind.
constexpr std::string_view kCreateLeads[] = {"No se puede crear el archivo ",
                                             "No se puede crear la carpeta ",
                                             "No se puede crear un archivo en la carpeta "};

// substr cuts its count to what is there, so a text shorter than start simply compares unequal.
bool StartsWith(std::string_view text, std::string_view start) {
    return text.substr(0, start.size()) == start;
}

// The size is tested first: with a shorter text the unsigned subtraction would wrap and substr
// would throw.
bool EndsWith(std::string_view text, std::string_view end) {
    return text.size() >= end.size() && text.substr(text.size() - end.size()) == end;
}

// A text through the tables: whole, else by its beginning and its end; an
// unknown text comes back as it is, known false.
std::string Translated(std::string_view text, bool& known) {
    known = true;
    // Whole messages go first, so "JPEG image is not valid: no image" gets its own sentence
    // instead of matching the prefix "JPEG image is not valid: " and keeping an English tail.
    for (const TText& t : kMessages)
        if (text == t.Engine) return std::string(t.Spanish);
    known = false;
    std::string result(text);
    for (const TText& t : kPrefixes)
        if (StartsWith(result, t.Engine)) {
            // Only the matched words change; the name or detail after them is kept. "No free name
            // for a.jpg" becomes "No queda ningún nombre libre para a.jpg".
            result = std::string(t.Spanish) + result.substr(t.Engine.size());
            known = true;
            break;
        }
    // Runs on the result of the prefix step, so one message can have both its beginning and its
    // end replaced. "'x' is not a valid integer value" keeps 'x' and changes only the rest.
    for (const TText& t : kSuffixes)
        if (EndsWith(result, t.Engine)) {
            result = result.substr(0, result.size() - t.Engine.size()) + std::string(t.Spanish);
            known = true;
            break;
        }
    return result;
}

// Matches by beginning, because some reasons go on with a detail, which is carried over untouched.
// An unknown or empty reason comes back as given.
std::string ReasonText(std::string_view reason) {
    for (const TText& t : kReasons)
        if (StartsWith(reason, t.Engine))
            return std::string(t.Spanish) + std::string(reason.substr(t.Engine.size()));
    return std::string(reason);
}

// The reason an exception carries, in Spanish where it can be.
std::string ReasonOf(const Exception& e, std::string_view givenReason) {
    // An errno decides first and the given words serve only as its fallback; without one, the
    // wording is all there is to look up.
    if (e.SystemError() != 0) return SystemReasonText(e.SystemError(), givenReason);
    return ReasonText(givenReason);
}

// For an engine message the tables do not know: the kind's sentence, with
// the engine's words as the detail.
std::string KindSentence(const Exception& e, const std::string& message) {
    // The first cast that succeeds decides, so a class must be tested before any base class of it
    // that is also listed here, or its own sentence would never be reached.
    if (dynamic_cast<const EInvalidXMPPacket*>(&e))
        return "Los metadatos XMP de la imagen no son válidos (" + message + ")";
    if (dynamic_cast<const EExifException*>(&e))
        return "Error en los metadatos Exif de la imagen (" + message + ")";
    if (dynamic_cast<const EInvalidGraphic*>(&e)) return "La imagen no es válida (" + message + ")";
    if (dynamic_cast<const EStreamError*>(&e))
        return "Error al leer o escribir el archivo (" + message + ")";
    if (dynamic_cast<const EDatabaseError*>(&e))
        return "Error en la tabla de cámaras (" + message + ")";
    if (dynamic_cast<const EIniFileException*>(&e))
        return "Error en el archivo de configuración (" + message + ")";
    if (dynamic_cast<const EInvalidXMPOperation*>(&e))
        return "Error en los metadatos XMP de la imagen (" + message + ")";
    if (dynamic_cast<const ERangeError*>(&e) || dynamic_cast<const EAssertionFailed*>(&e))
        return "Error interno del programa (" + message + ")";
    // The rest (EInOutError, EConvertError, EInvalidOperation of the windows,
    // Exception) is raised in Spanish.
    return message;
}

// Builds the sentence without the FileName() prefix, which UserText adds. File errors are put
// together from kind, path and reason, so their message text is not consulted.
std::string Sentence(const Exception& e) {
    if (const auto* file = dynamic_cast<const EFileError*>(&e)) {
        const auto* create = dynamic_cast<const EFCreateError*>(&e);
        // An EFCreateError is also an EFileError here, and the second cast only picks the leading
        // words; any other file error reads as a failure to open.
        std::string text(create ? kCreateLeads[create->Kind()] : kOpenLead);
        text += "\"" + file->Path() + "\"";
        const std::string reason = ReasonOf(e, file->Reason());
        if (!reason.empty()) text += ": " + reason;
        return text;
    }
    // A message that ends in its system reason (flush, file dates) has it
    // replaced, not repeated.
    std::string_view message = e.Message();
    std::string_view reason = e.SystemReason();
    bool reasonInMessage = false;
    // "Cannot flush a.jpg. No space left on device" with that reason is cut to "Cannot flush
    // a.jpg", which the prefix table then translates. With ENOSPC the result is "No se pudo
    // guardar en el disco a.jpg: no queda espacio en el disco".
    if (!reason.empty() && EndsWith(message, reason)) {
        message.remove_suffix(reason.size());
        // The separator before the reason goes too, since a colon takes its place below.
        while (!message.empty() && (message.back() == ' ' || message.back() == '.'))
            message.remove_suffix(1);
        reasonInMessage = true;
    }
    bool known = false;
    std::string text = Translated(message, known);
    // Here text is still the message as raised, because Translated changes nothing when it reports
    // known as false.
    if (!known) text = KindSentence(e, text);
    if (!reason.empty() || reasonInMessage) {
        const std::string spanish = ReasonOf(e, reason);
        if (!spanish.empty()) text += ": " + spanish;
    }
    return text;
}

} // namespace

// Tries the table, then systemText, then strerror. Error 0 with no text gives an empty string,
// which callers take to mean that there is no reason to add.
std::string SystemReasonText(int error, std::string_view systemText) {
    for (const TErrnoText& t : kErrnoTexts)
        if (t.Error == error) return std::string(t.Spanish);
    if (!systemText.empty()) return std::string(systemText);
    return error != 0 ? std::string(std::strerror(error)) : std::string();
}

// Exceptions from outside the program's own hierarchy carry no kind or reason to work with, so
// apart from bad_alloc they are shown with their what() unchanged.
std::string UserText(const std::exception& error) {
    if (const auto* e = dynamic_cast<const Exception*>(&error)) {
        std::string text = Sentence(*e);
        return e->FileName().empty() ? text : e->FileName() + ": " + text;
    }
    if (dynamic_cast<const std::bad_alloc*>(&error)) return "No queda memoria libre";
    return error.what();
}

// Only exactly 1 takes the singular; 0 and negative counts take the plural.
std::string CountText(int64_t count, std::string_view one, std::string_view many) {
    return std::to_string(count) + " " + std::string(count == 1 ? one : many);
}

} // namespace lumbrel

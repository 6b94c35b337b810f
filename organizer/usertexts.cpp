#include "organizer/usertexts.h"

#include "organizer/catalogue.h"
#include "platform/exceptions.h"

#include <cerrno>
#include <cstring>
#include <new>

namespace lumbrel {

namespace {

struct TEngineText {
    std::string_view Engine;
    std::string_view Spanish;
};

// The engine's fixed messages.
constexpr TEngineText kMessages[] = {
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
constexpr TEngineText kPrefixes[] = {
    {"Unable to write to ", "No se puede escribir el archivo de configuración "},
    {"Cannot set the date of ", "No se puede poner la fecha del archivo "},
    {"Cannot flush ", "No se pudo guardar en el disco "},
    {"No free name for ", "No queda ningún nombre libre para "},
    {"Cannot read the current directory", "No se puede leer la carpeta actual"},
    {"Cannot find the running program", "No se encuentra el programa en ejecución"},
    {"List index out of bounds", "Posición fuera de la lista"},
    {"Tag with ID of ", "Los metadatos Exif de la imagen están dañados: repiten la etiqueta "},
};

// Messages that begin with a value.
constexpr TEngineText kSuffixes[] = {
    {" is not a valid integer value", " no es un número entero válido"},
    {" is not a valid floating point value", " no es un número válido"},
    {"\" already exists in section", "\" en una sección"},
};

// Reasons given in this system's own words, with no errno behind them.
constexpr TEngineText kReasons[] = {
    {"It is not a regular file.", "No es un archivo normal."},
    {"A copy cannot leave its folder", "Una copia no puede salir de su carpeta"},
    {"File is shorter than when it was opened", "El archivo es más corto que cuando se abrió"},
    {"It is not a camera table file (", "No es un archivo de tabla de cámaras ("},
    {"It holds no camera table Cams (", "No contiene la tabla de cámaras Cams ("},
    {"A symbolic link is not followed: a copy stays inside ",
     "No se sigue un enlace simbólico: una copia queda dentro de "},
};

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

// The picture check's reasons and the JPEG decoder's (libjpeg's) messages,
// by their beginning: what follows them is left out, since it is English.
constexpr TEngineText kJpegReasons[] = {
    {"no start of image", "no empieza como un JPEG"},
    {"no frame header", "no tiene cabecera de imagen"},
    {"no scan header", "no tiene cabecera de datos de imagen"},
    {"Not a JPEG file", "no es un archivo JPEG"},
    {"Corrupt JPEG data", "los datos JPEG están dañados"},
    {"Premature end of JPEG file", "el archivo JPEG termina antes de tiempo"},
    {"Invalid JPEG file structure", "la estructura del JPEG no es válida"},
    {"Bogus", "la estructura del JPEG no es válida"},
    {"Unsupported JPEG process", "usa una codificación JPEG que no se admite"},
    {"Unsupported marker", "tiene un marcador JPEG que no se admite"},
    {"Unsupported color", "usa un espacio de color que no se admite"},
    // Not empty: its height comes after the image data, which the decoder does not read.
    {"Empty JPEG image (DNL not supported)",
     "su altura va en un marcador DNL tras la imagen, que el descodificador no lee"},
    {"Empty JPEG image", "la imagen JPEG está vacía"},
    {"Maximum supported image dimension", "la imagen es más grande de lo que se admite"},
    {"Huffman table", "le falta una tabla de Huffman"},
    {"Quantization table", "le falta una tabla de cuantificación"},
    {"Invalid component", "tiene un componente de color no válido"},
};
// Any other decoder message.
constexpr std::string_view kOtherJpegReason = "el descodificador JPEG la rechaza";
// The picture check names the file before its reason: "NAME": why.
constexpr std::string_view kJpegInvalidLead = "JPEG image is not valid: ";

std::string JpegReasonText(std::string_view reason) {
    for (const TEngineText& t : kJpegReasons)
        if (reason.substr(0, t.Engine.size()) == t.Engine) return std::string(t.Spanish);
    return std::string(kOtherJpegReason);
}

// "JPEG image is not valid: [\"NAME\": ]why" in Spanish.
std::string JpegInvalidText(std::string_view detail) {
    std::string text = "La imagen no es un JPEG válido: ";
    if (!detail.empty() && detail[0] == '"') {
        if (const size_t end = detail.find("\": ", 1); end != std::string_view::npos) {
            text += std::string(detail.substr(0, end + 1)) + ": ";
            detail.remove_prefix(end + 3);
        }
    }
    return text + JpegReasonText(detail);
}

// "The value of KEY in [SECTION] is longer than N bytes[; it is not used
// cut.]": a value of the settings file too long to be read whole.
bool TooLongValueText(std::string_view text, std::string& spanish) {
    constexpr std::string_view kLead = "The value of ", kIn = " in [",
                               kLonger = "] is longer than ";
    constexpr std::string_view kBytes = " bytes", kNotCut = "; it is not used cut.";
    if (text.substr(0, kLead.size()) != kLead) return false;
    const size_t in = text.find(kIn), longer = text.find(kLonger);
    if (in == std::string_view::npos || longer == std::string_view::npos || longer < in)
        return false;
    std::string_view rest = text.substr(longer + kLonger.size());
    const size_t bytes = rest.find(kBytes);
    if (bytes == std::string_view::npos) return false;
    const std::string_view after = rest.substr(bytes + kBytes.size());
    if (!after.empty() && after != kNotCut) return false;
    spanish = "El valor de " + std::string(text.substr(kLead.size(), in - kLead.size())) + " en [" +
              std::string(text.substr(in + kIn.size(), longer - in - kIn.size())) +
              "] tiene más de " + std::string(rest.substr(0, bytes)) + " bytes" +
              (after.empty() ? "" : " y no se usa cortado");
    return true;
}

// The file-error kinds' leading words.
constexpr std::string_view kOpenLead = "No se puede abrir el archivo ";
constexpr std::string_view kCreateLeads[] = {"No se puede crear el archivo ",
                                             "No se puede crear la carpeta ",
                                             "No se puede crear un archivo en la carpeta "};

bool StartsWith(std::string_view text, std::string_view start) {
    return text.substr(0, start.size()) == start;
}

bool EndsWith(std::string_view text, std::string_view end) {
    return text.size() >= end.size() && text.substr(text.size() - end.size()) == end;
}

// A text through the tables: whole, else by its beginning and its end; an
// unknown text comes back as it is, known false.
std::string Translated(std::string_view text, bool& known) {
    known = true;
    for (const TEngineText& t : kMessages)
        if (text == t.Engine) return std::string(t.Spanish);
    if (text.substr(0, kJpegInvalidLead.size()) == kJpegInvalidLead)
        return JpegInvalidText(text.substr(kJpegInvalidLead.size()));
    if (std::string spanish; TooLongValueText(text, spanish)) return spanish;
    known = false;
    std::string result(text);
    for (const TEngineText& t : kPrefixes)
        if (StartsWith(result, t.Engine)) {
            result = std::string(t.Spanish) + result.substr(t.Engine.size());
            known = true;
            break;
        }
    for (const TEngineText& t : kSuffixes)
        if (EndsWith(result, t.Engine)) {
            result = result.substr(0, result.size() - t.Engine.size()) + std::string(t.Spanish);
            known = true;
            break;
        }
    return result;
}

std::string ReasonText(std::string_view reason) {
    for (const TEngineText& t : kReasons)
        if (StartsWith(reason, t.Engine))
            return std::string(t.Spanish) + std::string(reason.substr(t.Engine.size()));
    return std::string(reason);
}

// The reason an exception carries, in Spanish where it can be.
std::string ReasonOf(const Exception& e, std::string_view givenReason) {
    if (e.SystemError() != 0) return SystemReasonText(e.SystemError(), givenReason);
    return ReasonText(givenReason);
}

// For an engine message the tables do not know: the kind's sentence, with
// the engine's words as the detail.
std::string KindSentence(const Exception& e, const std::string& message) {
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

std::string Sentence(const Exception& e) {
    if (const auto* file = dynamic_cast<const EFileError*>(&e)) {
        const auto* create = dynamic_cast<const EFCreateError*>(&e);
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
    if (!reason.empty() && EndsWith(message, reason)) {
        message.remove_suffix(reason.size());
        while (!message.empty() && (message.back() == ' ' || message.back() == '.'))
            message.remove_suffix(1);
        reasonInMessage = true;
    }
    bool known = false;
    std::string text = Translated(message, known);
    if (!known) text = KindSentence(e, text);
    if (!reason.empty() || reasonInMessage) {
        const std::string spanish = ReasonOf(e, reason);
        if (!spanish.empty()) text += ": " + spanish;
    }
    return text;
}

} // namespace

std::string SystemReasonText(int error, std::string_view systemText) {
    for (const TErrnoText& t : kErrnoTexts)
        if (t.Error == error) return std::string(t.Spanish);
    // The system's own words are English: only a text of our own is kept.
    if (!systemText.empty() && (error == 0 || systemText != std::strerror(error)))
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

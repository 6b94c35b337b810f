#include "organizer/usertexts.h"

#include "platform/exceptions.h"
#include "platform/inifile.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <new>
#include <stdexcept>

namespace lumbrel {
namespace {

// An exception as raised, and the file name the batch would add.
template <class E> E Named(E e, const std::string& file) {
    e.SetFileName(file);
    return e;
}

template <class E> E WithReason(E e, int error) {
    e.SetSystemReason(error);
    return e;
}

struct TCase {
    const char* Name;
    std::function<void()> Raise;
    std::string Expected;
};

std::string TextOf(const std::function<void()>& raise) {
    try {
        raise();
    } catch (const std::exception& e) {
        return UserText(e);
    }
    return "nothing raised";
}

TEST(UserTexts, EachErrorKindIsASpanishSentenceWithItsFileAndReason) {
    const TCase cases[] = {
        {"jpeg header", [] { throw EInvalidJPEGHeader(); },
         "La imagen no es un JPEG válido (cabecera dañada)"},
        {"jpeg header, named", [] { throw Named(EInvalidJPEGHeader(), "a.jpg"); },
         "a.jpg: La imagen no es un JPEG válido (cabecera dañada)"},
        {"jpeg image with detail",
         [] {
             throw EInvalidGraphic(
                 "JPEG image is not valid: \"a.jpg\": Premature end of JPEG file");
         },
         "La imagen no es un JPEG válido: \"a.jpg\": el archivo JPEG termina antes de tiempo"},
        {"unknown graphic text", [] { throw EInvalidGraphic("Bogus marker"); },
         "La imagen no es válida (Bogus marker)"},
        {"read error", [] { throw EReadError(); }, "No se pudo leer el archivo"},
        {"read error, named, EIO", [] { throw Named(EReadError(EIO), "b.jpg"); },
         "b.jpg: No se pudo leer el archivo: error de lectura o escritura del dispositivo "
         "(¿se ha desconectado?)"},
        {"read error, own reason",
         [] {
             EReadError e;
             e.SetSystemReasonText("File is shorter than when it was opened");
             throw e;
         },
         "No se pudo leer el archivo: El archivo es más corto que cuando se abrió"},
        {"write error, no space", [] { throw EWriteError(ENOSPC); },
         "No se pudo escribir el archivo: no queda espacio en el disco"},
        {"write error, quota", [] { throw EWriteError(EDQUOT); },
         "No se pudo escribir el archivo: se ha agotado la cuota de disco"},
        {"open, not found", [] { throw EFOpenError("/x/a.jpg", ENOENT); },
         "No se puede abrir el archivo \"/x/a.jpg\": no existe el archivo o la carpeta"},
        {"open, not a folder", [] { throw EFOpenError("/x/a.jpg", ENOTDIR); },
         "No se puede abrir el archivo \"/x/a.jpg\": una parte de la ruta no es una carpeta"},
        {"open, own reason", [] { throw EFOpenError("/x/f", "It is not a regular file."); },
         "No se puede abrir el archivo \"/x/f\": No es un archivo normal."},
        {"open, table reason",
         [] { throw EFOpenError("/x/Cams.zzz", "It is not a camera table file (bad)."); },
         "No se puede abrir el archivo \"/x/Cams.zzz\": No es un archivo de tabla de cámaras "
         "(bad)."},
        {"create, permission", [] { throw EFCreateError("/d/a.jpg", EACCES); },
         "No se puede crear el archivo \"/d/a.jpg\": no hay permiso"},
        {"create, not permitted", [] { throw EFCreateError("/d/a.jpg", EPERM); },
         "No se puede crear el archivo \"/d/a.jpg\": la operación no está permitida"},
        {"create, read-only", [] { throw Named(EFCreateError("/d/a.jpg", EROFS), "a.jpg"); },
         "a.jpg: No se puede crear el archivo \"/d/a.jpg\": el disco es de solo lectura"},
        {"create folder, long name", [] { throw EFCreateError::Folder("/d/2008", ENAMETOOLONG); },
         "No se puede crear la carpeta \"/d/2008\": el nombre es demasiado largo"},
        {"create in folder, device gone", [] { throw EFCreateError::InFolder("/card", ENODEV); },
         "No se puede crear un archivo en la carpeta \"/card\": el dispositivo ya no está "
         "disponible"},
        {"create in folder, no device", [] { throw EFCreateError::InFolder("/card", ENXIO); },
         "No se puede crear un archivo en la carpeta \"/card\": el dispositivo ya no está "
         "disponible"},
        {"create, not connected", [] { throw EFCreateError("/net/a", ENOTCONN); },
         "No se puede crear el archivo \"/net/a\": se ha perdido la conexión con el disco"},
        {"create, stale", [] { throw EFCreateError("/net/a", ESTALE); },
         "No se puede crear el archivo \"/net/a\": se ha perdido la conexión con el disco"},
        {"create folder, own reason",
         [] { throw EFCreateError::Folder("..", "A copy cannot leave its folder"); },
         "No se puede crear la carpeta \"..\": Una copia no puede salir de su carpeta"},
        {"a rarer errno is said in Spanish too", [] { throw EFCreateError("/d/a", EMLINK); },
         "No se puede crear el archivo \"/d/a\": la carpeta tiene demasiados enlaces"},
        {"an errno of no file work: its number, not the system's English",
         [] { throw EFCreateError("/d/a", ENOTBLK); },
         "No se puede crear el archivo \"/d/a\": error del sistema " + std::to_string(ENOTBLK)},
        {"the picture check's reason",
         [] { throw EInvalidGraphic("JPEG image is not valid: \"/d/a.jpg\": no frame header"); },
         "La imagen no es un JPEG válido: \"/d/a.jpg\": no tiene cabecera de imagen"},
        {"no start of image",
         [] { throw EInvalidGraphic("JPEG image is not valid: \"/d/a.jpg\": no start of image"); },
         "La imagen no es un JPEG válido: \"/d/a.jpg\": no empieza como un JPEG"},
        {"libjpeg's warning",
         [] {
             throw EInvalidGraphic("JPEG image is not valid: \"/d/a.jpg\": Corrupt JPEG data: 2 "
                                   "extraneous bytes before marker 0xd9");
         },
         "La imagen no es un JPEG válido: \"/d/a.jpg\": los datos JPEG están dañados"},
        {"a height the decoder does not read",
         [] {
             throw EInvalidGraphic(
                 "JPEG image is not valid: \"/d/a.jpg\": Empty JPEG image (DNL not supported)");
         },
         "La imagen no es un JPEG válido: \"/d/a.jpg\": su altura va en un marcador DNL tras la "
         "imagen, que el descodificador no lee"},
        {"libjpeg's message, no name",
         [] { throw EInvalidGraphic("JPEG image is not valid: Some new libjpeg message"); },
         "La imagen no es un JPEG válido: el descodificador JPEG la rechaza"},
        {"a settings value too long",
         [] {
             throw EIniValueTooLong("The value of TotsElsArxius in [opcions] is longer than 2047 "
                                    "bytes; it is not used cut.");
         },
         "El valor de TotsElsArxius en [opcions] tiene más de 2047 bytes y no se usa cortado"},
        {"current folder gone",
         [] { throw WithReason(EInOutError("Cannot read the current directory"), ENOENT); },
         "No se puede leer la carpeta actual: no existe el archivo o la carpeta"},
        {"a folder that cannot be listed",
         [] { throw WithReason(EInOutError("No se puede leer la carpeta \"/c\""), EIO); },
         "No se puede leer la carpeta \"/c\": error de lectura o escritura del dispositivo "
         "(¿se ha desconectado?)"},
        {"flush with its reason inline",
         [] {
             throw WithReason(
                 EInOutError("Cannot flush \"/d\". " + std::string(std::strerror(EIO))), EIO);
         },
         "No se pudo guardar en el disco \"/d\": error de lectura o escritura del dispositivo "
         "(¿se ha desconectado?)"},
        {"file date", [] { throw EInOutError("Cannot set the date of \"/d/a.jpg\". Bad thing"); },
         "No se puede poner la fecha del archivo \"/d/a.jpg\". Bad thing"},
        {"ini", [] { throw EIniFileException("Unable to write to /x/Lumbrel.ini"); },
         "No se puede escribir el archivo de configuración /x/Lumbrel.ini"},
        {"table state",
         [] { throw EDatabaseError("Cannot perform this operation on a closed dataset"); },
         "La tabla de cámaras no está abierta"},
        {"table, unknown", [] { throw EDatabaseError("disk I/O error"); },
         "Error en la tabla de cámaras (disk I/O error)"},
        {"tiff", [] { throw EInvalidTiffData(); }, "Los metadatos Exif de la imagen están dañados"},
        {"maker note", [] { throw EInvalidMakerNoteFormat(); },
         "La nota del fabricante (MakerNote) de la imagen está dañada"},
        {"tag twice", [] { throw ETagAlreadyExists(271); },
         "Los metadatos Exif de la imagen están dañados: repiten la etiqueta \"271\" en una "
         "sección"},
        {"no exif", [] { throw EInvalidExifData(); }, "La imagen no tiene cabecera Exif"},
        {"exif, unknown", [] { throw EExifException("Exif block of 70000 bytes"); },
         "Error en los metadatos Exif de la imagen (Exif block of 70000 bytes)"},
        {"xmp", [] { throw EInvalidXMPPacket(); }, "Los metadatos XMP de la imagen no son válidos"},
        {"integer", [] { throw EConvertError("'x1' is not a valid integer value"); },
         "'x1' no es un número entero válido"},
        {"range", [] { throw ERangeError("Range check error"); }, "Valor fuera de rango"},
        {"own Spanish text stays", [] { throw EInOutError("No se puede leer la carpeta \"x\""); },
         "No se puede leer la carpeta \"x\""},
        {"no memory", [] { throw std::bad_alloc(); }, "No queda memoria libre"},
        {"other std exception", [] { throw std::runtime_error("boom"); }, "boom"},
    };
    for (const TCase& c : cases)
        EXPECT_EQ(TextOf(c.Raise), c.Expected) << c.Name;
}

// The engine's own text stays inside the exception.
TEST(UserTexts, WhatKeepsTheEngineText) {
    EFCreateError create("/d/a.jpg", EROFS);
    EXPECT_EQ(std::string(create.what()),
              "Cannot create file \"/d/a.jpg\". " + std::string(std::strerror(EROFS)));
    EXPECT_EQ(create.SystemError(), EROFS);
    EXPECT_EQ(create.Path(), "/d/a.jpg");
    EXPECT_EQ(create.Kind(), EFCreateError::cwFile);
    create.SetFileName("a.jpg");
    EXPECT_EQ(create.FileName(), "a.jpg");
    EXPECT_EQ(std::string(create.what()),
              "a.jpg: Cannot create file \"/d/a.jpg\". " + std::string(std::strerror(EROFS)));
    EWriteError write(ENOSPC);
    EXPECT_EQ(std::string(write.what()),
              "Stream write error: " + std::string(std::strerror(ENOSPC)));
    EXPECT_EQ(write.Message(), "Stream write error");
}

TEST(UserTexts, SystemReasons) {
    const std::pair<int, const char*> cases[] = {
        {ENOSPC, "no queda espacio en el disco"},
        {EACCES, "no hay permiso"},
        {EROFS, "el disco es de solo lectura"},
        {ENOENT, "no existe el archivo o la carpeta"},
        {ENAMETOOLONG, "el nombre es demasiado largo"},
        {EIO, "error de lectura o escritura del dispositivo (¿se ha desconectado?)"},
    };
    for (const auto& [error, text] : cases)
        EXPECT_EQ(SystemReasonText(error), text) << error;
    // Never the system's English words.
    EXPECT_EQ(SystemReasonText(EMLINK), "la carpeta tiene demasiados enlaces");
    EXPECT_EQ(SystemReasonText(ENOTBLK), "error del sistema " + std::to_string(ENOTBLK));
    EXPECT_EQ(SystemReasonText(ENOTBLK, std::strerror(ENOTBLK)),
              "error del sistema " + std::to_string(ENOTBLK));
    EXPECT_EQ(SystemReasonText(ENOTBLK, "as given"), "as given");
    EXPECT_EQ(SystemReasonText(0), "");
}

TEST(UserTexts, CountsTakeTheirPlural) {
    const struct {
        int64_t Count;
        const char* One;
        const char* Many;
        const char* Expected;
    } cases[] = {
        {0, "imagen", "imágenes", "0 imágenes"},
        {1, "imagen", "imágenes", "1 imagen"},
        {2, "imagen", "imágenes", "2 imágenes"},
        {1, "copiada", "copiadas", "1 copiada"},
        {3, "copiada", "copiadas", "3 copiadas"},
        {-1, "copiada", "copiadas", "-1 copiadas"},
        {1000000, "imagen", "imágenes", "1000000 imágenes"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(CountText(c.Count, c.One, c.Many), c.Expected);
}

} // namespace
} // namespace lumbrel

/*
 * Checks that failures reach the user as Spanish sentences while the engine's English text stays
 * in what(). Two tests hand lambdas to TextOf, which runs one, catches what it throws and returns
 * its UserText for comparison with the whole expected sentence; the first throws ready-made
 * exceptions, the second calls the real file code on damaged or missing files. Another walks the
 * full range of TErrorKind and fills the texts with marker values, so a kind added without a
 * Spanish sentence fails there. The remaining tests look at the exception's own fields and call
 * SystemReasonText and CountText directly.
 */
#include "organizer/usertexts.h"

#include "platform/exceptions.h"
#include "platform/format.h"
#include "platform/inifile.h"
#include "platform/jpegimage.h"
#include "platform/streams.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <new>
#include <set>
#include <stdexcept>

namespace lumbrel {
namespace {

// An exception as raised, and the file name the batch would add.
template <class E> E Named(E e, const std::string& file) {
    // Taking and returning E by value keeps the concrete type, so a throw of the result still
    // raises, say, EReadError and not its base. The name becomes a prefix of the finished text:
    // "b.jpg: No se pudo leer el archivo...".
    e.SetFileName(file);
    return e;
}

template <class E> E WithReason(E e, int error) {
    // This overload takes an errno value; the one below takes a TErrorKind with its values. The
    // type of the second argument picks between them, so ENOENT lands here and a TErrorKind cannot
    // slip in as a number.
    e.SetSystemReason(error);
    return e;
}

template <class E> E WithReason(E e, TErrorKind reason, Exception::TArgs args = {}) {
    // The args fill the placeholders of the reason's own text; those of the main sentence were
    // given when e was built.
    e.SetReason(reason, std::move(args));
    return e;
}

// A JPEG refused by the picture check or the decoder, as they raise it.
EInvalidGraphic JpegRefused(const std::string& name, TErrorKind reason,
                            const Exception::TArgs& args = {}) {
    // Without a name the kind has to change too: JpegNotValid reads as a sentence with no quoted
    // file, while JpegFileNotValid takes the name as its value. In both forms the fault itself
    // travels as the reason.
    if (name.empty()) return WithReason(EInvalidGraphic(TErrorKind::JpegNotValid), reason, args);
    return WithReason(EInvalidGraphic(TErrorKind::JpegFileNotValid, {name}), reason, args);
}

struct TCase {
    const char* Name;
    // Holds a throw statement rather than an exception object, so the rows can mix unrelated types
    // and TextOf sees each one arrive through a real catch.
    std::function<void()> Raise;
    std::string Expected;
};

// Catching std::exception by reference lets engine and standard exceptions through the same door
// with their dynamic type intact, which UserText needs to tell them apart. If raise returns
// normally, the fixed English phrase matches no expected sentence, so a call that should have
// failed shows up as a mismatch.
std::string TextOf(const std::function<void()>& raise) {
    try {
        raise();
    } catch (const std::exception& e) {
        return UserText(e);
    }
    return "nothing raised";
}

// The text is built from up to three parts joined by ": ", namely the file name, the sentence of
// the kind, and the reason. The reason is appended as it stands, keeping its own capital or full
// stop, as in "...\"/x/f\": No es un archivo normal.". Rows compare the complete string, so
// rewording any of the parts means updating the rows that contain it.
TEST(UserTexts, EachErrorKindIsASpanishSentenceWithItsFileAndReason) {
    const TCase cases[] = {
        {"jpeg header", [] { throw EInvalidJPEGHeader(); },
         "La imagen no es un JPEG válido (cabecera dañada)"},
        {"jpeg header, named", [] { throw Named(EInvalidJPEGHeader(), "a.jpg"); },
         "a.jpg: La imagen no es un JPEG válido (cabecera dañada)"},
        {"jpeg image with detail",
         [] {
             // The libjpeg message is carried as a value of the reason, yet the expected sentence
             // has no trace of it: the kind alone decides the Spanish words.
             throw JpegRefused("a.jpg", TErrorKind::JpegPrematureEnd,
                               {"Premature end of JPEG file"});
         },
         "La imagen no es un JPEG válido: \"a.jpg\": el archivo JPEG termina antes de tiempo"},
        {"decoder's structure fault",
         [] { throw JpegRefused("", TErrorKind::JpegBadStructure, {"Bogus marker length"}); },
         "La imagen no es un JPEG válido: la estructura del JPEG no es válida"},
        {"read error", [] { throw EReadError(); }, "No se pudo leer el archivo"},
        {"read error, named, EIO", [] { throw Named(EReadError(EIO), "b.jpg"); },
         "b.jpg: No se pudo leer el archivo: error de lectura o escritura del dispositivo "
         "(¿se ha desconectado?)"},
        {"read error, own reason",
         [] {
             EReadError e;
             e.SetReason(TErrorKind::ShorterThanOpened);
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
        {"open, own reason", [] { throw EFOpenError("/x/f", TErrorKind::NotARegularFile); },
         "No se puede abrir el archivo \"/x/f\": No es un archivo normal."},
        {"open, table reason",
         [] {
             // Here the value does show: "bad" belongs to the reason and fills "(bad)" in it,
             // while the path fills the sentence for the failed open. The two sets of values must
             // not mix.
             throw EFOpenError("/x/Cams.zzz", TErrorKind::NotACameraTable, Exception::TArgs{"bad"});
         },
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
         [] { throw EFCreateError::Folder("..", TErrorKind::CopyLeavesFolder); },
         "No se puede crear la carpeta \"..\": Una copia no puede salir de su carpeta"},
        {"a rarer errno is said in Spanish too", [] { throw EFCreateError("/d/a", EMLINK); },
         "No se puede crear el archivo \"/d/a\": la carpeta tiene demasiados enlaces"},
        {"an errno of no file work: its number, not the system's English",
         [] { throw EFCreateError("/d/a", ENOTBLK); },
         "No se puede crear el archivo \"/d/a\": error del sistema " + std::to_string(ENOTBLK)},
        {"the picture check's reason",
         [] { throw JpegRefused("/d/a.jpg", TErrorKind::JpegNoFrameHeader); },
         "La imagen no es un JPEG válido: \"/d/a.jpg\": no tiene cabecera de imagen"},
        {"no start of image", [] { throw JpegRefused("/d/a.jpg", TErrorKind::JpegNoStartOfImage); },
         "La imagen no es un JPEG válido: \"/d/a.jpg\": no empieza como un JPEG"},
        {"libjpeg's warning",
         [] {
             // The byte count and marker in the message are dropped on purpose of the kind: any
             // JpegCorruptData gives the same sentence, whatever detail it carries.
             throw JpegRefused("/d/a.jpg", TErrorKind::JpegCorruptData,
                               {"Corrupt JPEG data: 2 extraneous bytes before marker 0xd9"});
         },
         "La imagen no es un JPEG válido: \"/d/a.jpg\": los datos JPEG están dañados"},
        {"a height the decoder does not read",
         [] {
             throw JpegRefused("/d/a.jpg", TErrorKind::JpegHeightAfterImage,
                               {"Empty JPEG image (DNL not supported)"});
         },
         "La imagen no es un JPEG válido: \"/d/a.jpg\": su altura va en un marcador DNL tras la "
         "imagen, que el descodificador no lee"},
        {"libjpeg's message, no name",
         [] {
             // A decoder message with no kind of its own falls under JpegOtherDecoderFault, and
             // the user gets a general refusal instead of the English words.
             throw JpegRefused("", TErrorKind::JpegOtherDecoderFault, {"Some new libjpeg message"});
         },
         "La imagen no es un JPEG válido: el descodificador JPEG la rechaza"},
        {"a settings value too long",
         [] {
             // The three values are key, section and limit, in that order; swapping the first two
             // would give a fluent but wrong sentence, which the full comparison catches.
             throw EIniValueTooLong(TErrorKind::SettingsValueTooLongToRead,
                                    {"TotsElsArxius", "opcions", "2047"});
         },
         "El valor de TotsElsArxius en [opcions] tiene más de 2047 bytes y no se usa cortado"},
        {"current folder gone",
         [] { throw WithReason(EInOutError(TErrorKind::CurrentFolderUnreadable), ENOENT); },
         "No se puede leer la carpeta actual: no existe el archivo o la carpeta"},
        {"a folder that cannot be listed",
         [] { throw WithReason(EInOutError(TErrorKind::FolderUnreadable, {"/c"}), EIO); },
         "No se puede leer la carpeta \"/c\": error de lectura o escritura del dispositivo "
         "(¿se ha desconectado?)"},
        {"flush with its reason inline",
         [] { throw WithReason(EInOutError(TErrorKind::FlushFailed, {"/d"}), EIO); },
         "No se pudo guardar en el disco \"/d\": error de lectura o escritura del dispositivo "
         "(¿se ha desconectado?)"},
        {"file date",
         [] { throw WithReason(EInOutError(TErrorKind::FileDateNotSet, {"/d/a.jpg"}), EPERM); },
         "No se puede poner la fecha del archivo \"/d/a.jpg\": la operación no está permitida"},
        {"ini", [] { throw EIniFileException(TErrorKind::SettingsUnwritable, {"/x/Lumbrel.ini"}); },
         "No se puede escribir el archivo de configuración /x/Lumbrel.ini"},
        {"table state", [] { throw EDatabaseError(TErrorKind::DatasetClosed); },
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
        {"exif block too large",
         [] {
             // The size needed comes first and the limit second, both already as text.
             throw EExifException(TErrorKind::ExifBlockTooLarge, {"70000", "65533"});
         },
         "Los metadatos Exif ocupan 70000 bytes y no caben en un bloque JPEG (como mucho 65533)"},
        {"xmp", [] { throw EInvalidXMPPacket(); }, "Los metadatos XMP de la imagen no son válidos"},
        {"integer", [] { throw EConvertError(TErrorKind::NotAnInteger, {"x1"}); },
         "'x1' no es un número entero válido"},
        {"range", [] { throw ERangeError(); }, "Valor fuera de rango"},
        {"own Spanish text stays", [] { throw EInOutError("No se puede leer la carpeta \"x\""); },
         "No se puede leer la carpeta \"x\""},
        {"no memory", [] { throw std::bad_alloc(); }, "No queda memoria libre"},
        {"other std exception", [] { throw std::runtime_error("boom"); }, "boom"},
    };
    // EXPECT lets the loop go on after a mismatch, so one run lists all the wrong rows, told apart
    // by the name printed with them.
    for (const TCase& c : cases)
        EXPECT_EQ(TextOf(c.Raise), c.Expected) << c.Name;
}

// The digits of a text's placeholders ("%1", "%2"; "%%" is none).
std::set<char> Placeholders(std::string_view text) {
    std::set<char> digits;
    // Writing i + 1 < size() rather than i < size() - 1 matters for an empty text, where the
    // subtraction would wrap round to a huge number. It also keeps text[i + 1] within the text, so
    // a lone "%" at the end is ignored.
    for (size_t i = 0; i + 1 < text.size(); ++i)
        if (text[i] == '%') {
            if (text[i + 1] >= '0' && text[i + 1] <= '9') digits.insert(text[i + 1]);
            // Steps over the second character of the pair. In "%%1" the escaped percent sign is
            // consumed whole and the 1 is plain text; without the step, the second "%" would pair
            // with the 1 and report a placeholder that is not there.
            ++i;
        }
    return digits;
}

Exception::TArgs NineValues() {
    // Nine distinct markers, "<v1>" to "<v9>", cover each digit a placeholder can name apart from
    // 0. Being distinct, they show which value landed in the text, and having no "%" they cannot
    // look like an unfilled placeholder.
    Exception::TArgs values;
    for (int n = 1; n <= 9; ++n)
        values.push_back("<v" + std::to_string(n) + ">");
    return values;
}

// Every kind has its Spanish sentence, naming only values the kind carries,
// and both its texts come out with every placeholder filled.
TEST(UserTexts, EveryKindHasASpanishSentenceWithItsValuesFilled) {
    // Relies on the kinds being numbered from 0 without gaps and on Count staying last; a kind
    // placed after Count would not be visited.
    for (size_t k = 0; k < static_cast<size_t>(TErrorKind::Count); ++k) {
        const auto kind = static_cast<TErrorKind>(k);
        const std::string name(ErrorKindName(kind));
        SCOPED_TRACE(name);
        // ASSERT leaves the whole test at the first kind with no name or text, since the checks
        // below would mean little on an empty string. The trace above names the kind in the
        // failure.
        ASSERT_FALSE(name.empty());
        const std::string_view spanish = ErrorKindText(kind);
        const std::string_view english = EngineText(kind);
        ASSERT_FALSE(spanish.empty());
        ASSERT_FALSE(english.empty());
        // Words of its own, not the engine's copied (a text that is only its
        // value is the same in both).
        if (english != "%1") {
            EXPECT_NE(spanish, english);
        }
        const std::set<char> used = Placeholders(spanish);
        std::set<char> carried = Placeholders(english);
        EXPECT_EQ(used.count('0'), 0u) << "the reason follows the sentence, it is not in it";
        // "%0" marks the place of the reason in the engine's text, not a carried value, so it is
        // taken out before the digits are matched. If the Spanish uses {1, 2} and the English has
        // {0, 1}, digit 2 is reported as naming no value.
        carried.erase('0');
        for (char digit : used)
            EXPECT_EQ(carried.count(digit), 1u) << "%" << digit << " names no value";

        // Nine values are enough whichever digits the kind uses. The errno is added so that both
        // texts have a reason to place: at the end in Spanish, at "%0" where the English has one.
        Exception e(kind, NineValues());
        e.SetSystemReason(ENOSPC);
        const std::string text = UserText(e);
        EXPECT_TRUE(Placeholders(text).empty()) << text;
        EXPECT_TRUE(Placeholders(e.what()).empty()) << e.what();
        // Filled is not enough: a text using "%2" must contain "<v2>", so a value dropped or
        // replaced by another one fails here.
        for (char digit : used)
            EXPECT_NE(text.find(std::string("<v") + digit + ">"), std::string::npos) << text;
        EXPECT_TRUE(text.ends_with(": no queda espacio en el disco")) << text;
        // As the reason of another failure.
        EReadError read;
        // The same kind now plays the other role, as the reason inside a read error. Its values
        // must fill its own text there too, after the sentence of the outer failure.
        read.SetReason(kind, NineValues());
        const std::string asReason = UserText(read);
        EXPECT_TRUE(asReason.starts_with("No se pudo leer el archivo: ")) << asReason;
        EXPECT_TRUE(Placeholders(asReason).empty()) << asReason;
    }
}

// Damaged and missing files, from the call that meets them to the sentence
// the user reads.
TEST(UserTexts, DamagedFilesAreToldInSpanishFromTheCallThatMeetsThem) {
    test::TempDir dir;
    const auto textOf = [](const std::function<void()>& raise) { return TextOf(raise); };
    int w = 0, h = 0;

    const std::string noScan = test::DataFile("regressions/jpeg-frame-without-scan.jpg");
    EXPECT_EQ(textOf([&] { CheckJpegFileHeaders(noScan, w, h); }),
              "La imagen no es un JPEG válido: \"" + noScan +
                  "\": no tiene cabecera de datos de imagen");

    const std::string text = dir / "notes.jpg";
    // The name ends in .jpg but the content is plain text, so the refusal has to come from the
    // bytes and not from the extension.
    test::WriteFileBytes(text, "not a picture at all");
    EXPECT_EQ(textOf([&] { CheckJpegFileHeaders(text, w, h); }),
              "La imagen no es un JPEG válido: \"" + text + "\": no empieza como un JPEG");

    // A frame of height 0: the decoder's own reason, known by its words.
    std::string bytes = test::ReadFileBytes(test::DataFile("samples/Canon_40D.jpg"));
    // The picture's own frame, past the segments (the Exif thumbnail has one).
    size_t sof = 2;
    // Walks segment by segment: two marker bytes plus a big-endian length that counts its own two
    // bytes. A segment at 2 with length bytes 0x00 0x10 moves sof to 2 + 2 + 16 = 20. Searching
    // for the 0xC0 marker byte by byte could stop inside the Exif data instead. The bound keeps
    // the reads up to sof + 3 inside the file.
    while (sof + 4 < bytes.size() && static_cast<uint8_t>(bytes[sof + 1]) != 0xC0)
        sof += 2 + size_t{static_cast<uint8_t>(bytes[sof + 2])} * 256 +
               static_cast<uint8_t>(bytes[sof + 3]);
    // The loop also ends when it runs out of bytes without finding the frame. Stopping here keeps
    // the writes below inside the string.
    ASSERT_LT(sof + 7, bytes.size());
    // After the marker and length (4 bytes) and the sample precision (1 byte) come the two bytes
    // of the height, at sof + 5 and sof + 6. Zeroing just these leaves the segment lengths valid,
    // so the decoder gets as far as the height.
    bytes[sof + 5] = bytes[sof + 6] = '\0';
    const std::string noHeight = dir / "no-height.jpg";
    test::WriteFileBytes(noHeight, bytes);
    EXPECT_EQ(textOf([&] { CheckJpegFileHeaders(noHeight, w, h); }),
              "La imagen no es un JPEG válido: \"" + noHeight +
                  "\": su altura va en un marcador DNL tras la imagen, que el descodificador no "
                  "lee");
    // TextOf gives back only the sentence, so the call is repeated to look at the exception
    // itself. If it raised nothing, the comparison above would already have failed.
    try {
        CheckJpegFileHeaders(noHeight, w, h);
    } catch (const EInvalidGraphic& e) {
        EXPECT_EQ(e.ReasonKind(), TErrorKind::JpegHeightAfterImage);
        // The decoder's words stay for the log.
        EXPECT_NE(std::string(e.what()).find("Empty JPEG image"), std::string::npos) << e.what();
    }

    const std::string missing = dir / "missing.jpg";
    // The stream is opened inside the lambda so that its constructor throws within TextOf's try
    // block.
    EXPECT_EQ(textOf([&] { TFileStream f(missing, fmOpenRead); }),
              "No se puede abrir el archivo \"" + missing +
                  "\": no existe el archivo o la carpeta");
    // The folder exists, so the reason must say it is one, not that the path was not found.
    EXPECT_EQ(textOf([&] { TFileStream f(dir.Path().string(), fmOpenRead); }),
              "No se puede abrir el archivo \"" + dir.Path().string() + "\": es una carpeta");

    const std::string ini = dir / "Lumbrel.ini";
    // 3000 bytes is over the 2047 the sentences quote as the limit. Reading must refuse the value
    // whole rather than hand back its first part, which for a path could name another place.
    test::WriteFileBytes(ini, "[opcions]\nDesti=" + std::string(3000, 'x') + "\n");
    EXPECT_EQ(textOf([&] { TIniFile(ini).ReadString("opcions", "Desti", ""); }),
              ini + ": El valor de Desti en [opcions] tiene más de 2047 bytes y no se usa cortado");
    // Writing meets the same limit from the other side. The sentence differs in shape: the ini
    // path is part of it and the long value is the reason, while on reading the path is a prefix.
    EXPECT_EQ(
        textOf([&] { TIniFile(ini).WriteString("opcions", "Desti", std::string(3000, 'y')); }),
        "No se puede escribir el archivo de configuración " + ini +
            ": el valor de Desti en [opcions] tiene más de 2047 bytes");

    EXPECT_EQ(textOf([] { StrToInt("12a"); }), "'12a' no es un número entero válido");
}

// The engine's own text stays inside the exception.
TEST(UserTexts, WhatKeepsTheEngineText) {
    EFCreateError create("/d/a.jpg", EROFS);
    // The expected text calls strerror too, since the system's wording varies between platforms
    // and cannot be spelled out here.
    EXPECT_EQ(std::string(create.what()),
              "Cannot create file \"/d/a.jpg\". " + std::string(std::strerror(EROFS)));
    EXPECT_EQ(create.SystemError(), EROFS);
    EXPECT_EQ(create.Path(), "/d/a.jpg");
    EXPECT_EQ(create.Kind(), TErrorKind::FileCreate);
    // Naming the file after construction has to show in what() as a prefix. FileName() is that
    // short name, while Path() keeps the full path given to the constructor.
    create.SetFileName("a.jpg");
    EXPECT_EQ(create.FileName(), "a.jpg");
    EXPECT_EQ(std::string(create.what()),
              "a.jpg: Cannot create file \"/d/a.jpg\". " + std::string(std::strerror(EROFS)));
    EWriteError write(ENOSPC);
    EXPECT_EQ(std::string(write.what()),
              "Stream write error: " + std::string(std::strerror(ENOSPC)));
    // Message() is the engine's sentence without the system reason that what() appends.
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
    // A supplied text equal to the system's own words for that errno counts as no text, so the
    // number is told instead. Any other wording, as in the next check, is passed through
    // unchanged.
    EXPECT_EQ(SystemReasonText(ENOTBLK, std::strerror(ENOTBLK)),
              "error del sistema " + std::to_string(ENOTBLK));
    EXPECT_EQ(SystemReasonText(ENOTBLK, "as given"), "as given");
    // Zero means no error, and an empty reason leaves nothing to append to a sentence.
    EXPECT_EQ(SystemReasonText(0), "");
}

// Just 1 takes the singular form; 0 and -1 take the plural, so the test is on the exact value and
// not on its size. Digits come without a thousands separator, as in 1000000.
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

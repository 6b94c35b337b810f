// The camera-card import options: keys of [opcions], all off unless set,
// shared by the organizer, the configurator and lumbrel-cli.
#pragma once

#include <string>

namespace lumbrel {

namespace settings {
constexpr char kSubcarpetes[] = "Subcarpetes";           // list the folders below the source
constexpr char kAcompanyants[] = "Acompanyants";         // copy RAW, XMP, video of the same shot
constexpr char kOmetreImportades[] = "OmetreImportades"; // skip pictures already copied
constexpr char kSeguirSiFalla[] = "SeguirSiFalla";       // a failing picture does not end the batch
// The copy's capture dates (EXIF and XMP) moved by the camera's clock correction.
constexpr char kCorregirDataCopia[] = "CorregirDataCopia";
// Every other file the camera wrote (RAW alone, HEIC, video, ...) copied
// byte for byte, named by its own capture time.
constexpr char kTotsElsArxius[] = "TotsElsArxius";
// Those files' author and "Original:" note in an XMP sidecar beside the copy.
constexpr char kArxiuXMP[] = "ArxiuXMP";
} // namespace settings

// What the options are called where the user ticks them (the configurator's
// boxes, the organizer's "Importación" menu).
struct TImportBox {
    const char* Name;
    const char* Caption;
    const char* Hint;
};
namespace importbox {
constexpr TImportBox kSubcarpetas = {"Subcarpetas", "Incluir subcarpetas",
                                     "Lista también las carpetas de dentro de la carpeta origen "
                                     "(DCIM/100CANON, ...), sin las ocultas."};
constexpr TImportBox kAcompanantes = {
    "Acompanantes", "Copiar RAW, XMP y vídeo con la imagen",
    "Copia los archivos del mismo nombre (RAW, XMP, vídeo) con el nombre y número de su imagen."};
constexpr TImportBox kOmitirImportadas = {
    "OmitirImportadas", "Omitir imágenes ya importadas",
    "No copia una imagen cuya copia ya está en la carpeta destino."};
constexpr TImportBox kSeguirSiFalla = {
    "SeguirSiFalla", "Seguir tras un error",
    "Una imagen que falla no detiene el proceso; al final se listan los errores."};
constexpr TImportBox kCorregirFecha = {
    "CorregirFecha", "Corregir la fecha en la copia",
    "Escribe en la copia la hora corregida por el \"Ajuste de hora\" de su cámara "
    "(fecha de captura, de digitalización y de modificación, en EXIF y XMP)."};
constexpr TImportBox kTodosArchivos = {
    "TodosArchivos", "Todos los archivos de la cámara",
    "Copia también cada otro archivo de la cámara (RAW sin JPEG, HEIC, vídeo, ...) tal cual, "
    "nombrado por su propia hora de captura, o por su fecha de modificación si no la tiene."};
constexpr TImportBox kArchivoXmp = {
    "ArchivoXmp", "Autor en un XMP adjunto",
    "Con todos los archivos: el autor y la nota \"Original:\" de los que no son JPEG van a un "
    "XMP junto a su copia (NOMBRE.EXT.xmp), unido al XMP que traiga la tarjeta."};
} // namespace importbox

struct TImportOptions {
    bool Recursive = false;
    bool Companions = false;
    bool SkipImported = false;
    bool KeepGoing = false;
    bool CorrectDates = false;
    bool AllFiles = false;
    bool Sidecars = false;
    bool operator==(const TImportOptions&) const = default;
};

// Read afresh from the settings file; a value ParseOnOff (settings.h) reads
// as on turns an option on, anything else leaves it off.
TImportOptions ReadImportOptions(const std::string& iniPath);
// Writes as "1" or "0" each key whose option differs from what the file
// holds (a missing key reads as off). Raises EIniFileException.
void WriteImportOptions(const std::string& iniPath, const TImportOptions& options);

} // namespace lumbrel

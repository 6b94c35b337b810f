// lumbrel-cli: the organizer without a window. "show" reads pictures and
// tells what a batch would name them; "process" runs the batch of "Procesar".
#include "organizer/batch.h"
#include "organizer/batchmeter.h"
#include "organizer/batchreport.h"
#include "organizer/cameraauthors.h"
#include "organizer/cardimport.h"
#include "organizer/copyplan.h"
#include "organizer/gpstrack.h"
#include "organizer/importoptions.h"
#include "organizer/places.h"
#include "organizer/settings.h"
#include "organizer/timeshift.h"
#include "organizer/usertexts.h"
#include "platform/datetime.h"
#include "platform/dirlist.h"
#include "platform/exceptions.h"
#include "platform/files.h"
#include "platform/format.h"
#include "platform/inifile.h"
#include "platform/jpegimage.h"
#include "platform/unicode.h"

// GCC 12 at -O2 sees a null string in CLI11's inlined splitting that
// cannot happen; only its header is spared the warning.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wnull-dereference"
#include <CLI/CLI.hpp>
#pragma GCC diagnostic pop
#include <nlohmann/json.hpp>

#include <charconv>
#include <cstdio>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unistd.h>
#include <vector>

using namespace lumbrel;

namespace {

constexpr char kUsage[] = R"(Uso:
  lumbrel-cli [--settings ARCHIVO] show [--json] [--author TEXTO] [--keep-author]
                                        [--template PLANTILLA] [--time-shift DURACIÓN]
                                        [--job CÓDIGO] [--gpx ARCHIVO]...
                                        [--gpx-gap SEGUNDOS] ARCHIVO...
  lumbrel-cli [--settings ARCHIVO] process [--source CARPETA] [--dest CARPETA]
                                           [--mask MÁSCARA] [--template PLANTILLA]
                                           [--author TEXTO] [--keep-author]
                                           [--dry-run] [--quiet] [--verbose]
                                           [--time-shift DURACIÓN]
                                           [--[no-]recursive] [--[no-]companions]
                                           [--[no-]skip-imported] [--[no-]keep-going]
                                           [--[no-]correct-dates] [--[no-]all-files]
                                           [--[no-]sidecars]
                                           [--backup CARPETA] [--[no-]verify]
                                           [--copyright TEXTO] [--credit TEXTO]
                                           [--keywords "a;b;c"] [--job CÓDIGO]
                                           [--[no-]replace-copyright]
                                           [--gpx ARCHIVO]... [--gpx-gap SEGUNDOS]
  lumbrel-cli [--settings ARCHIVO] settings-path
  lumbrel-cli --help

El organizador sin ventana.

Órdenes:
  show      Para cada imagen: marca, modelo, autor, comentarios, hora de la
            toma (DateTimeOriginal, o la fecha del archivo si no la tiene) y el
            nombre que el proceso daría a su copia. No cambia nada. Estado de
            salida 1 si no se pudo leer algún archivo.
  process   El proceso de "Procesar": cada archivo de la carpeta origen que la
            máscara lista se copia en la carpeta destino con el nombre de la
            plantilla, con el autor y los comentarios escritos en la copia y la
            hora de la toma como su fecha; escribe ORIGEN -> DESTINO por copia
            (también por cada acompañante copiado). Los originales nunca se
            cambian y nunca se sobrescribe un archivo. Sin --keep-going se
            detiene en la primera imagen que falla (estado 1), nombrándola; con
            --keep-going la nombra, sigue y las lista al final (estado 1).
  settings-path
            Escribe la ruta completa del archivo de configuración en uso.

Opciones:
  --settings ARCHIVO
                   archivo de configuración (por omisión: ver abajo)
  --json           (show) una lista JSON, un objeto por archivo con las claves
                   file, make, model, author, comments, capture, capture_source,
                   target; un archivo que falla tiene solo file y error
  --author TEXTO   el autor: se usa en los nombres y se escribe en las copias
                   ("Reemplazar autor" marcado, como al escribirlo en la ventana)
  --keep-author    tras --author, desmarca "Reemplazar autor": las imágenes que
                   ya tienen autor lo conservan
  --template PLANTILLA
                   la plantilla de nombre para esta ejecución, como
                   "{yyyy}/{mm}/{yyyy}{mm}{dd}_{hh}{nn}{ss}_{mot}"; sin extensión,
                   la copia lleva la del original [nom_a_gravar]
  --source CARPETA (process) carpeta origen [CarpetaOrigen]
  --dest CARPETA   (process) carpeta destino [CarpetaDesti]; se crea si no
                   existe (y se dice); hace falta esta opción o la clave
  --mask MÁSCARA   (process) los archivos a copiar, varias máscaras separadas
                   por ";", como "*.jpg;*.jpeg" [Arxius_a_buscar; por omisión
                   "*.jpg;*.jpeg"]
  --dry-run        (process) escribe ORIGEN -> DESTINO por imagen y no cambia
                   nada; la carpeta destino debe existir (no la crea)
  --quiet          (process) no escribe ORIGEN -> DESTINO por copia
  --verbose        (process) al final lista todos los archivos que quedan sin
                   copiar en el origen, uno por línea (sin ella, los primeros)
  --backup CARPETA (process) una segunda carpeta destino (un disco de copia):
                   cada imagen se lee una vez y se copia en las dos, cada una
                   con su numeración; un error en una no afecta a la otra; se
                   crea si no existe [CarpetaCopia; vacía: sin copia]
  --verify         (process) tras volcar al disco, lee de nuevo cada copia y la
                   compara con el original; una imagen cuya copia no es igual
                   pierde esa copia (se borra) y se lista como "no verificada":
                   --skip-imported la copia de nuevo; por omisión, sí cuando hay
                   carpeta de copia [VerificarCopia] (--no-verify: no)
  --time-shift DURACIÓN
                   una corrección de reloj para cada imagen de esta ejecución,
                   como +01:00 o -00:03:20 ([+|-]H:MM[:SS]); mueve la hora usada
                   en el nombre, las carpetas de fecha y la fecha del archivo
                   copiado, y sustituye en esta ejecución las correcciones de
                   las cámaras ("Ajuste de hora" de la tabla); +00:00 las anula
  --help, -h       esta ayuda

Datos de la copia (process; cada uno sustituye su clave de la configuración en
esta ejecución; vacío: no se escribe nada; en los JPEG, en EXIF y XMP; en los
XMP adjuntos de los demás archivos, en XMP):
  --copyright TEXTO
                   los derechos de autor, como "© {yyyy} {Autor}": {Autor} es el
                   autor de la copia y {yyyy} el año de la toma; una imagen que
                   ya los tiene los conserva [Copyright]
  --replace-copyright
                   el de --copyright sustituye al que la imagen tenga
                   [ReemplacarCopyright]
  --credit TEXTO   la línea de crédito (photoshop:Credit) [Credit]
  --keywords "a;b;c"
                   palabras clave, añadidas a las que la imagen tenga, sin
                   repetir (dc:subject, XPKeywords) [ParaulesClau]
  --job CÓDIGO     el código del trabajo (photoshop:TransmissionReference);
                   también {codigo} en la plantilla de nombre (show y process)
                   [CodiFeina]

La posición de una ruta GPS (show y process):
  --gpx ARCHIVO    una ruta GPX (1.0 o 1.1; se repite para varias): cada imagen
                   sin posición propia recibe la de la ruta en el instante de
                   la toma (la hora corregida, con el desfase que registra, si
                   no en la zona de este equipo), interpolada entre los dos
                   puntos que la rodean; fuera de la ruta o en un hueco, ninguna.
                   Se escribe el directorio GPS y exif:GPSLatitude, ... (XMP).
                   Un archivo dañado o de más de 32 MB se rechaza. El resumen
                   dice "N geolocalizadas; M sin punto de la ruta"
  --gpx-gap SEGUNDOS
                   el hueco mayor entre dos puntos en el que aún se interpola
                   (por omisión 300, cinco minutos) [MaxSaltGPX]
  --               fin de las opciones: lo que sigue son archivos, aunque
                   empiecen por "-"

Las opciones van antes o después de la orden; una con valor también se
escribe con "=", como --dest=CARPETA, y si se repite cuenta la última.

Importar una tarjeta de cámara (process; cada una sustituye su clave de la
configuración en esta ejecución, y --no-... la desactiva):
  --recursive      también las carpetas de debajo del origen (salvo las
                   ocultas) [Subcarpetes]
  --companions     copia el RAW gemelo, el XMP o el vídeo de cada imagen con el
                   nombre y número de la imagen [Acompanyants]
  --skip-imported  una imagen cuya copia ya está en el destino no se copia de
                   nuevo; un solo proceso así por destino a la vez (otro
                   espera) [OmetreImportades]
  --keep-going     una imagen que falla se informa y el proceso sigue; las que
                   fallaron se listan al final (estado 1) [SeguirSiFalla]
  --correct-dates  escribe la hora corregida en la copia: DateTimeOriginal,
                   DateTimeDigitized y DateTime (EXIF y sus propiedades XMP) se
                   mueven según la corrección; los desfases quedan igual
                   [CorregirDataCopia]
  --all-files      también cada otro archivo de la cámara (RAW sin JPEG, HEIC,
                   vídeo, ...) que no sea acompañante de una imagen: se copia
                   tal cual, nombrado y fechado por su hora de captura (EXIF
                   del RAW o HEIC, cabecera del vídeo), o por su fecha de
                   modificación si no la tiene (se dice al final)
                   [TotsElsArxius]
  --sidecars       con --all-files, el autor y la nota "Original:" de esos
                   archivos van a un XMP adjunto junto a la copia,
                   NOMBRE.EXT.xmp, unido al XMP que traiga la tarjeta
                   [ArxiuXMP]

Al terminar, process escribe en la salida de error "Proceso terminado." y los
recuentos: copiadas (con número añadido), acompañantes copiados, ya importadas
(no copiadas de nuevo), con error. Antes, si los hay, dice cuántos archivos
del origen (de sus subcarpetas con --recursive) quedan sin copiar, ni copiados
ni acompañantes de una copia, con los primeros nombres: "Quedan sin copiar en
el origen: 3 archivos: MVI_0099.MOV, ..."; las imágenes con error se cuentan
ahí pero se nombran solo en su lista. Un proceso detenido por un error (tras
esa línea) o cancelado dice lo mismo, con "Proceso detenido." o "Proceso
cancelado.", y verifica lo copiado antes. Un original que cambia mientras se
copia no se copia y se nombra ("el original cambió durante la copia"). El
avance ("Procesando N de M imágenes") se muestra solo cuando la salida de
error es un terminal.

La fecha del archivo copiado es el instante de la toma: con el desfase de UTC
que la imagen registra (OffsetTimeOriginal, si no OffsetTime), si no el que dan
su fecha y hora GPS, si no en la zona horaria de este equipo.

Una imagen cuyos datos se cortan antes de tiempo se copia tal cual y se lista
en "Avisos" (estado 0). Si al final no se puede vaciar la carpeta destino al
disco, ese error sigue a los recuentos y ninguna copia queda confirmada en el
disco (estado 1).

El archivo de configuración debe ser de Lumbrel (con la sección [opcions]) o no
existir aún; cualquier otro se rechaza y no se toca.

Configuración: Lumbrel.ini junto a lumbrel-cli si ese archivo existe allí (una
carpeta de compilación o portátil); si no, como en un programa instalado,
$XDG_CONFIG_HOME/lumbrel/Lumbrel.ini (por omisión ~/.config/lumbrel/),
compartido con Lumbrel y Lumbrelset. Un Autors (tabla de cámaras) relativo se
toma desde la carpeta del archivo de configuración.

Ejemplo: importar una tarjeta con sus RAW, sin repetir lo ya importado:
  lumbrel-cli process --source /media/$USER/EOS_DIGITAL/DCIM --dest ~/Fotos \
      --recursive --companions --skip-imported --keep-going --author "Pere Vila"
)";

// The settings file used without --settings.
std::string DefaultSettingsPath() {
    return SettingsFilePath(IncludeTrailingPathDelimiter(ExecutableFolder()) +
                            settings::kIniFileName);
}

// A mask with at least one non-empty part: an empty one would list nothing.
bool MatchesAnything(const std::string& mask) {
    return mask.find_first_not_of("; \t") != std::string::npos;
}

[[noreturn]] void UsageError(const std::string& message) {
    std::cerr << "lumbrel-cli: " << PrintableText(message) << "\n\n" << kUsage;
    std::exit(2);
}

struct TOptions {
    std::string settings;
    std::string command;
    bool json = false;
    std::optional<std::string> author;
    bool keepAuthor = false;
    std::optional<std::string> source, dest, mask, nameTemplate, backup;
    std::optional<bool> verify;
    bool dryRun = false;
    bool quiet = false;
    bool verbose = false;
    std::vector<std::string> files;
    // Card import flags: unset keeps the settings key.
    std::optional<bool> recursive, companions, skipImported, keepGoing, correctDates, allFiles,
        sidecars;
    std::optional<int64_t> timeShift;
    // "Datos de la copia": unset keeps the settings key.
    std::optional<std::string> copyright, credit, keywords, job;
    std::optional<bool> replaceCopyright;
    std::vector<std::string> gpx;
    std::optional<int64_t> gpxGap;
};

// The argument a CLI11 error stopped at, said as the program says it: a flag
// given a value was never an option here; otherwise the value option at the
// end lacks its value.
std::string ParseErrorText(const CLI::App& app, const std::vector<std::string>& args) {
    for (const std::string& a : args) {
        if (a == "--") break;
        const size_t eq = a.find('=');
        if (!a.starts_with("--") || eq == std::string::npos) continue;
        const CLI::Option* option = app.get_option_no_throw(a.substr(0, eq));
        if (option && option->get_expected_max() == 0) return "opción desconocida: " + a;
    }
    return (args.empty() ? std::string("la orden") : args.back()) + " necesita un valor";
}

TOptions ParseArguments(int argc, char** argv) {
    TOptions o;
    CLI::App app;
    // The usage text is the program's own, in Spanish; options go before or
    // after the command, and the last of a repeated one counts.
    app.set_help_flag();
    app.allow_extras();
    app.option_defaults()->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
    bool help = false;
    app.add_flag("-h,--help", help)->disable_flag_override();
    app.add_option("--settings", o.settings);
    app.add_flag("--json", o.json)->disable_flag_override();
    const auto text = [&](const char* name, std::optional<std::string>& into) {
        app.add_option_function<std::string>(name, [&into](const std::string& v) { into = v; });
    };
    text("--author", o.author);
    app.add_flag("--keep-author", o.keepAuthor)->disable_flag_override();
    text("--source", o.source);
    text("--dest", o.dest);
    text("--mask", o.mask);
    text("--template", o.nameTemplate);
    text("--backup", o.backup);
    app.add_flag("--dry-run", o.dryRun)->disable_flag_override();
    app.add_flag("--quiet", o.quiet)->disable_flag_override();
    app.add_flag("--verbose", o.verbose)->disable_flag_override();
    std::optional<std::string> timeShift;
    text("--time-shift", timeShift);
    text("--copyright", o.copyright);
    text("--credit", o.credit);
    text("--keywords", o.keywords);
    text("--job", o.job);
    // One file a time, repeated for more.
    app.add_option("--gpx", o.gpx)
        ->expected(1)
        ->allow_extra_args(false)
        ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
    std::optional<std::string> gpxGap;
    text("--gpx-gap", gpxGap);
    // The card import flags and their --no- forms: unset keeps the key.
    struct TSwitch {
        const char* names;
        std::optional<bool>* into;
        bool value = false;
        CLI::Option* option = nullptr;
    } switches[] = {
        {"--recursive,!--no-recursive", &o.recursive},
        {"--companions,!--no-companions", &o.companions},
        {"--skip-imported,!--no-skip-imported", &o.skipImported},
        {"--keep-going,!--no-keep-going", &o.keepGoing},
        {"--correct-dates,!--no-correct-dates", &o.correctDates},
        {"--all-files,!--no-all-files", &o.allFiles},
        {"--sidecars,!--no-sidecars", &o.sidecars},
        {"--verify,!--no-verify", &o.verify},
        {"--replace-copyright,!--no-replace-copyright", &o.replaceCopyright},
    };
    for (TSwitch& s : switches)
        s.option = app.add_flag(s.names, s.value)->disable_flag_override();
    // The command, then the files ("--" ends the options: "-x.jpg" after it
    // is a file).
    std::vector<std::string> words;
    app.add_option("words", words);

    const std::vector<std::string> args(argv + 1, argv + argc);
    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError&) {
        UsageError(ParseErrorText(app, args));
    }
    if (help) {
        std::cout << kUsage << "\nArchivo de configuración en uso: " << DefaultSettingsPath()
                  << "\n";
        std::exit(0);
    }
    // CLI11 keeps what it did not know; "--" itself is kept there too.
    for (const std::string& extra : app.remaining())
        if (extra != "--") UsageError("opción desconocida: " + extra);
    for (const TSwitch& s : switches)
        if (s.option->count() > 0) *s.into = s.value;
    if (o.mask && !MatchesAnything(*o.mask)) UsageError("--mask necesita una máscara como *.jpg");
    if (o.nameTemplate && o.nameTemplate->empty()) UsageError("--template necesita una plantilla");
    if (timeShift) {
        o.timeShift = ParseTimeShift(*timeShift);
        if (!o.timeShift || timeShift->find_first_not_of(" \t") == std::string::npos)
            UsageError("--time-shift necesita una duración como +01:00 o -00:03:20, no \"" +
                       *timeShift + "\"");
    }
    if (gpxGap) {
        int64_t seconds = -1;
        const auto [end, error] =
            std::from_chars(gpxGap->data(), gpxGap->data() + gpxGap->size(), seconds);
        if (gpxGap->empty() || error != std::errc() || end != gpxGap->data() + gpxGap->size() ||
            seconds < 0 || seconds > 86400)
            UsageError("--gpx-gap necesita segundos entre 0 y 86400, no \"" + *gpxGap + "\"");
        o.gpxGap = seconds;
    }
    for (const std::string& file : o.gpx)
        if (file.empty()) UsageError("--gpx necesita un archivo GPX");
    if (!words.empty()) {
        o.command = words.front();
        o.files.assign(words.begin() + 1, words.end());
    }
    if (o.command != "show" && o.command != "process" && o.command != "settings-path")
        UsageError(o.command.empty() ? "falta la orden (show, process o settings-path)"
                                     : "orden desconocida: " + o.command);
    if (o.command == "settings-path") {
        if (!o.files.empty() || o.json || o.author || o.keepAuthor || o.source || o.dest ||
            o.mask || o.nameTemplate || o.dryRun || o.quiet || o.verbose || o.timeShift ||
            o.recursive || o.companions || o.skipImported || o.keepGoing || o.correctDates ||
            o.allFiles || o.sidecars || o.backup || o.verify || o.copyright || o.credit ||
            o.keywords || o.job || o.replaceCopyright || !o.gpx.empty() || o.gpxGap)
            UsageError("settings-path solo admite --settings");
    } else if (o.command == "show") {
        if (o.files.empty()) UsageError("show necesita al menos un ARCHIVO");
        if (o.source || o.dest || o.mask || o.dryRun || o.quiet)
            UsageError("--source, --dest, --mask, --dry-run y --quiet van con process");
        if (o.verbose) UsageError("--verbose va con process");
        if (o.recursive || o.companions || o.skipImported || o.keepGoing || o.correctDates ||
            o.allFiles || o.sidecars)
            UsageError("las opciones de importar una tarjeta van con process");
        if (o.backup || o.verify) UsageError("--backup y --verify van con process");
        if (o.copyright || o.credit || o.keywords || o.replaceCopyright)
            UsageError("--copyright, --credit, --keywords y --replace-copyright van con process");
    } else {
        if (!o.files.empty()) UsageError("process no admite ARCHIVOS: indique --source");
        if (o.json) UsageError("--json va con show");
    }
    return o;
}

TAuthorField AuthorField(const TOptions& o) {
    TAuthorField f;
    f.Text = o.author.value_or("");
    // Typing ticks the box; --keep-author clears it again.
    f.Replace = !f.Text.empty() && !o.keepAuthor;
    return f;
}

// "Datos de la copia": the settings' keys, each replaced by its option.
TCopyData CopyDataOf(const TOptions& o, const std::string& iniPath) {
    TCopyData d = ReadCopyData(iniPath);
    d.Copyright = o.copyright.value_or(d.Copyright);
    d.ReplaceCopyright = o.replaceCopyright.value_or(d.ReplaceCopyright);
    d.Credit = o.credit.value_or(d.Credit);
    d.Keywords = o.keywords.value_or(d.Keywords);
    d.JobCode = o.job.value_or(d.JobCode);
    return d;
}

// The tracks of --gpx, read whole before any picture; none without.
std::shared_ptr<const TGpsTrack> TrackOf(const TOptions& o) {
    if (o.gpx.empty()) return nullptr;
    auto track = std::make_shared<TGpsTrack>();
    for (const std::string& file : o.gpx)
        track->AddFile(ExpandFileName(file));
    return track;
}

std::string IsoTime(TDateTime t) {
    const TDateParts d = DecodeDate(t);
    const TTimeParts h = DecodeTime(t);
    return Format("%04d-%02d-%02dT%02d:%02d:%02d.%03d", d.year, d.month, d.day, h.hour, h.minute,
                  h.second, h.msec);
}

// The fields of show's plain output: the JSON key and the label a reader sees.
constexpr std::pair<const char*, const char*> kShowFields[] = {
    {"make", "marca"},           {"model", "modelo"}, {"author", "autor"},
    {"comments", "comentarios"}, {"capture", "toma"}, {"target", "copia"},
};

size_t Utf8Length(std::string_view text) {
    size_t n = 0;
    for (const char c : text)
        n += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    return n;
}

int Show(const TOptions& o, const TOrganizerSettings& s) {
    TCameraTable table;
    OpenCameraTableForReading(table, s.TablePath, s.IniPath);
    const TAuthorField author = AuthorField(o);
    const TCopyData data = CopyDataOf(o, s.IniPath);
    const std::shared_ptr<const TGpsTrack> track = TrackOf(o);
    const int64_t gap = o.gpxGap.value_or(ReadMaxGapSeconds(s.IniPath));
    nlohmann::json all = nlohmann::json::array();
    int status = 0;
    for (const std::string& file : o.files) {
        const std::string path = ExpandFileName(file);
        nlohmann::json row;
        row["file"] = file;
        std::string timeSource;
        try {
            const TPlanSettings settings{s.IniPath, {},   author,      o.timeShift, o.nameTemplate,
                                         false,     data, track.get(), gap};
            const TPlannedFile picture = PlanAnyFile(path, settings, table);
            timeSource = picture.TimeSourceText;
            row["make"] = picture.Info.Make;
            row["model"] = picture.Info.Model;
            row["author"] = picture.Info.Author;
            row["comments"] = picture.Info.Comments;
            row["capture"] = IsoTime(picture.Plan.Times.Capture);
            row["capture_source"] = picture.TimeSourceCode;
            // A file that is no JPEG is copied as it is, with --all-files.
            if (!picture.IsPicture) row["kind"] = picture.KindText;
            row["target"] = picture.Plan.Name;
            if (track) {
                const TCopyPlan& plan = picture.Plan;
                row["position"] = plan.Position      ? PositionText(*plan.Position)
                                  : plan.OwnPosition ? "la suya (no se cambia)"
                                                     : "sin punto de la ruta";
            }
        } catch (const std::exception& e) {
            row = nlohmann::json{{"file", file}, {"error", UserText(e)}};
            status = 1;
        }
        if (o.json) {
            all.push_back(row);
            continue;
        }
        std::cout << PrintableText(file) << "\n";
        if (row.contains("kind"))
            std::cout << "  tipo:        " << row["kind"].get<std::string>() << "\n";
        if (row.contains("error")) {
            std::cout << "  error:       " << PrintableText(row["error"].get<std::string>())
                      << "\n";
            continue;
        }
        for (const auto& [key, label] : kShowFields) {
            std::string text = row[key].get<std::string>();
            if (std::string_view(key) == "capture") text += " (" + timeSource + ")";
            std::cout << "  " << label << ":" << std::string(12 - Utf8Length(label), ' ')
                      << PrintableText(text) << "\n";
        }
        if (row.contains("position"))
            std::cout << "  posición:" << std::string(12 - Utf8Length("posición"), ' ')
                      << row["position"].get<std::string>() << "\n";
    }
    // Text from damaged metadata may not be UTF-8: replaced, never fatal.
    if (o.json)
        std::cout << all.dump(2, ' ', false, nlohmann::json::error_handler_t::replace) << "\n";
    return status;
}

// Progress on stderr: one line that updates itself on a terminal.
class TCliObserver : public IBatchObserver {
public:
    explicit TCliObserver(bool print) : print_(print), tty_(isatty(2)) {}
    // Only on a terminal: in a log, a line per picture would bury the errors.
    void Progress(int position, int count) override {
        position_ = ProgressText(position, count);
        Show();
    }
    void Transferred(const TBatchBytes& bytes) override {
        if (tty_ && meter_.Update(bytes, Now())) Show();
    }
    // Also in a log: a batch that waits must not look hung.
    void Status(const std::string& text) override {
        std::cerr << (tty_ ? "\r" + text + "\x1b[K" : text + "\n") << std::flush;
    }
    void Preview(const std::string& source) override { current_ = source; }
    void Copied(const std::string& source, const std::string& target) override {
        if (!print_) return;
        if (tty_) std::cerr << "\r\x1b[K" << std::flush;
        if (target.empty())
            std::cerr << PrintableText(source)
                      << ": omitida, su nombre se ocupó mientras se copiaba\n";
        else
            PrintCopy(source, target);
    }
    void CompanionCopied(const std::string& source, const std::string& target) override {
        if (print_) PrintCopy(source, target);
    }
    void EndLine() {
        if (tty_) std::cerr << "\n";
    }
    // The picture being processed (empty before the first).
    const std::string& Current() const { return current_; }

private:
    static double Now() { return TBatchMeter::Now(); }
    // The picture's number, then the bytes, speed and time left.
    void Show() const {
        if (!tty_) return;
        std::string line = "\r" + position_;
        if (meter_.Started()) line += " · " + meter_.Text(Now());
        // One write per update: std::cerr writes each piece on its own.
        std::cerr << line + "\x1b[K" << std::flush;
    }
    // "SOURCE -> COPY", written at once.
    static void PrintCopy(const std::string& source, const std::string& target) {
        std::string line = PrintableText(source);
        line += " -> ";
        line += PrintableText(target);
        line += '\n';
        std::cout.write(line.data(), static_cast<std::streamsize>(line.size())).flush();
    }

    std::string current_;
    std::string position_;
    TBatchMeter meter_;
    bool print_;
    bool tty_;
};

// A saved folder cut to the value limit would name another folder.
void RefuseSavedTooLong(bool tooLong, const char* what, const char* option,
                        const TOrganizerSettings& s) {
    if (tooLong)
        throw Exception(std::string("La carpeta ") + what + " guardada en \"" + s.IniPath +
                        "\" tiene más de " + std::to_string(TIniFile::MaxValueLength) +
                        " bytes y no se usa cortada; indíquela con --" + option + ".");
}

std::string CheckedFolder(const std::optional<std::string>& given, const std::string& fromSettings,
                          const char* what, bool savedTooLong, const TOrganizerSettings& s) {
    if (!given)
        RefuseSavedTooLong(savedTooLong, what, std::string(what) == "origen" ? "source" : "dest",
                           s);
    const std::string text = given ? *given : fromSettings;
    // An empty folder text would mean the root: never taken for a folder here.
    std::string full = ExpandFolderText(text);
    if (full.empty() || !DirectoryExists(full))
        throw Exception(std::string("La carpeta ") + what + " no existe: " + text);
    return full;
}

int Process(const TOptions& o, const TOrganizerSettings& s) {
    // A value of an on/off key that says neither is not taken silently.
    for (const std::string& said : UnknownOnOffValues(s.IniPath))
        std::cerr << PrintableText(said) << "\n";
    const std::string source =
        CheckedFolder(o.source, s.SourceFolderText, "origen", s.SourceFolderTooLong, s);
    // Copies go only where the user said: never to the program's own folder.
    if (!o.dest && !s.TargetFolderTooLong && !s.TargetFolderChosen)
        throw Exception("No hay carpeta destino: indíquela con --dest o elíjala en Lumbrel.");
    // A destination given for this run is made when missing, as a copy
    // would, once every check before the batch has passed.
    std::string dest;
    if (o.dest && !o.dest->empty() && !DirectoryExists(ExpandFolderText(*o.dest))) {
        if (o.dryRun)
            throw Exception("La carpeta destino no existe: " + *o.dest +
                            " (una prueba no la crea; process sin --dry-run la crea)");
        dest = ExpandFolderText(*o.dest);
    } else {
        dest = CheckedFolder(o.dest, s.TargetFolderText, "destino", s.TargetFolderTooLong, s);
    }
    // The backup folder: made when missing, like the destination; a dry run
    // plans the destination's names only.
    if (!o.backup) RefuseSavedTooLong(s.BackupFolderTooLong, "de copia", "backup", s);
    const std::string backupText = o.backup.value_or(s.BackupFolderText);
    const std::string backup =
        backupText.empty() || o.dryRun ? std::string() : ExpandFolderText(backupText);
    CheckFolderReadable(source);
    TImportOptions import = ReadImportOptions(s.IniPath);
    import.Recursive = o.recursive.value_or(import.Recursive);
    import.Companions = o.companions.value_or(import.Companions);
    import.SkipImported = o.skipImported.value_or(import.SkipImported);
    import.KeepGoing = o.keepGoing.value_or(import.KeepGoing);
    import.CorrectDates = o.correctDates.value_or(import.CorrectDates);
    import.AllFiles = o.allFiles.value_or(import.AllFiles);
    import.Sidecars = o.sidecars.value_or(import.Sidecars);
    const std::string mask = o.mask.value_or(s.FileMask);
    const std::vector<std::string> items = ListSourcePictures(source, mask, import).Items;

    // Every destination is checked once, before anything is written.
    const TBatchPlaces where{s.IniPath, source, dest, backup, import.Recursive,
                             o.dryRun,  items,  mask, import};
    const TPlacesCheck check = CheckBatchPlaces(where);
    if (check.BackupOnSameDisk) std::cerr << "Aviso: " << places::kSameDiskText << "\n";
    const bool makeDest = !DirectoryExists(dest),
               makeBackup = !backup.empty() && !DirectoryExists(backup);
    MakeBatchFolders(check);
    if (makeDest) std::cerr << "Carpeta destino creada: " << PrintableText(dest) << "\n";
    if (makeBackup) std::cerr << "Carpeta de copia creada: " << PrintableText(backup) << "\n";
    try {
        RememberFolderDisks(where);
    } catch (const std::exception& e) {
        std::cerr << "No se pudo recordar el disco de las carpetas: " << PrintableText(UserText(e))
                  << "\n";
    }

    TCameraTable table;
    if (o.dryRun)
        OpenCameraTableForReading(table, s.TablePath, s.IniPath);
    else
        OpenOrganizerCameraTable(table, s.TablePath, s.IniPath);

    TBatchSettings bs;
    bs.IniPath = s.IniPath;
    bs.SourceFolder = source;
    bs.TargetFolder = dest;
    bs.Author = AuthorField(o);
    bs.DryRun = o.dryRun;
    bs.LoaderOffThread = true;
    bs.TimeShift = o.timeShift;
    bs.Template = o.nameTemplate;
    bs.CopyData = CopyDataOf(o, s.IniPath);
    bs.Track = TrackOf(o);
    bs.MaxGapSeconds = o.gpxGap.value_or(ReadMaxGapSeconds(s.IniPath));
    bs.BackupFolder = backup;
    bs.Verify = o.verify.value_or(!backup.empty() && s.VerifyCopies);
    TCliObserver observer(o.dryRun || !o.quiet);
    // The decoder's check, over the head the batch has already read.
    const auto loader = [](const std::string& path, std::span<const uint8_t> head) {
        int w, h;
        CheckJpegHeadHeaders(head.data(), head.size(), path, w, h);
    };
    TBatch batch(bs, table, loader, observer);
    batch.SetImportOptions(import, mask);
    TBatchResult result;
    std::string stopError;
    try {
        result = batch.Run(items);
    } catch (const std::exception& e) {
        // Named with the picture it stopped at, unless the error names it.
        const std::string& file = observer.Current();
        stopError = UserText(e);
        if (!file.empty() && stopError.find(ExtractFileName(file)) == std::string::npos)
            stopError = file + ": " + stopError;
        // The counts so far, what was verified and what is left are told too.
        result = batch.LastResult();
    }
    observer.EndLine();
    // The table, the failures and the counts are told whatever else failed.
    std::string tableFailure;
    try {
        if (!o.dryRun) table.Close();
    } catch (const std::exception& e) {
        tableFailure = UserText(e);
    }
    // The error the batch stopped at comes first, as it always did, unless it
    // is the picture the failures list already names.
    const bool stopListed =
        !stopError.empty() && !result.Failures.empty() &&
        result.Failures.back().File + ": " + result.Failures.back().Message == stopError;
    if (!stopError.empty() && !stopListed) std::cerr << PrintableText(stopError) << "\n";
    TReportOptions report;
    report.End = !stopError.empty() ? TBatchEnd::beStopped
                 : result.Cancelled ? TBatchEnd::beCancelled
                                    : TBatchEnd::beFinished;
    report.DryRun = o.dryRun;
    // What the source still holds: every file, one a line, with --verbose.
    report.LeftBehindNames = o.verbose ? 0 : kLeftBehindShown;
    report.CountsLast = true;
    report.BackupOnSameDisk = check.BackupOnSameDisk;
    std::cerr << BatchReportText(result, report) << "\n";
    if (!tableFailure.empty()) std::cerr << PrintableText(tableFailure) << "\n";
    const bool backupFailed = result.Backup.Failed > 0 || result.Backup.NotVerified > 0 ||
                              !result.Backup.FlushFailure.empty();
    return !stopError.empty() || result.Failed > 0 || result.NotVerified > 0 || backupFailed ||
                   !result.FlushFailure.empty() || !tableFailure.empty()
               ? 1
               : 0;
}

} // namespace

int main(int argc, char** argv) {
    try {
        PinLocalTimeZone();
        // Inside: --help names the settings file, which may fail to be found.
        const TOptions o = ParseArguments(argc, argv);
        const std::string iniPath =
            o.settings.empty() ? DefaultSettingsPath() : ExpandFileName(o.settings);
        if (o.command == "settings-path") {
            std::cout << iniPath << "\n";
            return 0;
        }
        // Another program's INI file is never read for cameras nor written.
        if (FileExists(iniPath) && !IsLumbrelSettingsFile(iniPath))
            throw Exception("\"" + iniPath +
                            "\" no es un archivo de configuración de Lumbrel (no tiene la "
                            "sección [opcions]); no se ha cambiado nada.");
        // The table may be written beside a per-user settings file not made yet.
        if (o.command == "process" && !o.dryRun) CreateUserSettingsFolder(iniPath);
        const TOrganizerSettings s = ReadOrganizerSettingsAt(iniPath, ExecutableFolder());
        return o.command == "show" ? Show(o, s) : Process(o, s);
    } catch (const std::exception& e) {
        // Errors name files and folders: shown as the other lines show them.
        std::cerr << PrintableText(UserText(e)) << "\n";
        return 1;
    }
}

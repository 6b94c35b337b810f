#include "cli/options.h"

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

#include <array>
#include <charconv>

namespace lumbrel::cli {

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
        if (option && option->get_expected_max() == 0) return "opción desconocida: " + a;
    }
    return (args.empty() ? std::string("la orden") : args.back()) + " necesita un valor";
}

[[noreturn]] void Refuse(const std::string& message) {
    throw EUsageError(message);
}

std::optional<int64_t> CheckedTimeShift(const std::string& text) {
    const std::optional<int64_t> shift = ParseTimeShift(text);
    if (!shift || text.find_first_not_of(" \t") == std::string::npos)
        Refuse("--time-shift necesita una duración como +01:00 o -00:03:20, no \"" + text + "\"");
    return shift;
}

int64_t CheckedGap(const std::string& text) {
    int64_t seconds = -1;
    const char* const last = text.data() + text.size();
    const auto [end, error] = std::from_chars(text.data(), last, seconds);
    if (text.empty() || error != std::errc() || end != last || seconds < 0 || seconds > 86400)
        Refuse("--gpx-gap necesita segundos entre 0 y 86400, no \"" + text + "\"");
    return seconds;
}

// Any option at all besides --settings.
bool AnyOption(const TOptions& o) {
    const bool values = o.author || o.source || o.dest || o.mask || o.nameTemplate || o.backup ||
                        o.timeShift || o.copyright || o.credit || o.keywords || o.job || o.gpxGap;
    const bool flags = o.json || o.keepAuthor || o.dryRun || o.quiet || o.verbose || o.verify ||
                       o.replaceCopyright || !o.gpx.empty();
    const bool import = o.recursive || o.companions || o.skipImported || o.keepGoing ||
                        o.correctDates || o.allFiles || o.sidecars;
    return values || flags || import;
}

void CheckSettingsPath(const TOptions& o) {
    if (!o.files.empty() || AnyOption(o)) Refuse("settings-path solo admite --settings");
}

void CheckShow(const TOptions& o) {
    if (o.files.empty()) Refuse("show necesita al menos un ARCHIVO");
    if (o.source || o.dest || o.mask || o.dryRun || o.quiet)
        Refuse("--source, --dest, --mask, --dry-run y --quiet van con process");
    if (o.verbose) Refuse("--verbose va con process");
    if (o.recursive || o.companions || o.skipImported || o.keepGoing || o.correctDates ||
        o.allFiles || o.sidecars)
        Refuse("las opciones de importar una tarjeta van con process");
    if (o.backup || o.verify) Refuse("--backup y --verify van con process");
    if (o.copyright || o.credit || o.keywords || o.replaceCopyright)
        Refuse("--copyright, --credit, --keywords y --replace-copyright van con process");
}

void CheckProcess(const TOptions& o) {
    if (!o.files.empty()) Refuse("process no admite ARCHIVOS: indique --source");
    if (o.json) Refuse("--json va con show");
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
            if (extra != "--") Refuse("opción desconocida: " + extra);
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
        const char* names;
        std::optional<bool>* into;
        bool value = false;
        CLI::Option* option = nullptr;
    };

    void Text(const char* name, std::optional<std::string>& into) {
        app_.add_option_function<std::string>(name, [&into](const std::string& v) { into = v; });
    }
    void Flag(const char* name, bool& into) { app_.add_flag(name, into)->disable_flag_override(); }

    void Define() {
        // The usage text is the program's own, in Spanish; options go before
        // or after the command, and the last of a repeated one counts.
        app_.set_help_flag();
        app_.allow_extras();
        app_.option_defaults()->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
        Flag("-h,--help", o_.help);
        app_.add_option("--settings", o_.settings);
        Flag("--json", o_.json);
        Text("--author", o_.author);
        Flag("--keep-author", o_.keepAuthor);
        Text("--source", o_.source);
        Text("--dest", o_.dest);
        Text("--mask", o_.mask);
        Text("--template", o_.nameTemplate);
        Text("--backup", o_.backup);
        Flag("--dry-run", o_.dryRun);
        Flag("--quiet", o_.quiet);
        Flag("--verbose", o_.verbose);
        Text("--time-shift", timeShift_);
        Text("--copyright", o_.copyright);
        Text("--credit", o_.credit);
        Text("--keywords", o_.keywords);
        Text("--job", o_.job);
        // One file a time, repeated for more.
        app_.add_option("--gpx", o_.gpx)
            ->expected(1)
            ->allow_extra_args(false)
            ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
        Text("--gpx-gap", gpxGap_);
        for (TSwitch& s : switches_)
            s.option = app_.add_flag(s.names, s.value)->disable_flag_override();
        // The command, then the files ("--" ends the options: "-x.jpg" after
        // it is a file).
        app_.add_option("words", words_);
    }

    void CheckValues() {
        if (o_.mask && !MatchesAnything(*o_.mask)) Refuse("--mask necesita una máscara como *.jpg");
        if (o_.nameTemplate && o_.nameTemplate->empty())
            Refuse("--template necesita una plantilla");
        if (timeShift_) o_.timeShift = CheckedTimeShift(*timeShift_);
        if (gpxGap_) o_.gpxGap = CheckedGap(*gpxGap_);
        for (const std::string& file : o_.gpx)
            if (file.empty()) Refuse("--gpx necesita un archivo GPX");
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
            Refuse(o_.command.empty() ? "falta la orden (show, process o settings-path)"
                                      : "orden desconocida: " + o_.command);
    }

    CLI::App app_;
    TOptions o_;
    std::optional<std::string> timeShift_, gpxGap_;
    std::vector<std::string> words_;
    std::array<TSwitch, 9> switches_{{
        {"--recursive,!--no-recursive", &o_.recursive},
        {"--companions,!--no-companions", &o_.companions},
        {"--skip-imported,!--no-skip-imported", &o_.skipImported},
        {"--keep-going,!--no-keep-going", &o_.keepGoing},
        {"--correct-dates,!--no-correct-dates", &o_.correctDates},
        {"--all-files,!--no-all-files", &o_.allFiles},
        {"--sidecars,!--no-sidecars", &o_.sidecars},
        {"--verify,!--no-verify", &o_.verify},
        {"--replace-copyright,!--no-replace-copyright", &o_.replaceCopyright},
    }};
};

} // namespace

TOptions ParseArguments(int argc, char** argv) {
    TParser parser;
    return parser.Parse(argc, argv);
}

const char* UsageText() {
    return kUsage;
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

std::shared_ptr<const TGpsTrack> TrackOf(const TOptions& o) {
    if (o.gpx.empty()) return nullptr;
    auto track = std::make_shared<TGpsTrack>();
    for (const std::string& file : o.gpx)
        track->AddFile(ExpandFileName(file));
    return track;
}

} // namespace lumbrel::cli

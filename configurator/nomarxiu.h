// The configurator's one window: the mask of the files to list, the name
// template of the copies (with its placeholders offered in a list), and the
// camera-author table in a grid.
#pragma once

#include "configurator/camerafrompicture.h"
#include "configurator/camsgrid.h"
#include "organizer/cameraauthors.h"
#include "organizer/copydata.h"
#include "organizer/importoptions.h"
#include "uicommon/windowhelpers.h"

#include <QMainWindow>

#include <array>
#include <cstdint>
#include <memory>
#include <string>

class QAction;
class QCheckBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QSpinBox;
class QListWidget;
class QToolBar;
class QToolButton;

namespace lumbrel {

namespace configurator {
constexpr char kApplicationName[] = "Lumbrelset";
constexpr char kApplicationTitle[] = "Configurar parámetros de Vestrano";
constexpr int kClientWidth = 682;
constexpr int kClientHeight = 469;

// The placeholder list, separators included.
constexpr const char* kOpciones[] = {
    "Año de la captura {yyyy}",
    "Mes de la captura {mm}",
    "Día de la captura {dd}",
    "Hora de la captura {hh}",
    "Minutos de la captura {nn}",
    "Segundos de la captura {ss}",
    "Milisegundos de la captura {zzz}",
    "",
    "Autor de la captura {Autor}",
    "Seudónimo del autor {mot}",
    "",
    "Modelo de la cámara {camara}",
    "Código del trabajo {codigo}",
};

// The "Datos de la copia" group: what every copy carries (all empty: nothing).
constexpr char kDatosCopiaCaption[] = "Datos de la copia";
struct TCopyField {
    const char* Name;
    const char* Caption;
    const char* Hint;
};
constexpr TCopyField kCopyrightField = {
    "Copyright", "Derechos de autor",
    "Se escriben en cada copia (EXIF Copyright y XMP dc:rights). {Autor} es el autor de la "
    "copia y {yyyy} el año de la toma: \"© {yyyy} {Autor}\"."};
constexpr TCopyField kReemplazarCopyrightField = {
    "ReemplazarCopyright", "Reemplazar",
    "Los derechos de autor de aquí sustituyen a los que la imagen ya tenga."};
constexpr TCopyField kCreditoField = {"Credito", "Crédito",
                                      "La línea de crédito de cada copia (XMP photoshop:Credit)."};
constexpr TCopyField kPalabrasClaveField = {
    "PalabrasClave", "Palabras clave (separadas por ;)",
    "Se añaden, sin repetir, a las palabras clave de cada copia (XMP dc:subject y XPKeywords)."};
constexpr TCopyField kCodigoTrabajoField = {
    "CodigoTrabajo", "Código del trabajo",
    "Se escribe en cada copia (XMP photoshop:TransmissionReference) y llena {codigo} en el "
    "nombre; también se cambia en el organizador."};
constexpr TCopyField kHuecoRutaField = {
    "HuecoRuta", "Hueco máximo de una ruta GPS (segundos)",
    "Entre dos puntos de la ruta más alejados en el tiempo no se sitúa ninguna imagen."};

// The "Importación" group: the camera-card import options.
constexpr char kImportacionCaption[] = "Importación";
constexpr TActionText kSalir = {"Salir", "&Salir", ""};
constexpr TActionText kCancelar = {
    "Cancelar", "Cancelar cambios",
    "Cancela cambios|Cancela cambios en nombre de archivo y archivo a buscar."};
constexpr TActionText kGuardarConfiguracion = {
    "GuardarConfiguracion", "Guardar configuración",
    "Guarda configuración|Guarda la configuración de máscara del "
    "nombre de archivo y la extensión del archivo a buscar."};
constexpr TActionText kAnadirCamara = {
    "AnadirCamara", "Añadir cámara de una imagen...",
    "Añade una fila con la cámara de una imagen|Añade a la tabla una fila con la cámara (marca y "
    "modelo) de la imagen que elija; escriba luego su autor."};
constexpr char kAnadirCamaraTitle[] = "Imagen de la cámara";

// "Salir" with changes not saved.
constexpr char kUnsavedQuestion[] = "Hay cambios sin guardar.";
constexpr char kGuardarCaption[] = "Guardar";
constexpr char kSalirSinGuardarCaption[] = "Salir sin guardar";
constexpr char kCancelarCaption[] = "Cancelar";
} // namespace configurator

// Names the program and its windows (the title is the windows' caption).
void SetUpConfiguratorApplication();

// The name that templateText (a template with its extension) gives the
// example picture: IMG_0001.JPG taken 3 March 2012 14:05:09.123 with a
// CanonCanon EOS 40D by Pere Vila, pseudonym Pere.
std::string ExampleFileName(const std::string& templateText);

class TfNomArxiu : public QMainWindow {
    Q_OBJECT
public:
    // iniPath empty: the settings file beside the executable, or the per-user
    // one when that folder cannot be written (SettingsFilePath).
    explicit TfNomArxiu(const std::string& iniPath = {}, QWidget* parent = nullptr);
    ~TfNomArxiu() override;

    // Controls, named as on the form.
    QToolBar* BarraHerramientas = nullptr;    // the tool bar
    QAction* Salir = nullptr;                 // closes the window
    QAction* Cancelar = nullptr;              // undoes the changes to mask and template
    QAction* GuardarConfiguracion = nullptr;  // writes mask and template
    QLineEdit* Busco = nullptr;               // the file mask (Arxius_a_buscar)
    QLineEdit* NombreArchivo = nullptr;       // the name template without extension (nom_a_gravar)
    QLabel* Extension = nullptr;              // the template's extension, from the mask
    QLabel* Ejemplo = nullptr;                // the example picture's name under the template
    QListWidget* Opciones = nullptr;          // placeholders; a double click inserts one
    QGroupBox* Importacion = nullptr;         // the card import options
    QCheckBox* Subcarpetas = nullptr;         // Subcarpetes
    QCheckBox* Acompanantes = nullptr;        // Acompanyants
    QCheckBox* OmitirImportadas = nullptr;    // OmetreImportades
    QCheckBox* SeguirSiFalla = nullptr;       // SeguirSiFalla
    QCheckBox* CorregirFecha = nullptr;       // CorregirDataCopia
    QCheckBox* TodosArchivos = nullptr;       // TotsElsArxius
    QCheckBox* ArchivoXmp = nullptr;          // ArxiuXMP
    QGroupBox* DatosCopia = nullptr;          // what every copy carries
    QLineEdit* Copyright = nullptr;           // Copyright
    QCheckBox* ReemplazarCopyright = nullptr; // ReemplacarCopyright
    QLineEdit* Credito = nullptr;             // Credit
    QLineEdit* PalabrasClave = nullptr;       // ParaulesClau
    QLineEdit* CodigoTrabajo = nullptr;       // CodiFeina
    QSpinBox* HuecoRuta = nullptr;            // MaxSaltGPX
    TCamsModel* CamsModel = nullptr;          // the camera table as a grid model
    TCamsGrid* CamsGrid = nullptr;            // the grid over it
    TCamsNavigator* CamsNavigator = nullptr;  // its navigator buttons
    QAction* AnadirCamara = nullptr;          // adds a row with a picture's camera
    QToolButton* BotonAnadirCamara = nullptr;
    // The program that reads a picture's camera: lumbrel-cli beside this one.
    std::string CliPath;
    // Answers "Añadir cámara de una imagen..."; nullptr: QFileDialog. Not owned.
    void SetPictureChooser(IPictureChooser* chooser);

    const std::string& IniPath() const { return cameras_.IniPath; }
    const std::string& TablePath() const { return cameras_.TablePath; }
    bool SaveTableOnClose() const { return cameras_.SaveTableOnClose; }
    int BusyCount() const { return busy_.Count(); }
    // The wait cursor's counter (tests hold it as a handler would).
    TBusyCursor& Busy() { return busy_; }
    TCameraTable& Cams() { return cameras_.Cams(); }

    // Handlers. Each may raise; the window runs them through the error report.
    void BuscoExit();
    void OpcionesDblClick();
    void GuardarConfiguracionExecute();
    void CancelarExecute();
    void SalirExecute();
    void FormClose();
    void CamsBeforeClose();
    // "Refrescar datos": the rows again as the table file holds them.
    void RefreshCams();
    // "Añadir cámara de una imagen...": a new row with the chosen picture's
    // camera, its author cell open for typing; a camera already in the table
    // becomes the current row.
    void AnadirCamaraExecute();
    // Mask, template or import boxes differ from the settings file, or rows
    // changed that leaving would not write.
    bool HasUnsavedChanges() const;

protected:
    void closeEvent(QCloseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void CreateControls();
    void FormCreate(const std::string& iniPath);
    void LoadSettings();
    void OpenCameraTable();
    void UpdateExample();
    // Writes mask, template and import boxes; the table is written at close.
    void SaveAll();
    // Before closing with unsaved changes: false when the window stays.
    bool AskToLeave();

    TBusyCursor busy_;
    TConfiguratorCameras cameras_;
    // What the settings file held when last read or written.
    struct TSaved {
        QString Mask, Template;
        TImportOptions Import;
        TCopyData Data;
        int64_t Gap = 0;
    } saved_;
    // "Datos de la copia" as the fields show them.
    TCopyData FieldCopyData() const;
    // The import options as the boxes show them.
    TImportOptions CheckedImportOptions() const;
    // The box of each row of kImportOptions, in its order.
    std::array<QCheckBox*, kImportOptionCount> importBoxes_{};
    QCheckBox* ImportBoxOf(bool TImportOptions::*field) const;
    // The user chose how to leave ("Cancelar cambios"): nothing is asked.
    bool leaving_ = false;
    std::unique_ptr<IPictureChooser> dialogChooser_;
    IPictureChooser* pictureChooser_ = nullptr;
};

} // namespace lumbrel

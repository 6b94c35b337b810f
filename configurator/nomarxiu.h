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
constexpr TText kApplicationTitle = TText::ConfiguratorTitle;
constexpr int kClientWidth = 682;
constexpr int kClientHeight = 469;

// An empty line between the placeholder list's groups.
constexpr TText kSeparator = TText::Count;
// The placeholder list, separators included.
constexpr TText kOpciones[] = {
    TText::PlaceholderYear,
    TText::PlaceholderMonth,
    TText::PlaceholderDay,
    TText::PlaceholderHour,
    TText::PlaceholderMinutes,
    TText::PlaceholderSeconds,
    TText::PlaceholderMilliseconds,
    kSeparator,
    TText::PlaceholderAuthor,
    TText::PlaceholderPseudonym,
    kSeparator,
    TText::PlaceholderCamera,
    TText::PlaceholderJobCode,
};

// The "Datos de la copia" group: what every copy carries (all empty: nothing).
constexpr TText kDatosCopiaCaption = TText::CopyDataCaption;
struct TCopyField {
    const char* Name;
    TText Caption;
    TText Hint;
};
constexpr TCopyField kCopyrightField = {"Copyright", TText::CopyrightCaption, TText::CopyrightHint};
constexpr TCopyField kReemplazarCopyrightField = {
    "ReemplazarCopyright", TText::ReplaceCopyrightCaption, TText::ReplaceCopyrightHint};
constexpr TCopyField kCreditoField = {"Credito", TText::CreditCaption, TText::CreditHint};
constexpr TCopyField kPalabrasClaveField = {"PalabrasClave", TText::KeywordsCaption,
                                            TText::KeywordsHint};
constexpr TCopyField kCodigoTrabajoField = {"CodigoTrabajo", TText::JobCodeCaption,
                                            TText::JobCodeHint};
constexpr TCopyField kHuecoRutaField = {"HuecoRuta", TText::TrackGapCaption, TText::TrackGapHint};

// The "Importación" group: the camera-card import options (kImportOptions).
constexpr TText kImportacionCaption = TText::ImportGroupCaption;
constexpr TCatalogueAction kSalir = {"Salir", TText::ConfiguratorQuitCaption};
constexpr TCatalogueAction kCancelar = {"Cancelar", TText::ConfiguratorCancelCaption,
                                        TText::ConfiguratorCancelHint};
constexpr TCatalogueAction kGuardarConfiguracion = {
    "GuardarConfiguracion", TText::ConfiguratorSaveCaption, TText::ConfiguratorSaveHint};
constexpr TCatalogueAction kAnadirCamara = {"AnadirCamara", TText::AddCameraCaption,
                                            TText::AddCameraHint};
constexpr TText kAnadirCamaraTitle = TText::AddCameraTitle;

// "Salir" with changes not saved.
constexpr TText kUnsavedQuestion = TText::UnsavedQuestion;
constexpr TText kGuardarCaption = TText::UnsavedSave;
constexpr TText kSalirSinGuardarCaption = TText::UnsavedQuitWithoutSaving;
constexpr TText kCancelarCaption = TText::UnsavedCancel;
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

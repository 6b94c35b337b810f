// The organizer's one window: the source and destination folders with their
// files, the "Procesar" batch, the author to give the pictures with the
// registration of the shown picture's camera, and the preview.
#pragma once

#include "organizer/batch.h"
#include "organizer/batchmeter.h"
#include "organizer/batchreport.h"
#include "organizer/busy.h"
#include "organizer/cameratable.h"
#include "organizer/catalogue.h"
#include "orgwindow/batchpause.h"
#include "orgwindow/folderchooser.h"
#include "orgwindow/reportwindow.h"
#include "uicommon/windowhelpers.h"

#include <QMainWindow>

#include <atomic>
#include <exception>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

class QAction;
class QCheckBox;
class QFrame;
class QLabel;
class QLineEdit;
class QListWidget;
class QProgressBar;
class QStackedWidget;
class QPushButton;
class QTimer;
class QToolButton;

namespace lumbrel {

class TBatchThread;
class TCardWatch;
class TImportedCheckQueue;
class TSettingsWatch;
struct TCardVolume;
struct TMediaInfo;
struct TPictureInfo;
struct TPlannedFile;
class TPreviewImage;
class TThumbnailGrid;
class TImportMenu;
class TRoomLine;

namespace orgphoto {
constexpr char kApplicationName[] = "Lumbrel";
constexpr int kClientWidth = 636;
constexpr int kClientHeight = 487;
constexpr int kMinimumWidth = 600;
constexpr int kMinimumHeight = 400;
constexpr int kRightPartWidth = 296;

// The actions: object name, caption and hint ("short|long") by name;
// TText::Count: none.
constexpr TCatalogueAction kMiro = {"Miro", TText::WindowProcessCaption, TText::WindowProcessHint};
constexpr TCatalogueAction kAbroORigen = {"AbroORigen", TText::Count,
                                          TText::WindowChooseSourceHint};
constexpr TCatalogueAction kAbroDestino = {"AbroDestino", TText::Count,
                                           TText::WindowChooseDestinationHint};
constexpr TCatalogueAction kSalir = {"Salir", TText::WindowExitCaption, TText::WindowExitHint};
constexpr TCatalogueAction kGraboAutor = {"GraboAutor", TText::Count,
                                          TText::WindowRegisterAuthorHint};
// Only Ctrl+D shows it: its name is its caption.
constexpr TCatalogueAction kMismoDestino = {"MismoDestino", TText::Count, TText::Count};
constexpr TCatalogueAction kUltimoInforme = {"UltimoInforme", TText::WindowLastReportCaption,
                                             TText::WindowLastReportHint};
constexpr TCatalogueAction kAbroRuta = {"AbroRuta", TText::WindowChooseTrackCaption,
                                        TText::WindowChooseTrackHint};
constexpr TCatalogueAction kQuitoRuta = {"QuitoRuta", TText::WindowDropTrackCaption,
                                         TText::WindowDropTrackHint};
constexpr TCatalogueAction kAbroCopia = {"AbroCopia", TText::Count, TText::WindowChooseBackupHint};
// Picking what to copy: every listed source item has a tick.
constexpr TCatalogueAction kMarcarTodas = {"MarcarTodas", TText::WindowTickAllCaption,
                                           TText::WindowTickAllHint};
constexpr TCatalogueAction kDesmarcarTodas = {"DesmarcarTodas", TText::WindowUntickAllCaption,
                                              TText::WindowUntickAllHint};
constexpr TCatalogueAction kVerMiniaturas = {"VerMiniaturas", TText::WindowThumbnailsCaption,
                                             TText::WindowThumbnailsHint};
// Items checked for a copy in the destination at a time, between events.
constexpr int kImportedCheckStep = 4;
// How long the window's own messages in the status bar stay.
constexpr int kFeedbackMilliseconds = 5000;
} // namespace orgphoto

// "N imágenes ya están en el destino." with the right number.
std::string AlreadyInDestinationText(size_t count);

// "Se copiarán 12 de 300" (empty for an empty list).
std::string ToCopyText(size_t ticked, size_t listed);

// Names the program and its window (the title is the window's caption).
void SetUpOrganizerApplication();
// Where the folders start when none was saved: the user's pictures folder,
// else the home folder.
std::string StartFolder();

struct TOrgPhotoOptions {
    // The executable whose folder and name give the settings file; empty:
    // the running one.
    std::string ExecutablePath;
    // Answers the folder choosers; nullptr: QFileDialog. Not owned.
    IFolderChooser* FolderChooser = nullptr;
    // Called in a batch once a picture passed the loader, before it is
    // copied (on the window's thread, the batch waiting): tests look at the
    // window in the middle of a picture.
    std::function<void(const std::string& sourcePath)> PictureLoaded;
    // How the destination is flushed when a batch ends, on the batch's
    // thread; nullptr: the system's (a seam for tests).
    std::function<void(const TFolder&)> Flush;
    // How long a message of the window stays in the status bar.
    int FeedbackMilliseconds = orgphoto::kFeedbackMilliseconds;
    // Camera cards mounted while the window is open are offered as source.
    bool WatchCards = true;
    // The settings file and the camera table, changed by another program
    // while the window is open, apply at once.
    bool WatchSettings = true;
    // Shows the report a batch ends with; nullptr: the report window.
    std::function<void(const std::string& text)> ShowReport;
    // Answers the report window's "Guardar informe..."; nullptr: the save dialog.
    TReportFileChooser ChooseReportFile;
};

class TfOrgPhoto : public QMainWindow, private IBatchObserver {
    Q_OBJECT
public:
    explicit TfOrgPhoto(TOrgPhotoOptions options = {}, QWidget* parent = nullptr);
    ~TfOrgPhoto() override;

    // Actions.
    QAction* Miro = nullptr;           // runs the batch ("Procesar")
    QAction* AbroORigen = nullptr;     // chooses the source folder
    QAction* AbroDestino = nullptr;    // chooses the destination folder
    QAction* Salir = nullptr;          // closes the window
    QAction* GraboAutor = nullptr;     // records NuevoAutor for the shown camera model
    QAction* MismoDestino = nullptr;   // takes the source folder as destination
    QAction* AbroCopia = nullptr;      // chooses the backup folder
    QAction* MarcarTodas = nullptr;    // ticks every source item
    QAction* DesmarcarTodas = nullptr; // unticks every source item
    QAction* VerMiniaturas = nullptr;  // the source as thumbnails (checked) or as the list
    QAction* AbroRuta = nullptr;       // chooses GPX tracks ("Ruta GPS...")
    QAction* QuitoRuta = nullptr;      // drops them
    QAction* UltimoInforme = nullptr;  // shows the last batch's report again
    // Left part.
    QLabel* TituloOrigen = nullptr;         // heading of the source part
    QToolButton* BotonOrigen = nullptr;     // button of AbroORigen
    QLabel* Origen = nullptr;               // the source folder
    QListWidget* Origenes = nullptr;        // the pictures in the source folder, each with a tick
    QToolButton* BotonMiniaturas = nullptr; // button of VerMiniaturas
    TThumbnailGrid* MiniaturasOrigen = nullptr; // Origenes's items as thumbnails
    QStackedWidget* VistasOrigen = nullptr;     // shows Origenes or MiniaturasOrigen
    QToolButton* BotonMarcarTodas = nullptr;    // button of MarcarTodas
    QToolButton* BotonDesmarcarTodas = nullptr; // button of DesmarcarTodas
    QLabel* ACopiar = nullptr;                  // how many ticked items "Procesar" copies
    QToolButton* BotonProcesar = nullptr;       // button of Miro
    QLabel* TituloDestino = nullptr;            // heading of the destination part
    QToolButton* BotonDestino = nullptr;        // button of AbroDestino
    QLabel* Desti = nullptr;                    // the destination folder
    QListWidget* Destinos = nullptr;            // the files in the destination folder
    QLabel* TituloCopia = nullptr;              // heading of the backup folder ("Carpeta de copia")
    QToolButton* BotonCopia = nullptr;          // button of AbroCopia
    QLineEdit* Copia = nullptr;                 // the backup folder; empty: none
    // Free on the destination's and the backup's disk, and what the ticked items need.
    TRoomLine* EspacioDestino = nullptr;
    TRoomLine* EspacioCopia = nullptr;
    // Right part.
    QLabel* TituloAutor = nullptr;          // heading of the author part
    QLineEdit* NuevoAutor = nullptr;        // author for the copies, and what GraboAutor records
    QToolButton* BotonGraboAutor = nullptr; // button of GraboAutor
    QCheckBox* ReemplazarAutor = nullptr;   // replace an author the picture already has
    QLabel* TituloCodigo = nullptr;         // heading of CodigoTrabajo
    QLineEdit* CodigoTrabajo = nullptr;     // the shoot's job code (CodiFeina, {codigo})
    QToolButton* BotonRuta = nullptr;       // button of AbroRuta
    QToolButton* BotonQuitoRuta = nullptr;  // button of QuitoRuta
    QLabel* RutaGps = nullptr;              // the tracks chosen, or kSinRuta
    QLabel* PosicionGps = nullptr;          // the position the shown picture will get
    QFrame* PanelVista = nullptr;           // the preview panel
    QLabel* ElAuthor = nullptr;             // the shown picture's author
    QLabel* Marca = nullptr;                // its camera make
    QLabel* Camara = nullptr;               // its camera model
    QLabel* Captura = nullptr;              // its capture time
    TPreviewImage* Image1 = nullptr;        // the picture itself
    QLabel* NombreDestino = nullptr;        // the name its copy would get
    QFrame* Estat = nullptr;                // the progress panel shown during a batch
    QProgressBar* Progres = nullptr;        // pictures done of the batch
    QLabel* prog1 = nullptr;                // the picture being copied
    QPushButton* Cancelar = nullptr;        // stops the batch after this picture
    // Holds the batch after this picture ("Pausar"), or lets it go on ("Reanudar").
    QPushButton* Pausar = nullptr;
    // Bytes and files done of the total, speed and time left, per destination.
    QLabel* Transferencia = nullptr;
    QToolButton* BotonSalir = nullptr; // button of Salir
    // Status bar: how many files of the source folder are not listed.
    QLabel* NoListados = nullptr;
    // Status bar: lists this folder with its subfolders (shown when only
    // they hold pictures).
    QPushButton* IncluirSubcarpetas = nullptr;
    // Status bar: a camera card was mounted; a click makes it the source.
    QPushButton* TarjetaDetectada = nullptr;
    // Menu bar: the card import options, bound to the settings keys.
    TImportMenu* Importacion = nullptr;
    // The report of the last batch; made with the first one.
    TReportWindow* Informe = nullptr;

    const std::string& IniPath() const { return iniPath_; }
    const std::string& FileMask() const { return fileMask_; }
    int BusyCount() const { return busy_.Count(); }
    // The wait cursor's counter (tests hold it as a handler would).
    TBusyCursor& Busy() { return busy_; }
    TCameraTable& Cams() { return cams_; }
    // Start folders of the two choosers.
    const std::string& AbroORigenFolder() const { return abroORigenFolder_; }
    const std::string& AbroDestinoFolder() const { return abroDestinoFolder_; }
    // From "Procesar" until the window has cleaned up after the batch, which
    // runs on a thread of its own meanwhile.
    bool BatchRunning() const { return batchRunning_; }

    // Handlers. Each may raise; the window runs them through the error report.
    void FormClose();
    void OrigenesClick();
    void DestinosClick();
    void OrigenMouseMove();
    void DestiMouseMove();
    void NuevoAutorChange();
    // The tracks copies are placed on from now (replacing the ones before);
    // a file that cannot be used is said and nothing changes.
    void LoadTracks(const std::vector<std::string>& files);
    void QuitoRutaExecute();
    void AbroORigenBeforeExecute();
    void AbroORigenAccept(const std::string& folder);
    void AbroDestinoBeforeExecute();
    void AbroDestinoAccept(const std::string& folder);
    void MismoDestinoExecute();
    void SalirExecute();
    void MiroExecute();
    void GraboAutorExecute();
    // "Cancelar" of the progress panel: the batch stops after this picture.
    void CancelarExecute();
    // "Pausar"/"Reanudar" of the progress panel.
    void PausarExecute();
    // "Incluir subcarpetas" of the status bar: this source folder is listed
    // and processed with its subfolders until the window closes.
    void IncluirSubcarpetasExecute();
    // An "Importación" item was toggled (and written): the source relisted.
    void ImportOptionsChanged();
    // The settings file or the table changed on disk: reread, relist when
    // the list depends on what changed, redraw the copy's name.
    void SettingsChanged();
    // The offered card's DCIM folder becomes the source, listed with its
    // subfolders until the window closes.
    void TarjetaDetectadaExecute();
    // The card offered in the status bar; empty when none.
    const std::string& OfferedCard() const { return offeredCard_; }
    // The listing's "ya importada" marks are still being looked for (what
    // the worker found may still wait in the event queue).
    bool CheckingImported() const;
    void MarcarTodasExecute();
    // The last batch's report in its window.
    void UltimoInformeExecute();
    void DesmarcarTodasExecute();
    // Space in a source view: the selected items are ticked, or unticked when
    // all of them were ticked.
    void ToggleSelectedTicks();
    // The source shown as thumbnails or as the list.
    void VerMiniaturasExecute(bool thumbnails);
    // A message of the window in the status bar, kept for a few seconds
    // whatever the mouse passes over.
    void ShowFeedback(const QString& text);

signals:
    // A batch ended and the window cleaned up after it (its end told, its
    // error reported).
    void BatchFinished();

protected:
    void closeEvent(QCloseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    bool event(QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void CreateControls();
    void CreateActions();
    QWidget* CreateLeftPart();
    void ConnectLists();
    QWidget* CreateRightPart();
    void CreatePreviewPanel(QWidget* parent);
    QFrame* CreateProgressPanel();
    QWidget* rightPart_ = nullptr;
    void FormCreate();
    void ChooseOrigen();
    void ChooseDestino();
    void ChooseCopia();
    void ListSourceFiles();
    void ListDestinationFiles();
    void SelectFirstSource();
    // Raises when the picture cannot be shown, after saying so in the panel.
    // The picture is read once, for what it shows and its copy's name.
    void ShowPreview(const std::string& path);
    // The same in a batch, from the head the batch read (empty: read here).
    void ShowBatchPreview(const std::string& path, std::span<const uint8_t> head);
    void ShowPictureInfo(const TPictureInfo& info);
    // Browsing: a picture that cannot be shown is said in the panel only.
    void BrowsePreview(const std::string& path);
    void ClearPreview();
    // With "Omitir imágenes ya importadas": the listed items whose copy is
    // in the destination are marked. Their copies are planned here, a few
    // at a time between events, and compared on importedCheck_'s worker.
    void StartImportedCheck();
    void CheckImportedStep();
    // Drops the check under way: nothing it finds marks the list.
    void CancelImportedCheck();
    void MarkImported(uint64_t generation, size_t row);
    // A card was mounted: offered in the status bar.
    void OfferCard(const TCardVolume& card);
    // A mount went away: a card listed from it is cleared, with a message.
    void CardGone(const std::string& mountPoint);
    // The card import options of the settings, with "Incluir subcarpetas"
    // of the status bar for its folder.
    TImportOptions ImportOptions() const;
    // The ticked source items and their rows, in the list's order.
    std::vector<std::string> TickedItems(std::vector<int>* rows = nullptr) const;
    void SetAllTicks(bool ticked);
    void UpdateToCopy();
    void UpdateRoom();
    TBatchSettings BatchSettings() const;
    // Before a batch that would copy again pictures already in the
    // destination: false when the user cancels.
    bool AskAboutImported(TImportOptions& import);
    // The checks of every destination before a batch (a destination asked
    // for when none is chosen); false when it must not start, the user told.
    bool CheckPlacesBeforeBatch(const TImportOptions& import);
    void UpdateTargetName();
    // The previewed source item has its copy in the destination, at its
    // copy's target or a numbered name of it, and those are left out.
    bool SkippedAsImported(const std::string& target) const;
    void StartBatch(const TImportOptions& import);
    // On the window's thread once the batch's thread is done.
    void EndBatch(const TBatchResult& result, std::exception_ptr failure,
                  const TImportOptions& import);
    void ShowBatchEnd(const TBatchResult& result, const TImportOptions& import, TBatchEnd end);
    void RefreshAfterBatch();
    void SetBatchControls(bool running);
    // The picture loader of a batch: the hidden Image1 checks that the
    // decoder accepts the headers of the head the batch read.
    void LoadPicture(const std::string& path, std::span<const uint8_t> head);
    // With every camera file: a source the mask does not list, copied as it is.
    bool IsFileItem(const std::string& path) const;
    // The previewed JPEG is one the decoder cannot check, copied as it is
    // with every camera file.
    bool UncheckedPicturePreviewed() const;
    void ShowFilePreview(const std::string& path);
    // A camera file in a batch, from what the batch read of it.
    void ShowBatchFilePreview(const std::string& path, const TMediaInfo& info);
    void ShowFileInfo(const TPlannedFile& file);
    // What a camera file is and when, shown in place of its picture.
    QString FileCaption(const std::string& path, const TPlannedFile& file) const;
    // The panel says which picture could not be shown, and why.
    void ShowPreviewFailure(const std::string& path, const std::exception& e);
    TPlanSettings PlanSettings() const;
    // The previewed source picture's plan, from what its preview read.
    TCopyPlan PlanPreviewed() const;
    std::string SourceFolder() const;
    std::string TargetFolder() const;

    // What the batch reports, on the batch's thread: passed to the window's
    // thread (waiting for it where the batch needs an answer or a failure).
    void SelectItem(int index) override;
    void Progress(int position, int count) override;
    void Transferred(const TBatchBytes& bytes) override;
    void Status(const std::string& text) override;
    void Preview(const std::string& sourcePath, std::span<const uint8_t> head) override;
    void PreviewFile(const std::string& sourcePath, const TMediaInfo& info) override;
    bool CancelRequested() override;
    TFailureDecision DecideOnFailure(const std::string& sourcePath,
                                     const std::string& message) override;

    TOrgPhotoOptions options_;
    std::unique_ptr<IFolderChooser> dialogChooser_;
    TBusyHooks busyHooks_;
    TCameraTable cams_;
    std::string iniPath_;
    std::string fileMask_;
    std::string abroORigenFolder_;
    std::string abroDestinoFolder_;
    bool verifyCopies_ = true; // VerificarCopia: the copies of a batch with a backup are read back
    // The tracks of "Ruta GPS..." (none: no positions), shared with a batch.
    std::shared_ptr<const TGpsTrack> track_;
    void ChooseTracks();
    // The source picture in the preview; empty for a destination picture.
    std::string previewSource_;
    // What the last preview read of its picture.
    struct TPreviewRead;
    std::shared_ptr<TPreviewRead> previewRead_;
    // The orientation of the picture last previewed.
    int previewOrientation_ = 1;
    std::string shownCameraKey_; // the previewed picture's, from its data (CameraKey)
    TBusyCursor busy_;
    // Selections made by the window itself are not clicks.
    bool selectingInCode_ = false;
    bool batchRunning_ = false;
    // Set on the window's thread, read by the batch's.
    std::atomic<bool> cancelRequested_ = false;
    // Holds the batch's thread while "Pausar" is down.
    TBatchPause pause_;
    // The running batch's bytes, on the window's thread.
    TBatchMeter meter_;
    bool closeAfterBatch_ = false;
    // The user chose "Detener" at a failure: its error was shown already.
    bool stoppedByUser_ = false;
    bool backupOnSameDisk_ = false; // of the batch under way or last run
    std::string lastReport_;        // the last batch's report
    // The list rows of the running batch's items (the ticked ones), by the
    // batch's index.
    std::vector<int> batchRows_;
    // VistaMiniaturas as read at start: written at close when it changed.
    bool thumbnailViewSaved_ = false;
    // While the list is filled, ticks set are not the user's.
    bool fillingSources_ = false;
    // The source folder listed with its subfolders by "Incluir subcarpetas".
    std::string recursiveFolder_;
    // While it runs, hints do not replace the window's message.
    QTimer* feedbackTimer_ = nullptr;
    QString pendingTip_;
    // The next source row to check for a copy in the destination.
    int importedNext_ = 0;
    QTimer* importedTimer_ = nullptr;
    // What the worker finds reaches the window through the inbox; a find of
    // another generation than the list's is dropped.
    std::unique_ptr<TBatchThread> importedInbox_;
    std::unique_ptr<TImportedCheckQueue> importedCheck_; // made when first needed
    uint64_t importedGeneration_ = 0;
    // The DCIM folder of the card offered in the status bar.
    std::string offeredCard_;
    // Watches the mount table while the window is open.
    std::unique_ptr<TCardWatch> cardWatch_;
    std::unique_ptr<TSettingsWatch> settingsWatch_;
    bool settingsPending_ = false; // changed during a batch
    TImportOptions listedImport_;  // what the source list was made with
    // Last: it stops the batch before anything the batch uses goes.
    std::unique_ptr<TBatchThread> batchThread_;
};

} // namespace lumbrel

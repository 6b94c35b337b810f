// The organizer window: its parts, their wiring, start and close.
#include "orgwindow/orgphoto.h"

#include "organizer/cameraauthors.h"
#include "organizer/importedcheck.h"
#include "organizer/importoptions.h"
#include "organizer/settings.h"
#include "orgwindow/batchthread.h"
#include "orgwindow/cardwatch.h"
#include "orgwindow/importmenu.h"
#include "orgwindow/previewimage.h"
#include "orgwindow/roomline.h"
#include "orgwindow/settingswatch.h"
#include "orgwindow/thumbnailgrid.h"
#include "platform/files.h"
#include "platform/inifile.h"
#include "uicommon/application.h"
#include "uicommon/messages.h"
#include "uicommon/texts.h"
#include "uicommon/windowhelpers.h"

#include <QAction>
#include <QCheckBox>
#include <QCloseEvent>
#include <QDir>
#include <QFileInfo>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenuBar>
#include <QProgressBar>
#include <QPushButton>
#include <QStackedWidget>
#include <QStandardPaths>
#include <QStatusBar>
#include <QStatusTipEvent>
#include <QStyle>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <vector>

namespace lumbrel {

namespace {
template <class W> W* Named(W* widget, const char* name) {
    widget->setObjectName(QString::fromLatin1(name));
    return widget;
}

QLabel* NewHeading(TText text, const char* name, QWidget* parent) {
    auto* label = Named(new QLabel(QText(text), parent), name);
    QFont bold = label->font();
    bold.setBold(true);
    label->setFont(bold);
    return label;
}

// A label that shows what it is given without widening its part of the window.
QLabel* NewValueLabel(const char* name, QWidget* parent) {
    auto* label = Named(new QLabel(parent), name);
    label->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    // Values come from the pictures: a model such as "<Digimax i50 MP3, ...>"
    // is text, not markup.
    label->setTextFormat(Qt::PlainText);
    return label;
}

QToolButton* NewButton(QAction* action, const char* name, QWidget* parent) {
    auto* button = Named(new QToolButton(parent), name);
    button->setDefaultAction(action);
    return button;
}

} // namespace

std::string StartFolder() {
    const QString pictures = QStandardPaths::writableLocation(QStandardPaths::PicturesLocation);
    if (!pictures.isEmpty() && QFileInfo(pictures).isDir()) return pictures.toStdString();
    return QDir::homePath().toStdString();
}

void SetUpOrganizerApplication() {
    QCoreApplication::setApplicationName(ToQString(orgphoto::kApplicationName));
    QGuiApplication::setApplicationDisplayName(QText(TText::WindowTitle));
    SetUpDesktopIdentity("org.lumbrel.Lumbrel");
}

TfOrgPhoto::TfOrgPhoto(TOrgPhotoOptions options, QWidget* parent)
    : QMainWindow(parent),
      options_(std::move(options)), busyHooks_{[this] { busy_.Begin(); }, [this] { busy_.End(); }} {
    if (!options_.FolderChooser) {
        dialogChooser_ = std::make_unique<TFileDialogFolderChooser>(this);
        options_.FolderChooser = dialogChooser_.get();
    }
    batchThread_ = std::make_unique<TBatchThread>();
    importedInbox_ = std::make_unique<TBatchThread>();
    CreateControls();
    // A failure while the window is made is reported, the remaining steps are
    // skipped and the window still comes up.
    RunHandler([this] { FormCreate(); });
    // After the menus the settings give, whether or not they came up.
    menuBar()->addMenu(QText(TText::WindowReportMenu))->addAction(UltimoInforme);
    if (options_.WatchCards)
        cardWatch_ = std::make_unique<TCardWatch>(
            [this](const TCardVolume& card) { RunHandler([&] { OfferCard(card); }); },
            [this](const std::string& mountPoint) { RunHandler([&] { CardGone(mountPoint); }); },
            true);
    if (options_.WatchSettings && !iniPath_.empty())
        settingsWatch_ =
            std::make_unique<TSettingsWatch>(std::vector<std::string>{iniPath_, cams_.FileName()},
                                             [this] { RunHandler([this] { SettingsChanged(); }); });
}

TfOrgPhoto::~TfOrgPhoto() {
    // Closing waits for the batch, but a window destroyed during one (the
    // program ends) stops it first: cancelled, its waiting reports released,
    // its thread joined before anything it uses goes.
    if (cardWatch_) cardWatch_->Stop();
    // A compare under way stops within a read; what it found is dropped.
    importedCheck_.reset();
    importedInbox_->Stop();
    cancelRequested_ = true;
    pause_.Wake();
    batchThread_->Stop();
    // The batch's wait cursor goes with it.
    if (batchRunning_) busy_.End();
}

void TfOrgPhoto::CreateActions() {
    using namespace orgphoto;
    Miro = NewAction(this, kMiro);
    AbroORigen = NewAction(this, kAbroORigen);
    AbroDestino = NewAction(this, kAbroDestino);
    Salir = NewAction(this, kSalir);
    GraboAutor = NewAction(this, kGraboAutor);
    MismoDestino = NewAction(this, kMismoDestino);
    MismoDestino->setText(QString::fromLatin1(kMismoDestino.Name));
    AbroCopia = NewAction(this, kAbroCopia);
    MarcarTodas = NewAction(this, kMarcarTodas);
    DesmarcarTodas = NewAction(this, kDesmarcarTodas);
    VerMiniaturas = NewAction(this, kVerMiniaturas);
    AbroRuta = NewAction(this, kAbroRuta);
    QuitoRuta = NewAction(this, kQuitoRuta);
    QuitoRuta->setEnabled(false);
    UltimoInforme = NewAction(this, kUltimoInforme);
    UltimoInforme->setEnabled(false);
    connect(UltimoInforme, &QAction::triggered, this,
            [this] { RunHandler([this] { UltimoInformeExecute(); }); });
    VerMiniaturas->setCheckable(true);
    VerMiniaturas->setIcon(style()->standardIcon(QStyle::SP_FileDialogContentsView));

    Miro->setIcon(style()->standardIcon(QStyle::SP_MediaPlay));
    AbroORigen->setIcon(style()->standardIcon(QStyle::SP_DirOpenIcon));
    AbroDestino->setIcon(style()->standardIcon(QStyle::SP_DirOpenIcon));
    AbroCopia->setIcon(style()->standardIcon(QStyle::SP_DirOpenIcon));
    Salir->setIcon(style()->standardIcon(QStyle::SP_DialogCloseButton));
    GraboAutor->setIcon(style()->standardIcon(QStyle::SP_DialogSaveButton));
    MismoDestino->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_D));
    GraboAutor->setEnabled(false);
    // Ctrl+D has no button: the window itself carries it.
    addAction(MismoDestino);

    connect(Miro, &QAction::triggered, this, [this] { RunHandler([this] { MiroExecute(); }); });
    connect(AbroORigen, &QAction::triggered, this,
            [this] { RunHandler([this] { ChooseOrigen(); }); });
    connect(AbroDestino, &QAction::triggered, this,
            [this] { RunHandler([this] { ChooseDestino(); }); });
    connect(AbroCopia, &QAction::triggered, this,
            [this] { RunHandler([this] { ChooseCopia(); }); });
    connect(AbroRuta, &QAction::triggered, this,
            [this] { RunHandler([this] { ChooseTracks(); }); });
    connect(QuitoRuta, &QAction::triggered, this,
            [this] { RunHandler([this] { QuitoRutaExecute(); }); });
    connect(Salir, &QAction::triggered, this, [this] { RunHandler([this] { SalirExecute(); }); });
    connect(GraboAutor, &QAction::triggered, this,
            [this] { RunHandler([this] { GraboAutorExecute(); }); });
    connect(MismoDestino, &QAction::triggered, this,
            [this] { RunHandler([this] { MismoDestinoExecute(); }); });
    connect(MarcarTodas, &QAction::triggered, this,
            [this] { RunHandler([this] { MarcarTodasExecute(); }); });
    connect(DesmarcarTodas, &QAction::triggered, this,
            [this] { RunHandler([this] { DesmarcarTodasExecute(); }); });
    connect(VerMiniaturas, &QAction::toggled, this,
            [this](bool on) { RunHandler([this, on] { VerMiniaturasExecute(on); }); });
}

// Clicks, keys and ticks of the two lists and the grid.
void TfOrgPhoto::ConnectLists() {
    connect(Origenes, &QListWidget::itemClicked, this,
            [this] { RunHandler([this] { OrigenesClick(); }); });
    connect(Destinos, &QListWidget::itemClicked, this,
            [this] { RunHandler([this] { DestinosClick(); }); });
    // The grid shares the list's items and selection: a click there is a click here.
    connect(MiniaturasOrigen, &QAbstractItemView::clicked, this,
            [this] { RunHandler([this] { OrigenesClick(); }); });
    connect(Origenes, &QListWidget::itemChanged, this, [this] {
        if (!fillingSources_) UpdateToCopy();
    });
    // Moving with the keys is a click as well; a mouse press is followed by
    // its own click.
    connect(Origenes, &QListWidget::currentRowChanged, this, [this] {
        if (!selectingInCode_ && QGuiApplication::mouseButtons() == Qt::NoButton)
            RunHandler([this] { OrigenesClick(); });
    });
    connect(Destinos, &QListWidget::currentRowChanged, this, [this] {
        if (!selectingInCode_ && QGuiApplication::mouseButtons() == Qt::NoButton)
            RunHandler([this] { DestinosClick(); });
    });
}

QWidget* TfOrgPhoto::CreateLeftPart() {
    auto* part = Named(new QWidget(this), "ParteIzquierda");
    auto* layout = new QVBoxLayout(part);
    layout->setContentsMargins(0, 0, 0, 0);

    TituloOrigen = NewHeading(TText::WindowSourceHeading, "TituloOrigen", part);
    BotonOrigen = NewButton(AbroORigen, "BotonOrigen", part);
    Origen = NewValueLabel("Origen", part);
    Origenes = Named(new QListWidget(part), "Origenes");
    // Several items can be selected, so that Space ticks or unticks them together.
    Origenes->setSelectionMode(QAbstractItemView::ExtendedSelection);
    Origenes->installEventFilter(this);
    Origenes->setContextMenuPolicy(Qt::ActionsContextMenu);
    Origenes->addActions({MarcarTodas, DesmarcarTodas});
    BotonMarcarTodas = NewButton(MarcarTodas, "BotonMarcarTodas", part);
    BotonDesmarcarTodas = NewButton(DesmarcarTodas, "BotonDesmarcarTodas", part);
    BotonMiniaturas = NewButton(VerMiniaturas, "BotonMiniaturas", part);
    BotonMiniaturas->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    MiniaturasOrigen = Named(new TThumbnailGrid(Origenes, part), "MiniaturasOrigen");
    MiniaturasOrigen->installEventFilter(this);
    MiniaturasOrigen->setContextMenuPolicy(Qt::ActionsContextMenu);
    MiniaturasOrigen->addActions({MarcarTodas, DesmarcarTodas});
    VistasOrigen = Named(new QStackedWidget(part), "VistasOrigen");
    VistasOrigen->addWidget(Origenes);
    VistasOrigen->addWidget(MiniaturasOrigen);
    ACopiar = Named(new QLabel(part), "ACopiar");
    ACopiar->setTextFormat(Qt::PlainText);
    BotonProcesar = NewButton(Miro, "BotonProcesar", part);
    BotonProcesar->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    BotonProcesar->setMinimumWidth(100);

    TituloDestino = NewHeading(TText::WindowDestinationHeading, "TituloDestino", part);
    BotonDestino = NewButton(AbroDestino, "BotonDestino", part);
    Desti = NewValueLabel("Desti", part);
    Destinos = Named(new QListWidget(part), "Destinos");
    QPalette tip = Destinos->palette();
    tip.setColor(QPalette::Base, tip.color(QPalette::ToolTipBase));
    tip.setColor(QPalette::Text, tip.color(QPalette::ToolTipText));
    Destinos->setPalette(tip);
    Destinos->setFixedHeight(120);
    TituloCopia = NewHeading(TText::WindowBackupHeading, "TituloCopia", part);
    BotonCopia = NewButton(AbroCopia, "BotonCopia", part);
    Copia = Named(new QLineEdit(part), "Copia");
    Copia->setClearButtonEnabled(true);
    SetHint(Copia, orgphoto::kAbroCopia.Hint);

    for (QLabel* label : {Origen, Desti}) {
        label->setMouseTracking(true);
        label->installEventFilter(this);
    }

    layout->addWidget(TituloOrigen);
    auto* sourceRow = new QHBoxLayout;
    sourceRow->addWidget(BotonOrigen);
    sourceRow->addWidget(Origen, 1);
    sourceRow->addWidget(BotonMiniaturas);
    layout->addLayout(sourceRow);
    layout->addWidget(VistasOrigen, 1);
    // The count stands above "Procesar"; the tick commands beside it.
    auto* countRow = new QHBoxLayout;
    countRow->addStretch(1);
    countRow->addWidget(ACopiar);
    layout->addLayout(countRow);
    auto* processRow = new QHBoxLayout;
    processRow->addWidget(BotonMarcarTodas);
    processRow->addWidget(BotonDesmarcarTodas);
    processRow->addStretch(1);
    processRow->addWidget(BotonProcesar);
    layout->addLayout(processRow);
    layout->addSpacing(4);
    layout->addWidget(TituloDestino);
    auto* targetRow = new QHBoxLayout;
    targetRow->addWidget(BotonDestino);
    targetRow->addWidget(Desti, 1);
    layout->addLayout(targetRow);
    EspacioDestino = Named(new TRoomLine(TText::WindowRoomDestination, part), "EspacioDestino");
    layout->addWidget(EspacioDestino);
    layout->addWidget(Destinos);
    layout->addWidget(TituloCopia);
    auto* backupRow = new QHBoxLayout;
    backupRow->addWidget(BotonCopia);
    backupRow->addWidget(Copia, 1);
    layout->addLayout(backupRow);
    EspacioCopia = Named(new TRoomLine(TText::WindowRoomBackup, part), "EspacioCopia");
    layout->addWidget(EspacioCopia);
    connect(Copia, &QLineEdit::textChanged, this, [this] { RunHandler([this] { UpdateRoom(); }); });

    ConnectLists();
    return part;
}

// The progress panel, in the preview's place during a batch.
QFrame* TfOrgPhoto::CreateProgressPanel() {
    Estat = Named(new QFrame(PanelVista), "Estat");
    auto* progress = new QVBoxLayout(Estat);
    // Tight, so that both destinations' figures fit the first-start size.
    progress->setContentsMargins(4, 2, 4, 2);
    progress->setSpacing(3);
    Progres = Named(new QProgressBar(Estat), "Progres");
    Progres->setTextVisible(false);
    prog1 = Named(new QLabel(Estat), "prog1");
    prog1->setAlignment(Qt::AlignCenter);
    Transferencia = Named(new QLabel(Estat), "Transferencia");
    Transferencia->setAlignment(Qt::AlignCenter);
    Transferencia->setWordWrap(true);
    // The figures in a smaller type, as secondary text. A wrapped label gets
    // no more lines than it asked for when laid out: room for the figures of
    // a destination and its backup, wrapped.
    QFont figures = Transferencia->font();
    figures.setPointSizeF(figures.pointSizeF() * 0.9);
    Transferencia->setFont(figures);
    Transferencia->setMinimumHeight(4 * Transferencia->fontMetrics().lineSpacing());
    Cancelar = Named(new QPushButton(QText(TText::WindowCancel), Estat), "Cancelar");
    Pausar = Named(new QPushButton(QText(TText::WindowPause), Estat), "Pausar");
    progress->addStretch(1);
    progress->addWidget(Progres);
    progress->addWidget(prog1);
    progress->addWidget(Transferencia);
    auto* buttons = new QHBoxLayout();
    buttons->addStretch(1);
    buttons->addWidget(Pausar);
    buttons->addWidget(Cancelar);
    buttons->addStretch(1);
    progress->addLayout(buttons);
    progress->addStretch(1);
    Estat->hide();
    return Estat;
}

// The shown picture with its values, and the name and position its copy gets.
void TfOrgPhoto::CreatePreviewPanel(QWidget* parent) {
    PanelVista = Named(new QFrame(parent), "PanelVista");
    PanelVista->setFrameStyle(QFrame::Panel | QFrame::Sunken);
    auto* panel = new QVBoxLayout(PanelVista);
    auto* grid = new QGridLayout;
    grid->setColumnStretch(1, 1);
    ElAuthor = NewValueLabel("ElAuthor", PanelVista);
    Marca = NewValueLabel("Marca", PanelVista);
    Camara = NewValueLabel("Camara", PanelVista);
    grid->addWidget(NewHeading(TText::WindowAuthorLabel, "EtiquetaAutor", PanelVista), 0, 0);
    grid->addWidget(ElAuthor, 0, 1);
    grid->addWidget(NewHeading(TText::WindowMakeLabel, "EtiquetaMarca", PanelVista), 1, 0);
    grid->addWidget(Marca, 1, 1);
    grid->addWidget(NewHeading(TText::WindowModelLabel, "EtiquetaModelo", PanelVista), 2, 0);
    grid->addWidget(Camara, 2, 1);
    panel->addLayout(grid);
    Captura = NewValueLabel("Captura", PanelVista);
    Captura->setWordWrap(true);
    panel->addWidget(Captura);
    Image1 = Named(new TPreviewImage(PanelVista), "Image1");
    panel->addWidget(Image1, 1);

    panel->addWidget(CreateProgressPanel(), 1);

    NombreDestino = NewValueLabel("NombreDestino", PanelVista);
    NombreDestino->setWordWrap(true);
    panel->addWidget(NombreDestino);
    PosicionGps = NewValueLabel("PosicionGps", PanelVista);
    PosicionGps->setWordWrap(true);
    PosicionGps->hide();
    panel->addWidget(PosicionGps);
}

QWidget* TfOrgPhoto::CreateRightPart() {
    using namespace orgphoto;
    auto* part = Named(new QWidget(this), "ParteDerecha");
    part->setFixedWidth(kRightPartWidth);
    rightPart_ = part;
    auto* layout = new QVBoxLayout(part);
    layout->setContentsMargins(0, 0, 0, 0);

    TituloAutor = NewHeading(TText::WindowAuthorHeading, "TituloAutor", part);
    NuevoAutor = Named(new QLineEdit(part), "NuevoAutor");
    SetHint(NuevoAutor, TText::WindowNewAuthorHint);
    BotonGraboAutor = NewButton(GraboAutor, "BotonGraboAutor", part);
    BotonGraboAutor->setIconSize(QSize(16, 16));
    ReemplazarAutor =
        Named(new QCheckBox(QText(TText::WindowReplaceAuthorCaption), part), "ReemplazarAutor");
    SetHint(ReemplazarAutor, TText::WindowReplaceAuthorHint);
    TituloCodigo = NewHeading(TText::WindowJobCodeHeading, "TituloCodigo", part);
    CodigoTrabajo = Named(new QLineEdit(part), "CodigoTrabajo");
    CodigoTrabajo->setClearButtonEnabled(true);
    SetHint(CodigoTrabajo, TText::WindowJobCodeHint);
    BotonRuta = NewButton(AbroRuta, "BotonRuta", part);
    BotonRuta->setToolButtonStyle(Qt::ToolButtonTextOnly);
    BotonQuitoRuta = NewButton(QuitoRuta, "BotonQuitoRuta", part);
    BotonQuitoRuta->setToolButtonStyle(Qt::ToolButtonTextOnly);
    RutaGps = Named(new QLabel(QText(TText::WindowNoTrack), part), "RutaGps");
    RutaGps->setWordWrap(true);

    CreatePreviewPanel(part);

    BotonSalir = NewButton(Salir, "BotonSalir", part);
    BotonSalir->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    BotonSalir->setMinimumWidth(100);

    layout->addWidget(TituloAutor);
    auto* authorRow = new QHBoxLayout;
    authorRow->addWidget(NuevoAutor, 1);
    authorRow->addWidget(BotonGraboAutor);
    layout->addLayout(authorRow);
    layout->addWidget(ReemplazarAutor);
    layout->addWidget(TituloCodigo);
    layout->addWidget(CodigoTrabajo);
    auto* trackRow = new QHBoxLayout;
    trackRow->addWidget(BotonRuta);
    trackRow->addWidget(BotonQuitoRuta);
    trackRow->addStretch(1);
    layout->addLayout(trackRow);
    layout->addWidget(RutaGps);
    layout->addWidget(PanelVista, 1);
    auto* exitRow = new QHBoxLayout;
    exitRow->addStretch(1);
    exitRow->addWidget(BotonSalir);
    layout->addLayout(exitRow);

    connect(NuevoAutor, &QLineEdit::textChanged, this,
            [this] { RunHandler([this] { NuevoAutorChange(); }); });
    connect(ReemplazarAutor, &QCheckBox::toggled, this,
            [this] { RunHandler([this] { UpdateTargetName(); }); });
    connect(CodigoTrabajo, &QLineEdit::textChanged, this,
            [this] { RunHandler([this] { UpdateTargetName(); }); });
    connect(Cancelar, &QPushButton::clicked, this,
            [this] { RunHandler([this] { CancelarExecute(); }); });
    connect(Pausar, &QPushButton::clicked, this,
            [this] { RunHandler([this] { PausarExecute(); }); });
    return part;
}

void TfOrgPhoto::CreateControls() {
    using namespace orgphoto;
    setObjectName(QStringLiteral("fOrgPhoto"));
    resize(kClientWidth, kClientHeight);
    setMinimumSize(kMinimumWidth, kMinimumHeight);
    CreateActions();

    auto* client = new QWidget(this);
    auto* layout = new QHBoxLayout(client);
    layout->addWidget(CreateLeftPart(), 1);
    layout->addWidget(CreateRightPart());
    setCentralWidget(client);

    // The long part of the hint under the mouse shows here, bold and blue.
    QStatusBar* bar = statusBar();
    bar->setObjectName(QStringLiteral("BarraEstado"));
    bar->setSizeGripEnabled(false);
    QFont bold = bar->font();
    bold.setBold(true);
    bar->setFont(bold);
    QPalette blue = bar->palette();
    blue.setColor(QPalette::WindowText, Qt::blue);
    bar->setPalette(blue);
    NoListados = new QLabel(bar);
    NoListados->setObjectName(QStringLiteral("NoListados"));
    NoListados->setTextFormat(Qt::PlainText);
    bar->addPermanentWidget(NoListados);
    IncluirSubcarpetas =
        Named(new QPushButton(QText(TText::ImportSubfoldersCaption), bar), "IncluirSubcarpetas");
    IncluirSubcarpetas->hide();
    bar->addPermanentWidget(IncluirSubcarpetas);
    TarjetaDetectada = Named(new QPushButton(bar), "TarjetaDetectada");
    TarjetaDetectada->setFlat(true);
    SetHint(TarjetaDetectada, TText::WindowCardFoundHint);
    TarjetaDetectada->hide();
    bar->addPermanentWidget(TarjetaDetectada);
    connect(TarjetaDetectada, &QPushButton::clicked, this,
            [this] { RunHandler([this] { TarjetaDetectadaExecute(); }); });
    connect(IncluirSubcarpetas, &QPushButton::clicked, this,
            [this] { RunHandler([this] { IncluirSubcarpetasExecute(); }); });
    // A hint or message takes the whole bar, so it never runs into the
    // folder's count; the count comes back when it goes.
    connect(bar, &QStatusBar::messageChanged, this, [this](const QString& message) {
        NoListados->setVisible(message.isEmpty());
        IncluirSubcarpetas->setVisible(message.isEmpty() &&
                                       IncluirSubcarpetas->property("offered").toBool());
    });
    importedTimer_ = new QTimer(this);
    importedTimer_->setSingleShot(true);
    importedTimer_->setInterval(0);
    connect(importedTimer_, &QTimer::timeout, this,
            [this] { RunHandler([this] { CheckImportedStep(); }); });
    feedbackTimer_ = new QTimer(this);
    feedbackTimer_->setSingleShot(true);
    connect(feedbackTimer_, &QTimer::timeout, this, [this] {
        // The hint under the mouse meanwhile shows now.
        if (pendingTip_.isEmpty())
            statusBar()->clearMessage();
        else
            statusBar()->showMessage(pendingTip_);
        pendingTip_.clear();
    });
}

void TfOrgPhoto::FormCreate() {
    setWindowIcon(QGuiApplication::windowIcon());
    setWindowTitle(QGuiApplication::applicationDisplayName());
    for (QLabel* label : {ElAuthor, Marca, Camara, Captura})
        label->clear();
    AbroORigen->setText(QString());
    AbroDestino->setText(QString());
    AbroCopia->setText(QString());

    const TOrganizerSettings s = ReadOrganizerSettings(
        options_.ExecutablePath.empty() ? ExecutablePath() : options_.ExecutablePath,
        StartFolder());
    iniPath_ = s.IniPath;
    // The per-user folder exists before the table or the folders are written.
    CreateUserSettingsFolder(iniPath_);
    Importacion = new TImportMenu(
        iniPath_, [this] { ImportOptionsChanged(); },
        [](const std::function<void()>& f) { RunHandler(f); }, this);
    menuBar()->addMenu(Importacion);
    Origen->setText(ToQString(s.SourceFolder));
    // Never saved: left empty, and asked for at "Procesar" (a library copied
    // into itself otherwise).
    Desti->setText(s.TargetFolderChosen ? ToQString(s.TargetFolder) : QString());
    Copia->setText(ToQString(s.BackupFolderText));
    CodigoTrabajo->setText(ToQString(ReadCopyData(iniPath_).JobCode));
    verifyCopies_ = s.VerifyCopies;
    fileMask_ = s.FileMask;
    thumbnailViewSaved_ = s.ThumbnailView;
    VerMiniaturas->setChecked(s.ThumbnailView);

    abroORigenFolder_ = SourceFolder();
    abroDestinoFolder_ = TargetFolder();
    // Each step reports its own failure and the start goes on: a folder that
    // cannot be read or a first picture that cannot be shown must not leave
    // the table closed for the whole session.
    RunHandler([&] { ListSourceFiles(); });
    RunHandler([&] { ListDestinationFiles(); });
    RunHandler([&] { OpenOrganizerCameraTable(cams_, s.TablePath, iniPath_, busyHooks_); });
    // The preview is decoded for the size the layout gives it.
    layout()->activate();
    RunHandler([&] { SelectFirstSource(); });
    // An on/off key that says neither is not taken silently.
    if (const std::vector<std::string> said = UnknownOnOffValues(iniPath_); !said.empty()) {
        std::string text;
        for (const std::string& line : said)
            text += (text.empty() ? "" : "\n") + line;
        MessagePresenter().ShowMessage(ToQString(text));
    }
    // A saved folder too long to be read whole is not used cut: the user
    // is told and asked for it (cancelled, it stays empty).
    static_assert(TIniFile::MaxValueLength == 2047, "the messages name the limit");
    if (s.SourceFolderTooLong) {
        MessagePresenter().ShowMessage(QText(TText::WindowSourceTooLong));
        RunHandler([&] { ChooseOrigen(); });
    }
    if (s.TargetFolderTooLong) {
        MessagePresenter().ShowMessage(QText(TText::WindowDestinationTooLong));
        RunHandler([&] { ChooseDestino(); });
    }
    if (s.BackupFolderTooLong) {
        MessagePresenter().ShowMessage(QText(TText::WindowBackupTooLong));
        RunHandler([&] { ChooseCopia(); });
    }
}

bool TfOrgPhoto::event(QEvent* event) {
    // A hint waits while the window's own message is being read.
    if (event->type() == QEvent::StatusTip && feedbackTimer_->isActive()) {
        pendingTip_ = static_cast<QStatusTipEvent*>(event)->tip();
        return true;
    }
    return QMainWindow::event(event);
}

void TfOrgPhoto::resizeEvent(QResizeEvent* event) {
    // At its designed size the right part is as designed; a larger window
    // gives it half of the extra width, so that the preview grows with the
    // source list or grid.
    const int extra = std::max(0, width() - orgphoto::kClientWidth);
    rightPart_->setFixedWidth(orgphoto::kRightPartWidth + extra / 2);
    QMainWindow::resizeEvent(event);
}

void TfOrgPhoto::ShowFeedback(const QString& text) {
    pendingTip_.clear();
    statusBar()->showMessage(text);
    feedbackTimer_->start(options_.FeedbackMilliseconds);
}

void TfOrgPhoto::FormClose() {
    // The table first: written back when it changed or its file is missing.
    // If that fails it stays open and so does the window; nothing is lost.
    cams_.Close();
    // Folders that cannot be written are reported once; the window closes anyway.
    if (iniPath_.empty()) return;
    try {
        WriteOrganizerFolders(iniPath_, SourceFolder(), TargetFolder());
        WriteBackupFolder(iniPath_, Copia->text().toStdString());
        WriteJobCode(iniPath_, CodigoTrabajo->text().toStdString());
        if (VerMiniaturas->isChecked() != thumbnailViewSaved_)
            WriteThumbnailView(iniPath_, VerMiniaturas->isChecked());
    } catch (...) {
        ReportException(std::current_exception());
    }
}

void TfOrgPhoto::closeEvent(QCloseEvent* event) {
    if (batchRunning_) {
        // The batch stops after its picture, cleans up, then closes the window.
        cancelRequested_ = true;
        pause_.Wake();
        closeAfterBatch_ = true;
        event->ignore();
        return;
    }
    try {
        CloseRetryingTableSave([this] { FormClose(); },
                               [this] {
                                   cams_.CloseWithoutSaving();
                                   RunHandler([this] { FormClose(); });
                               });
        event->accept();
        // Nothing more is offered to a closed window.
        if (cardWatch_) cardWatch_->Stop();
    } catch (...) {
        ReportException(std::current_exception());
        event->ignore();
    }
}

bool TfOrgPhoto::eventFilter(QObject* watched, QEvent* event) {
    if ((watched == Origenes || watched == MiniaturasOrigen) && event->type() == QEvent::KeyPress &&
        static_cast<QKeyEvent*>(event)->key() == Qt::Key_Space &&
        static_cast<QKeyEvent*>(event)->modifiers() == Qt::NoModifier) {
        RunHandler([this] { ToggleSelectedTicks(); });
        return true;
    }
    if (event->type() == QEvent::MouseMove) {
        if (watched == Origen) RunHandler([this] { OrigenMouseMove(); });
        if (watched == Desti) RunHandler([this] { DestiMouseMove(); });
    }
    return QMainWindow::eventFilter(watched, event);
}

void TfOrgPhoto::OrigenMouseMove() {
    Origen->setToolTip(Origen->text());
    Origen->setStatusTip(Origen->text());
}

void TfOrgPhoto::DestiMouseMove() {
    Desti->setToolTip(Desti->text());
    Desti->setStatusTip(Desti->text());
}

void TfOrgPhoto::SalirExecute() {
    close();
}

} // namespace lumbrel

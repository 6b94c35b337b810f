#include "orgwindow/orgphoto.h"

#include "organizer/cameraauthors.h"
#include "organizer/cardimport.h"
#include "organizer/importoptions.h"
#include "organizer/naming.h"
#include "organizer/pictureinfo.h"
#include "organizer/places.h"
#include "organizer/settings.h"
#include "organizer/usertexts.h"
#include "orgwindow/batchthread.h"
#include "orgwindow/capturetext.h"
#include "orgwindow/cardwatch.h"
#include "orgwindow/importmenu.h"
#include "orgwindow/previewimage.h"
#include "orgwindow/roomline.h"
#include "orgwindow/settingswatch.h"
#include "orgwindow/thumbnailgrid.h"
#include "platform/dirlist.h"
#include "platform/exceptions.h"
#include "platform/files.h"
#include "platform/format.h"
#include "platform/inifile.h"
#include "platform/newfile.h"
#include "uicommon/application.h"
#include "uicommon/messages.h"
#include "uicommon/windowhelpers.h"

#include <QAction>
#include <QCheckBox>
#include <QCloseEvent>
#include <QDir>
#include <QFileDialog>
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
#include <QScopedValueRollback>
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

QLabel* NewHeading(const char* text, const char* name, QWidget* parent) {
    auto* label = Named(new QLabel(ToQString(text), parent), name);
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

// Selections the window makes itself are not the user's clicks.
class TSelectingInCode {
public:
    explicit TSelectingInCode(bool& flag) : flag_(flag), old_(flag) { flag_ = true; }
    ~TSelectingInCode() { flag_ = old_; }
    TSelectingInCode(const TSelectingInCode&) = delete;
    TSelectingInCode& operator=(const TSelectingInCode&) = delete;

private:
    bool& flag_;
    bool old_;
};

// A report the window can no longer take: it is going, the batch ends here.
class EWindowGone : public std::exception {
public:
    const char* what() const noexcept override { return "The window closed during the batch"; }
};

std::string SelectedName(const QListWidget* list) {
    const QListWidgetItem* item = list->currentItem();
    return item && item->isSelected() ? ItemName(item) : std::string();
}

void FillList(QListWidget* list, const std::vector<std::string>& names, bool ticked = false) {
    list->clear();
    QStringList items;
    items.reserve(static_cast<qsizetype>(names.size()));
    // Names shown otherwise than their bytes (not UTF-8, control
    // characters) keep those bytes in their item.
    std::vector<std::pair<int, const std::string*>> escaped;
    for (const std::string& name : names) {
        // A running batch's lock is no picture of the folder.
        if (name == TFolderLock::kFileName) continue;
        const std::string shown = PrintableName(name);
        if (shown != name) escaped.emplace_back(static_cast<int>(items.size()), &name);
        items << ToQString(shown);
    }
    list->addItems(items);
    for (const auto& [row, name] : escaped)
        SetItemName(list->item(row), *name);
    if (!ticked) return;
    // Everything listed is copied unless the user unticks it.
    for (int i = 0; i < list->count(); ++i)
        list->item(i)->setCheckState(Qt::Checked);
}

// Selects row alone, as a click would (the source list selects several).
void SelectRow(QListWidget* list, int row) {
    list->setCurrentRow(row, QItemSelectionModel::ClearAndSelect);
}
} // namespace

std::string AlreadyInDestinationText(size_t count) {
    return CountText(static_cast<int64_t>(count), "imagen ya está", "imágenes ya están") +
           " en el destino.";
}

std::string ToCopyText(size_t ticked, size_t listed) {
    if (listed == 0) return {};
    return (ticked == 1 ? "Se copiará " : "Se copiarán ") + std::to_string(ticked) + " de " +
           std::to_string(listed);
}

std::string StartFolder() {
    const QString pictures = QStandardPaths::writableLocation(QStandardPaths::PicturesLocation);
    if (!pictures.isEmpty() && QFileInfo(pictures).isDir()) return pictures.toStdString();
    return QDir::homePath().toStdString();
}

void SetUpOrganizerApplication() {
    QCoreApplication::setApplicationName(ToQString(orgphoto::kApplicationName));
    QGuiApplication::setApplicationDisplayName(ToQString(orgphoto::kApplicationTitle));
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
    CreateControls();
    // A failure while the window is made is reported, the remaining steps are
    // skipped and the window still comes up.
    RunHandler([this] { FormCreate(); });
    // After the menus the settings give, whether or not they came up.
    menuBar()->addMenu(ToQString(orgphoto::kInformeMenu))->addAction(UltimoInforme);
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

QWidget* TfOrgPhoto::CreateLeftPart() {
    auto* part = Named(new QWidget(this), "ParteIzquierda");
    auto* layout = new QVBoxLayout(part);
    layout->setContentsMargins(0, 0, 0, 0);

    TituloOrigen = NewHeading("Origen de las imágenes", "TituloOrigen", part);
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

    TituloDestino = NewHeading("Destino de las imágenes", "TituloDestino", part);
    BotonDestino = NewButton(AbroDestino, "BotonDestino", part);
    Desti = NewValueLabel("Desti", part);
    Destinos = Named(new QListWidget(part), "Destinos");
    QPalette tip = Destinos->palette();
    tip.setColor(QPalette::Base, tip.color(QPalette::ToolTipBase));
    tip.setColor(QPalette::Text, tip.color(QPalette::ToolTipText));
    Destinos->setPalette(tip);
    Destinos->setFixedHeight(120);
    TituloCopia = NewHeading("Carpeta de copia (opcional)", "TituloCopia", part);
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
    EspacioDestino = Named(new TRoomLine(roomline::kDestino, part), "EspacioDestino");
    layout->addWidget(EspacioDestino);
    layout->addWidget(Destinos);
    layout->addWidget(TituloCopia);
    auto* backupRow = new QHBoxLayout;
    backupRow->addWidget(BotonCopia);
    backupRow->addWidget(Copia, 1);
    layout->addLayout(backupRow);
    EspacioCopia = Named(new TRoomLine(roomline::kCopia, part), "EspacioCopia");
    layout->addWidget(EspacioCopia);
    connect(Copia, &QLineEdit::textChanged, this, [this] { RunHandler([this] { UpdateRoom(); }); });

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
    return part;
}

QWidget* TfOrgPhoto::CreateRightPart() {
    using namespace orgphoto;
    auto* part = Named(new QWidget(this), "ParteDerecha");
    part->setFixedWidth(kRightPartWidth);
    rightPart_ = part;
    auto* layout = new QVBoxLayout(part);
    layout->setContentsMargins(0, 0, 0, 0);

    TituloAutor = NewHeading("Autor de las imágenes", "TituloAutor", part);
    NuevoAutor = Named(new QLineEdit(part), "NuevoAutor");
    SetHint(NuevoAutor, kNuevoAutorHint);
    BotonGraboAutor = NewButton(GraboAutor, "BotonGraboAutor", part);
    BotonGraboAutor->setIconSize(QSize(16, 16));
    ReemplazarAutor =
        Named(new QCheckBox(ToQString(kReemplazarAutorCaption), part), "ReemplazarAutor");
    SetHint(ReemplazarAutor, kReemplazarAutorHint);
    TituloCodigo = NewHeading(kCodigoTrabajoTitle, "TituloCodigo", part);
    CodigoTrabajo = Named(new QLineEdit(part), "CodigoTrabajo");
    CodigoTrabajo->setClearButtonEnabled(true);
    SetHint(CodigoTrabajo, kCodigoTrabajoHint);
    BotonRuta = NewButton(AbroRuta, "BotonRuta", part);
    BotonRuta->setToolButtonStyle(Qt::ToolButtonTextOnly);
    BotonQuitoRuta = NewButton(QuitoRuta, "BotonQuitoRuta", part);
    BotonQuitoRuta->setToolButtonStyle(Qt::ToolButtonTextOnly);
    RutaGps = Named(new QLabel(ToQString(kSinRuta), part), "RutaGps");
    RutaGps->setWordWrap(true);

    PanelVista = Named(new QFrame(part), "PanelVista");
    PanelVista->setFrameStyle(QFrame::Panel | QFrame::Sunken);
    auto* panel = new QVBoxLayout(PanelVista);
    auto* grid = new QGridLayout;
    grid->setColumnStretch(1, 1);
    ElAuthor = NewValueLabel("ElAuthor", PanelVista);
    Marca = NewValueLabel("Marca", PanelVista);
    Camara = NewValueLabel("Camara", PanelVista);
    grid->addWidget(NewHeading("Autor:", "EtiquetaAutor", PanelVista), 0, 0);
    grid->addWidget(ElAuthor, 0, 1);
    grid->addWidget(NewHeading("Cámara de:", "EtiquetaMarca", PanelVista), 1, 0);
    grid->addWidget(Marca, 1, 1);
    grid->addWidget(NewHeading("Modelo:", "EtiquetaModelo", PanelVista), 2, 0);
    grid->addWidget(Camara, 2, 1);
    panel->addLayout(grid);
    Captura = NewValueLabel("Captura", PanelVista);
    Captura->setWordWrap(true);
    panel->addWidget(Captura);
    Image1 = Named(new TPreviewImage(PanelVista), "Image1");
    panel->addWidget(Image1, 1);

    Estat = Named(new QFrame(PanelVista), "Estat");
    auto* progress = new QVBoxLayout(Estat);
    Progres = Named(new QProgressBar(Estat), "Progres");
    Progres->setTextVisible(false);
    prog1 = Named(new QLabel(Estat), "prog1");
    prog1->setAlignment(Qt::AlignCenter);
    Transferencia = Named(new QLabel(Estat), "Transferencia");
    Transferencia->setAlignment(Qt::AlignCenter);
    Transferencia->setWordWrap(true);
    Cancelar = Named(new QPushButton(QStringLiteral("Cancelar"), Estat), "Cancelar");
    Pausar = Named(new QPushButton(ToQString(orgphoto::kPauseCaption), Estat), "Pausar");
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
    panel->addWidget(Estat, 1);

    NombreDestino = NewValueLabel("NombreDestino", PanelVista);
    NombreDestino->setWordWrap(true);
    panel->addWidget(NombreDestino);
    PosicionGps = NewValueLabel("PosicionGps", PanelVista);
    PosicionGps->setWordWrap(true);
    PosicionGps->hide();
    panel->addWidget(PosicionGps);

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
        Named(new QPushButton(ToQString(kIncluirSubcarpetasCaption), bar), "IncluirSubcarpetas");
    IncluirSubcarpetas->hide();
    bar->addPermanentWidget(IncluirSubcarpetas);
    TarjetaDetectada = Named(new QPushButton(bar), "TarjetaDetectada");
    TarjetaDetectada->setFlat(true);
    SetHint(TarjetaDetectada, kCardFoundHint);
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
        MessagePresenter().ShowMessage(ToQString(orgphoto::kOrigenTooLongMessage));
        RunHandler([&] { ChooseOrigen(); });
    }
    if (s.TargetFolderTooLong) {
        MessagePresenter().ShowMessage(ToQString(orgphoto::kDestinoTooLongMessage));
        RunHandler([&] { ChooseDestino(); });
    }
    if (s.BackupFolderTooLong) {
        MessagePresenter().ShowMessage(ToQString(orgphoto::kCopiaTooLongMessage));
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

std::string TfOrgPhoto::SourceFolder() const {
    return Origen->text().toStdString();
}

std::string TfOrgPhoto::TargetFolder() const {
    return Desti->text().toStdString();
}

void TfOrgPhoto::ListSourceFiles() {
    const TBusyScope busy(busyHooks_);
    const TSelectingInCode inCode(selectingInCode_);
    // Card import: the folders below when asked; the files left out are counted.
    const TImportOptions import = ImportOptions();
    listedImport_ = import;
    const TSourceListing listing = ListSourcePictures(SourceFolder(), fileMask_, import);
    {
        const QScopedValueRollback filling(fillingSources_, true);
        FillList(Origenes, listing.Items, true);
    }
    UpdateToCopy();
    {
        // The grid's tiles, in the list's order, every camera file's; a
        // picture's companions (its RAW twin) join its tile.
        const std::string folder = IncludeTrailingPathDelimiter(SourceFolder());
        std::vector<std::string> paths;
        std::vector<std::vector<std::string>> companions;
        paths.reserve(static_cast<size_t>(Origenes->count()));
        TCompanionFinder finder(fileMask_, SourceFolder());
        for (int i = 0; i < Origenes->count(); ++i) {
            paths.push_back(folder + ItemName(Origenes->item(i)));
            if (import.Companions && MatchesMask(ExtractFileName(paths.back()), fileMask_)) {
                companions.resize(paths.size());
                companions.back() = finder.Find(paths.back());
            }
        }
        MiniaturasOrigen->SetListing(std::move(paths), companions);
    }
    StartImportedCheck();
    // Nothing listed here, but the folders below hold pictures (a card's
    // root): said, with the offer to list them.
    const bool below =
        listing.Items.empty() && !import.Recursive && HasPicturesBelow(SourceFolder(), fileMask_);
    NoListados->setText(below ? ToQString(orgphoto::kPicturesBelowText)
                              : ToQString(NotListedText(listing.NotListed)));
    IncluirSubcarpetas->setProperty("offered", below);
    IncluirSubcarpetas->setVisible(below && statusBar()->currentMessage().isEmpty());
    // The picture still shown may no longer be listed: it names no copy.
    previewSource_.clear();
    NombreDestino->clear();
    // A folder without permission lists nothing, which must not pass for empty.
    CheckFolderReadable(SourceFolder());
}

void TfOrgPhoto::ListDestinationFiles() {
    const TBusyScope busy(busyHooks_);
    const TSelectingInCode inCode(selectingInCode_);
    // No destination yet: nothing to show (an empty text is no folder).
    if (TargetFolder().empty()) {
        Destinos->clear();
        UpdateRoom();
        return;
    }
    // The folders a template made are shown too, the newest first.
    FillList(Destinos, ListDestinationCopies(TargetFolder()));
    UpdateRoom();
}

TImportOptions TfOrgPhoto::ImportOptions() const {
    TImportOptions import = ReadImportOptions(iniPath_);
    if (!recursiveFolder_.empty() && recursiveFolder_ == SourceFolder()) import.Recursive = true;
    return import;
}

void TfOrgPhoto::ImportOptionsChanged() {
    if (batchRunning_) return;
    const TBusyScope busy(busyHooks_);
    ListSourceFiles();
    SelectFirstSource();
}

void TfOrgPhoto::IncluirSubcarpetasExecute() {
    const TBusyScope busy(busyHooks_);
    recursiveFolder_ = SourceFolder();
    ListSourceFiles();
    SelectFirstSource();
}

std::vector<std::string> TfOrgPhoto::TickedItems(std::vector<int>* rows) const {
    std::vector<std::string> items;
    if (rows) rows->clear();
    for (int i = 0; i < Origenes->count(); ++i) {
        const QListWidgetItem* item = Origenes->item(i);
        if (item->checkState() != Qt::Checked) continue;
        items.push_back(ItemName(item));
        if (rows) rows->push_back(i);
    }
    return items;
}

void TfOrgPhoto::UpdateToCopy() {
    size_t ticked = 0;
    for (int i = 0; i < Origenes->count(); ++i)
        if (Origenes->item(i)->checkState() == Qt::Checked) ++ticked;
    ACopiar->setText(ToQString(ToCopyText(ticked, static_cast<size_t>(Origenes->count()))));
    // Nothing ticked: "Procesar" would have nothing to do.
    Miro->setEnabled(ticked > 0 && !batchRunning_);
    UpdateRoom();
}

void TfOrgPhoto::UpdateRoom() {
    TBatchPlaces ticked;
    ticked.Source = SourceFolder();
    ticked.Items = TickedItems();
    ticked.Mask = fileMask_;
    ticked.Import = ImportOptions();
    const int64_t needed = BytesNeeded(ticked);
    EspacioDestino->Update(TargetFolder(), needed);
    EspacioCopia->Update(ExpandFolderText(Copia->text().toStdString()), needed);
}

void TfOrgPhoto::SetAllTicks(bool ticked) {
    {
        const QScopedValueRollback filling(fillingSources_, true);
        for (int i = 0; i < Origenes->count(); ++i)
            Origenes->item(i)->setCheckState(ticked ? Qt::Checked : Qt::Unchecked);
    }
    UpdateToCopy();
}

void TfOrgPhoto::MarcarTodasExecute() {
    SetAllTicks(true);
}

void TfOrgPhoto::DesmarcarTodasExecute() {
    SetAllTicks(false);
}

void TfOrgPhoto::ToggleSelectedTicks() {
    if (batchRunning_) return;
    const QList<QListWidgetItem*> selected = Origenes->selectedItems();
    if (selected.isEmpty()) return;
    const bool allTicked = std::all_of(selected.begin(), selected.end(), [](auto* item) {
        return item->checkState() == Qt::Checked;
    });
    {
        const QScopedValueRollback filling(fillingSources_, true);
        for (QListWidgetItem* item : selected)
            item->setCheckState(allTicked ? Qt::Unchecked : Qt::Checked);
    }
    UpdateToCopy();
}

void TfOrgPhoto::VerMiniaturasExecute(bool thumbnails) {
    VistasOrigen->setCurrentWidget(thumbnails ? static_cast<QWidget*>(MiniaturasOrigen)
                                              : static_cast<QWidget*>(Origenes));
    MiniaturasOrigen->SetActive(thumbnails);
    if (Origenes->currentItem()) {
        const QModelIndex current = Origenes->currentIndex();
        if (thumbnails)
            MiniaturasOrigen->scrollTo(current);
        else
            Origenes->scrollTo(current);
    }
}

void TfOrgPhoto::OfferCard(const TCardVolume& card) {
    offeredCard_ = card.dcimPath;
    TarjetaDetectada->setText(
        ToQString(orgphoto::kCardFoundText).arg(ShowControlCharacters(ToQString(card.label))));
    TarjetaDetectada->show();
}

void TfOrgPhoto::TarjetaDetectadaExecute() {
    if (batchRunning_ || offeredCard_.empty()) return;
    const std::string dcim = std::exchange(offeredCard_, std::string());
    TarjetaDetectada->hide();
    const TBusyScope busy(busyHooks_);
    // A card's pictures lie in the folders below DCIM.
    recursiveFolder_ = dcim;
    Origen->setText(ToQString(dcim));
    ListSourceFiles();
    SelectFirstSource();
}

void TfOrgPhoto::StartImportedCheck() {
    importedNext_ = 0;
    if (ImportOptions().SkipImported && Origenes->count() > 0)
        importedTimer_->start(0);
    else
        importedTimer_->stop();
}

void TfOrgPhoto::CheckImportedStep() {
    // The batch reads the table and the destination meanwhile: after it
    // the folder is listed again and checked anew.
    if (batchRunning_) {
        importedTimer_->start(100);
        return;
    }
    if (!cams_.Active() || importedNext_ >= Origenes->count()) return;
    const int first = importedNext_;
    const int end = std::min(Origenes->count(), first + orgphoto::kImportedCheckStep);
    importedNext_ = end;
    std::vector<std::string> names;
    for (int row = first; row < end; ++row)
        names.push_back(ItemName(Origenes->item(row)));
    std::vector<std::string> imported;
    try {
        imported = FindImportedItems(BatchSettings(), cams_, names);
    } catch (const std::exception&) {
        // Only a mark: the batch reports what cannot be read.
        imported.clear();
    }
    {
        const QScopedValueRollback filling(fillingSources_, true);
        for (int row = first; row < end; ++row) {
            QListWidgetItem* item = Origenes->item(row);
            if (std::find(imported.begin(), imported.end(), ItemName(item)) == imported.end())
                continue;
            // A damaged picture's warning stays the mark that matters.
            if (item->toolTip().isEmpty()) {
                item->setIcon(style()->standardIcon(QStyle::SP_DialogApplyButton));
                item->setToolTip(ToQString(orgphoto::kImportedTip));
            }
            MiniaturasOrigen->SetImported(row, true);
        }
    }
    if (importedNext_ < Origenes->count()) importedTimer_->start(0);
}

void TfOrgPhoto::ClearPreview() {
    for (QLabel* label : {ElAuthor, Marca, Camara, Captura})
        label->clear();
    Image1->Clear();
    previewSource_.clear();
    NombreDestino->clear();
}

void TfOrgPhoto::SelectFirstSource() {
    {
        const TSelectingInCode inCode(selectingInCode_);
        if (Origenes->count() > 0) SelectRow(Origenes, 0);
    }
    // Nothing of the previous folder stays on screen.
    if (Origenes->count() == 0) ClearPreview();
    OrigenesClick();
}

void TfOrgPhoto::OrigenesClick() {
    if (Origenes->count() == 0) return;
    const std::string name = SelectedName(Origenes);
    if (name.empty()) return;
    Destinos->clearSelection();
    const std::string path = IncludeTrailingPathDelimiter(SourceFolder()) + name;
    BrowsePreview(path);
    previewSource_ = path;
    UpdateTargetName();
}

void TfOrgPhoto::DestinosClick() {
    if (Destinos->count() == 0) return;
    const std::string name = SelectedName(Destinos);
    if (name.empty()) return;
    Origenes->clearSelection();
    BrowsePreview(IncludeTrailingPathDelimiter(TargetFolder()) + name);
    previewSource_.clear();
    UpdateTargetName();
}

bool TfOrgPhoto::IsFileItem(const std::string& path) const {
    return !MatchesMask(ExtractFileName(path), fileMask_) && ImportOptions().AllFiles;
}

void TfOrgPhoto::ShowPreviewFailure(const std::string& path, const std::exception& e) {
    // Nothing of the previous picture may seem to belong to this one.
    for (QLabel* label : {ElAuthor, Marca, Camara, Captura})
        label->clear();
    Image1->ShowProblem(ToQString(orgphoto::kCannotShowCaption) + ShownName(ExtractFileName(path)) +
                        QStringLiteral("\n") + ShowControlCharacters(ToQString(UserText(e))));
}

void TfOrgPhoto::ShowFilePreview(const std::string& path) {
    TPlannedFile file;
    try {
        file = PlanAnyFile(path, PlanSettings(), cams_, true);
    } catch (const std::exception& e) {
        ShowPreviewFailure(path, e);
        throw;
    }
    previewOrientation_ = 1;
    Marca->setText(ToQString(file.Info.Make));
    Camara->setText(ToQString(file.Info.Model));
    ElAuthor->clear();
    const QString capture = FormatCaptureTime(file.Info.Capture);
    Captura->setText(capture);
    // Nothing is written into it: what it is and when, in place of a picture.
    const QString caption = ToQString(file.KindText) + QStringLiteral("\n") +
                            ShownName(ExtractFileName(path)) + QStringLiteral("\n") + capture +
                            QStringLiteral(" (") + ToQString(file.TimeSourceText) +
                            QStringLiteral(")");
    Image1->ShowEmbedded(path, file.PreviewOffset, file.PreviewLength, caption);
}

TPlanSettings TfOrgPhoto::PlanSettings() const {
    TPlanSettings settings{
        iniPath_, TargetFolder(), {NuevoAutor->text().toStdString(), ReemplazarAutor->isChecked()}};
    TCopyData copyData = ReadCopyData(iniPath_);
    copyData.JobCode = CodigoTrabajo->text().toStdString();
    settings.Data = copyData;
    settings.Track = track_.get();
    settings.MaxGapSeconds = ReadMaxGapSeconds(iniPath_);
    return settings;
}

void TfOrgPhoto::ShowPreview(const std::string& path) {
    const TBusyScope busy(busyHooks_);
    // Every camera file: one the mask does not list is copied as it is.
    if (IsFileItem(path)) {
        ShowFilePreview(path);
        return;
    }
    TPictureInfo info;
    try {
        info = ReadPictureInfo(path);
        // During a batch the picture is hidden: only its headers are checked.
        Image1->LoadFromFile(path, info.Orientation);
    } catch (const std::exception& e) {
        ShowPreviewFailure(path, e);
        throw;
    }
    previewOrientation_ = info.Orientation;
    Marca->setText(ToQString(info.Make));
    Camara->setText(ToQString(info.Model));
    ElAuthor->setText(ToQString(info.Author));
    Captura->setText(FormatCaptureTime(info.Capture));
}

void TfOrgPhoto::BrowsePreview(const std::string& path) {
    try {
        ShowPreview(path);
    } catch (const std::exception&) {
        // The panel says which picture and why; nobody asked for a box.
    }
}

void TfOrgPhoto::UpdateTargetName() {
    // Only a hint: when the name cannot be built now (the table is closed, the
    // file went away, no template) the label stays empty; the batch reports.
    std::string name;
    QString position;
    const std::string target = TargetFolder();
    // The position the copy will get, beside its name (with a track only).
    const auto showPosition = [&] {
        PosicionGps->setVisible(!position.isEmpty());
        PosicionGps->setText(position.isEmpty() ? QString()
                                                : ToQString(orgphoto::kPositionCaption) + position);
    };
    if (!previewSource_.empty()) {
        try {
            const TCopyPlan plan =
                IsFileItem(previewSource_)
                    ? PlanAnyFile(previewSource_, PlanSettings(), cams_, true).Plan
                    : PlanPicture(previewSource_, PlanSettings(), cams_).Plan;
            position = !track_            ? QString()
                       : plan.Position    ? ToQString(PositionText(*plan.Position))
                       : plan.OwnPosition ? ToQString(orgphoto::kOwnPosition)
                                          : ToQString(orgphoto::kNoTrackPoint);
            // A name no copy can take names nothing here: the batch says why.
            CheckPlannedName(plan, previewSource_, target);
            name = plan.Name;
        } catch (const std::exception&) {
            name.clear();
        }
    }
    showPosition();
    if (name.empty()) {
        NombreDestino->clear();
        return;
    }
    if (SkippedAsImported()) {
        NombreDestino->setText(ToQString(orgphoto::kTargetNameCaption) +
                               ToQString(orgphoto::kSkippedAsImportedText));
        return;
    }
    // The name may hold folders ("2008/05/..."), shown relative to the
    // destination. A taken name gets the number the copy would get.
    const std::string path = IncludeTrailingPathDelimiter(target) + name;
    if (NameTaken(path)) {
        try {
            name = ExtractFilePath(name) + ExtractFileName(MakeUniqueName(path));
        } catch (const std::exception&) {
            name.clear();
        }
    }
    NombreDestino->setText(ToQString(orgphoto::kTargetNameCaption) + ToQString(name));
}

bool TfOrgPhoto::SkippedAsImported() const {
    const std::string folder = IncludeTrailingPathDelimiter(SourceFolder());
    if (previewSource_.rfind(folder, 0) != 0 || !ImportOptions().SkipImported) return false;
    try {
        return !FindImportedItems(BatchSettings(), cams_, {previewSource_.substr(folder.size())})
                    .empty();
    } catch (const std::exception&) {
        // Only a hint: the batch reports what cannot be read.
        return false;
    }
}

void TfOrgPhoto::OrigenMouseMove() {
    Origen->setToolTip(Origen->text());
    Origen->setStatusTip(Origen->text());
}

void TfOrgPhoto::DestiMouseMove() {
    Desti->setToolTip(Desti->text());
    Desti->setStatusTip(Desti->text());
}

void TfOrgPhoto::NuevoAutorChange() {
    const bool hasText = !NuevoAutor->text().isEmpty();
    GraboAutor->setEnabled(hasText && !batchRunning_);
    ReemplazarAutor->setChecked(hasText);
    UpdateTargetName();
}

void TfOrgPhoto::ChooseOrigen() {
    AbroORigenBeforeExecute();
    QString chosen;
    if (options_.FolderChooser->ChooseFolder(ToQString(orgphoto::kOrigenTitle),
                                             ToQString(abroORigenFolder_), false, chosen))
        AbroORigenAccept(chosen.toStdString());
}

void TfOrgPhoto::ChooseDestino() {
    AbroDestinoBeforeExecute();
    QString chosen;
    const std::string start = abroDestinoFolder_.empty() ? StartFolder() : abroDestinoFolder_;
    if (options_.FolderChooser->ChooseFolder(ToQString(orgphoto::kDestinoTitle), ToQString(start),
                                             true, chosen)) {
        // Chosen anew: taken on whatever disk it is now.
        ForgetFolderDisk(iniPath_, places::kDiscoDesti);
        AbroDestinoAccept(chosen.toStdString());
    }
}

void TfOrgPhoto::ChooseTracks() {
    const QStringList files =
        QFileDialog::getOpenFileNames(this, ToQString(orgphoto::kRutaTitle),
                                      ToQString(SourceFolder()), ToQString(orgphoto::kRutaFilter));
    if (files.isEmpty()) return;
    std::vector<std::string> paths;
    for (const QString& file : files)
        paths.push_back(file.toStdString());
    LoadTracks(paths);
}

void TfOrgPhoto::LoadTracks(const std::vector<std::string>& files) {
    std::shared_ptr<TGpsTrack> track;
    {
        const TBusyScope busy(busyHooks_);
        track = std::make_shared<TGpsTrack>();
        // All or nothing: a damaged file keeps the tracks that were there.
        for (const std::string& file : files)
            track->AddFile(file);
    }
    track_ = track;
    std::string names;
    for (const std::string& file : files)
        names += (names.empty() ? "" : ", ") + ExtractFileName(file);
    RutaGps->setText(
        ShowControlCharacters(ToQString(names)) +
        ToQString(" (" + CountText(static_cast<int64_t>(track->PointCount()), "punto", "puntos") +
                  ")"));
    QuitoRuta->setEnabled(!batchRunning_);
    UpdateTargetName();
}

void TfOrgPhoto::QuitoRutaExecute() {
    track_.reset();
    RutaGps->setText(ToQString(orgphoto::kSinRuta));
    QuitoRuta->setEnabled(false);
    UpdateTargetName();
}

void TfOrgPhoto::ChooseCopia() {
    QString chosen;
    const QString start = Copia->text().isEmpty() ? ToQString(TargetFolder()) : Copia->text();
    if (options_.FolderChooser->ChooseFolder(ToQString(orgphoto::kCopiaTitle), start, true,
                                             chosen)) {
        ForgetFolderDisk(iniPath_, places::kDiscoCopia);
        Copia->setText(chosen);
    }
}

void TfOrgPhoto::AbroORigenBeforeExecute() {
    abroORigenFolder_ = SourceFolder();
}

void TfOrgPhoto::AbroDestinoBeforeExecute() {
    abroDestinoFolder_ = TargetFolder();
}

void TfOrgPhoto::AbroORigenAccept(const std::string& folder) {
    const TBusyScope busy(busyHooks_);
    Origen->setText(ToQString(folder));
    ListSourceFiles();
    SelectFirstSource();
}

void TfOrgPhoto::AbroDestinoAccept(const std::string& folder) {
    const TBusyScope busy(busyHooks_);
    Desti->setText(ToQString(folder));
    ListDestinationFiles();
    {
        const TSelectingInCode inCode(selectingInCode_);
        if (Destinos->count() > 0) Destinos->setCurrentRow(0);
    }
    DestinosClick();
}

void TfOrgPhoto::MismoDestinoExecute() {
    abroDestinoFolder_ = SourceFolder();
    AbroDestinoAccept(abroDestinoFolder_);
}

void TfOrgPhoto::SalirExecute() {
    close();
}

void TfOrgPhoto::GraboAutorExecute() {
    const std::string key = (Marca->text() + Camara->text()).toStdString();
    const TRegistration result =
        RegisterCameraAuthor(cams_, key, NuevoAutor->text().toStdString(), busyHooks_);
    if (!result.Message.empty()) {
        MessagePresenter().ShowMessage(ToQString(result.Message));
        return;
    }
    const TCameraRow* row = cams_.Lookup(key);
    ShowFeedback(ToQString(orgphoto::kRegisteredCaption) +
                 ShowControlCharacters(ToQString(row ? row->Camara : key) +
                                       QString::fromUtf8(" → ") +
                                       ToQString(row ? row->Nom : std::string())));
    UpdateTargetName();
}

void TfOrgPhoto::CancelarExecute() {
    if (!batchRunning_) return;
    cancelRequested_ = true;
    // A paused batch stops at once.
    pause_.Wake();
}

void TfOrgPhoto::SetBatchControls(bool running) {
    batchRunning_ = running;
    for (QAction* action : {AbroORigen, AbroDestino, MismoDestino, AbroCopia})
        action->setEnabled(!running);
    Miro->setEnabled(!running && !TickedItems().empty());
    Copia->setEnabled(!running);
    CodigoTrabajo->setEnabled(!running);
    AbroRuta->setEnabled(!running);
    QuitoRuta->setEnabled(!running && track_ != nullptr);
    NuevoAutor->setEnabled(!running);
    ReemplazarAutor->setEnabled(!running);
    IncluirSubcarpetas->setEnabled(!running);
    TarjetaDetectada->setEnabled(!running);
    MarcarTodas->setEnabled(!running);
    DesmarcarTodas->setEnabled(!running);
    GraboAutor->setEnabled(!running && !NuevoAutor->text().isEmpty());
    // The batch took the options when it started; the list stays as it listed.
    if (Importacion) Importacion->setEnabled(!running);
}

void TfOrgPhoto::MiroExecute() {
    if (batchRunning_) return;
    TImportOptions import = ImportOptions();
    if (!CheckPlacesBeforeBatch(import)) return;
    if (!AskAboutImported(import)) return;
    busy_.Begin();
    cancelRequested_ = false;
    stoppedByUser_ = false;
    SetBatchControls(true);
    try {
        StartBatch(import);
    } catch (...) {
        // No thread to run it: cleaned up at once.
        const std::exception_ptr failure = std::current_exception();
        RunHandler([&] { EndBatch({}, failure, import); });
        emit BatchFinished();
    }
}

TBatchSettings TfOrgPhoto::BatchSettings() const {
    TBatchSettings settings;
    settings.IniPath = iniPath_;
    settings.SourceFolder = SourceFolder();
    settings.TargetFolder = TargetFolder();
    settings.Author = {NuevoAutor->text().toStdString(), ReemplazarAutor->isChecked()};
    settings.Flush = options_.Flush;
    settings.BackupFolder = ExpandFolderText(Copia->text().toStdString());
    settings.Verify = !settings.BackupFolder.empty() && verifyCopies_;
    const TPlanSettings plan = PlanSettings();
    settings.CopyData = plan.Data;
    settings.Track = track_;
    settings.MaxGapSeconds = plan.MaxGapSeconds;
    return settings;
}

bool TfOrgPhoto::CheckPlacesBeforeBatch(const TImportOptions& import) {
    using namespace orgphoto;
    // No destination chosen yet (a first start): asked for now.
    if (TargetFolder().empty()) ChooseDestino();
    if (TargetFolder().empty()) return false;
    // Copies into the very tree that is listed would be listed next time.
    if (import.Recursive && IsSameFolder(SourceFolder(), TargetFolder())) {
        const int answer = MessagePresenter().Ask(
            ToQString(kSameFolderRecursiveMessage),
            {ToQString(kChooseOtherDestinoCaption), ToQString(kCancelCaption)}, 1);
        if (answer != 0) return false;
        ChooseDestino();
        if (IsSameFolder(SourceFolder(), TargetFolder())) return false;
    }
    TBatchPlaces where;
    where.IniPath = iniPath_;
    where.Source = SourceFolder();
    where.Destination = TargetFolder();
    where.Backup = ExpandFolderText(Copia->text().toStdString());
    where.Recursive = import.Recursive;
    where.Items = TickedItems();
    where.Mask = fileMask_;
    where.Import = import;
    TPlacesCheck check;
    {
        const TBusyScope busy(busyHooks_);
        try {
            check = CheckBatchPlaces(where);
        } catch (const EPlaceRefused& e) {
            // Said once, before anything is written.
            MessagePresenter().ShowMessage(ShowControlCharacters(ToQString(UserText(e))));
            return false;
        }
        MakeBatchFolders(check);
    }
    backupOnSameDisk_ = check.BackupOnSameDisk;
    if (backupOnSameDisk_)
        ShowFeedback(ToQString(kSameDiskCaption) + ToQString(places::kSameDiskText));
    // Not remembered, the folder is taken as it is next time: the batch goes on.
    try {
        RememberFolderDisks(where);
    } catch (const std::exception&) {
    }
    return true;
}

bool TfOrgPhoto::AskAboutImported(TImportOptions& import) {
    const std::vector<std::string> items = TickedItems();
    if (import.SkipImported || items.empty()) return true;
    std::vector<std::string> imported;
    {
        const TBusyScope busy(busyHooks_);
        imported = FindImportedItems(BatchSettings(), cams_, items);
    }
    if (imported.empty()) return true;
    using namespace orgphoto;
    const int answer = MessagePresenter().Ask(
        ToQString(AlreadyInDestinationText(imported.size())),
        {ToQString(kSkipImportedCaption), ToQString(kCopyAgainCaption), ToQString(kCancelCaption)},
        2);
    if (answer == 0) import.SkipImported = true;
    return answer == 0 || answer == 1;
}

void TfOrgPhoto::StartBatch(const TImportOptions& import) {
    Image1->hide();
    Estat->show();
    previewSource_.clear();
    NombreDestino->clear();
    // The number of pictures is taken once: the lists do not change while
    // the folder commands are disabled.
    // Only the ticked items are copied.
    std::vector<std::string> items = TickedItems(&batchRows_);
    Progres->setMaximum(static_cast<int>(items.size()));
    Progres->setValue(0);
    prog1->clear();
    Transferencia->clear();
    meter_ = {};
    pause_.Resume();
    Pausar->setText(ToQString(orgphoto::kPauseCaption));

    // Everything the batch reads of the window is taken here: its thread
    // touches no widget.
    batchThread_->Start([this, settings = BatchSettings(), items = std::move(items), import,
                         mask = fileMask_]() mutable {
        TBatchResult result;
        std::exception_ptr failure;
        TBatch batch(
            std::move(settings), cams_,
            [this](const std::string& path, std::span<const uint8_t>) {
                if (!batchThread_->Call([this, &path] { LoadPicture(path); })) throw EWindowGone();
            },
            *this);
        try {
            batch.SetImportOptions(import, mask);
            result = batch.Run(items);
        } catch (...) {
            failure = std::current_exception();
            // The counts so far and, above all, a failed flush are still told.
            result = batch.LastResult();
        }
        // Moved: the window's thread alone holds the error from here on.
        batchThread_->Post(
            [this, result = std::move(result), failure = std::move(failure), import] {
                batchThread_->Join();
                RunHandler([&] { EndBatch(result, failure, import); });
                emit BatchFinished();
            });
    });
}

void TfOrgPhoto::EndBatch(const TBatchResult& result, std::exception_ptr failure,
                          const TImportOptions& import) {
    // The user stopped at this failure, having read it in the question.
    if (failure && stoppedByUser_) failure = nullptr;
    const TBatchEnd end = failure || stoppedByUser_ ? TBatchEnd::beStopped
                          : result.Cancelled        ? TBatchEnd::beCancelled
                                                    : TBatchEnd::beFinished;
    // Every end tells the counts, what was verified and what the source
    // still holds; an error it stopped at is reported after.
    try {
        ShowBatchEnd(result, import, end);
    } catch (...) {
        if (!failure) failure = std::current_exception();
    }
    // The clean-up runs on every path; when the batch itself failed, its
    // error is the one reported.
    std::exception_ptr cleanupFailure;
    try {
        RefreshAfterBatch();
    } catch (...) {
        cleanupFailure = std::current_exception();
    }
    Estat->hide();
    Image1->show();
    SetBatchControls(false);
    busy_.End();
    if (settingsPending_ && !closeAfterBatch_) RunHandler([this] { SettingsChanged(); });
    if (closeAfterBatch_) {
        closeAfterBatch_ = false;
        QMetaObject::invokeMethod(this, &QWidget::close, Qt::QueuedConnection);
    }
    if (failure) std::rethrow_exception(failure);
    if (cleanupFailure) std::rethrow_exception(cleanupFailure);
}

void TfOrgPhoto::ShowBatchEnd(const TBatchResult& result, const TImportOptions& import,
                              TBatchEnd end) {
    // Closing the window says nothing more (but a failed flush): the user is leaving.
    if (closeAfterBatch_) {
        if (!result.FlushFailure.empty())
            MessagePresenter().ShowMessage(ToQString(FlushFailureText(result)));
        return;
    }
    TReportOptions report;
    report.End = end;
    // Card import, or pictures passed over: the counts of every outcome.
    report.EveryOutcome = import != TImportOptions{} || result.Failed > 0 ||
                          result.NotVerified > 0 || end == TBatchEnd::beStopped;
    // A window that stays: every line of every list, scrolled and searched there.
    report.MaxLines = 0;
    report.BackupOnSameDisk = backupOnSameDisk_;
    lastReport_ = BatchReportText(result, report);
    UltimoInforme->setEnabled(true);
    if (options_.ShowReport)
        options_.ShowReport(lastReport_);
    else
        UltimoInformeExecute();
}

void TfOrgPhoto::UltimoInformeExecute() {
    if (lastReport_.empty()) return;
    if (!Informe) Informe = new TReportWindow(this, options_.ChooseReportFile);
    Informe->SetReport(lastReport_);
    Informe->show();
    Informe->raise();
    Informe->activateWindow();
}

void TfOrgPhoto::RefreshAfterBatch() {
    ListSourceFiles();
    QCoreApplication::processEvents();
    ListDestinationFiles();
    SelectFirstSource();
    QCoreApplication::processEvents();
}

void TfOrgPhoto::LoadPicture(const std::string& path) {
    Image1->LoadFromFile(path, previewOrientation_);
    if (options_.PictureLoaded) options_.PictureLoaded(path);
}

void TfOrgPhoto::SelectItem(int index) {
    batchThread_->Post([this, index] {
        const TSelectingInCode inCode(selectingInCode_);
        // The batch counts the ticked items only.
        if (index >= 0 && static_cast<size_t>(index) < batchRows_.size() &&
            batchRows_[static_cast<size_t>(index)] < Origenes->count())
            SelectRow(Origenes, batchRows_[static_cast<size_t>(index)]);
    });
}

void TfOrgPhoto::Progress(int position, int count) {
    batchThread_->Post([this, position, count] {
        Progres->setMaximum(count);
        Progres->setValue(position);
        prog1->setText(ToQString(ProgressText(position, count)));
    });
}

void TfOrgPhoto::Status(const std::string& text) {
    batchThread_->Post([this, text] { prog1->setText(ToQString(text)); });
}

void TfOrgPhoto::Preview(const std::string& sourcePath) {
    // A picture that cannot be shown fails in the batch.
    if (!batchThread_->Call([this, &sourcePath] { ShowPreview(sourcePath); })) throw EWindowGone();
}

bool TfOrgPhoto::CancelRequested() {
    pause_.Hold(cancelRequested_);
    return cancelRequested_;
}

TFailureDecision TfOrgPhoto::DecideOnFailure(const std::string&, const std::string& message) {
    using namespace orgphoto;
    int answer = 2;
    // A window that is going answers "Detener".
    batchThread_->Call([this, &message, &answer] {
        // The user is asked: the arrow, not the wait cursor, while the box is up.
        QApplication::setOverrideCursor(Qt::ArrowCursor);
        answer = MessagePresenter().Ask(
            ShowControlCharacters(ToQString(message)),
            {ToQString(kSkipPictureCaption), ToQString(kSkipAllCaption), ToQString(kStopCaption)},
            2);
        QApplication::restoreOverrideCursor();
        if (answer != 0 && answer != 1) stoppedByUser_ = true;
    });
    switch (answer) {
    case 0:
        return TFailureDecision::fdSkip;
    case 1:
        return TFailureDecision::fdSkipAll;
    default:
        return TFailureDecision::fdStop;
    }
}

} // namespace lumbrel

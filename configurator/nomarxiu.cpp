/*
 * Runs the configurator's window, where the mask, the name template, the import options, the data
 * for copies and the camera table are edited. The constructor builds the controls, then loads the
 * settings into them and opens the table. saved_ keeps what was last loaded or written, and the
 * fields are compared with it when the window is about to close. Saving writes the settings at
 * once but only sets SaveTableOnClose for the table, whose rows are written when it closes. Each
 * way out ends in closeEvent, which asks about unsaved changes first.
 */
#include "configurator/nomarxiu.h"

#include "organizer/cameratable.h"
#include "organizer/importoptions.h"
#include "organizer/nametemplate.h"
#include "organizer/settings.h"
#include "platform/datetime.h"
#include "platform/dirlist.h"
#include "platform/files.h"
#include "uicommon/application.h"
#include "uicommon/messages.h"
#include "uicommon/texts.h"
#include "uicommon/windowhelpers.h"

#include <QAction>
#include <QCheckBox>
#include <QCloseEvent>
#include <QFocusEvent>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QScrollArea>
#include <QSpinBox>
#include <QStandardPaths>
#include <QStatusBar>
#include <QStyle>
#include <QToolBar>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <iterator>

namespace lumbrel {

namespace {
// "&" in the caption marks the access key, as in a menu.
QAction* NewMnemonicAction(QObject* owner, const TCatalogueAction& text) {
    auto* action = NewAction(owner, text);
    // A caption such as "E&xit" gives Alt+X; one without "&" gives an empty sequence and so no
    // shortcut.
    action->setShortcut(QKeySequence::mnemonic(action->text()));
    return action;
}

// The access key in the caption moves the focus to buddy, so the field has to be created before
// its caption.
QLabel* NewCaption(TText text, QWidget* buddy, QWidget* parent) {
    auto* label = new QLabel(QText(text), parent);
    label->setBuddy(buddy);
    return label;
}

QCheckBox* NewImportBox(const TImportOption& row, QWidget* parent) {
    auto* check = new QCheckBox(QText(row.Caption), parent);
    check->setObjectName(QString::fromLatin1(row.Name));
    check->setToolTip(QText(row.Hint));
    check->setStatusTip(QText(row.Hint));
    return check;
}

constexpr char kExampleSource[] = "IMG_0001.JPG";
constexpr char kExampleAuthor[] = "Pere Vila";
// Written like a real key, with the make "Canon" directly followed by the model "Canon EOS 40D".
constexpr char kExampleCamera[] = "CanonCanon EOS 40D";
constexpr char kExampleJob[] = "BODA-07";

QLineEdit* NewCopyField(const configurator::TCopyField& field, QWidget* parent) {
    auto* edit = new QLineEdit(parent);
    edit->setObjectName(QString::fromLatin1(field.Name));
    SetHint(edit, field.Hint);
    return edit;
}
} // namespace

// To be called before the window is made, because FormCreate takes the window title from the
// display name set here.
void SetUpConfiguratorApplication() {
    QCoreApplication::setApplicationName(ToQString(configurator::kApplicationName));
    QGuiApplication::setApplicationDisplayName(QText(configurator::kApplicationTitle));
    SetUpDesktopIdentity("org.lumbrel.Lumbrelset");
}

// Fills the template with fixed sample values, so the example changes only when the template does.
// Only the last extension is exchanged: "a.b.jpg" becomes "a.b.JPG" before the placeholders are
// filled.
std::string ExampleFileName(const std::string& templateText) {
    // As the organizer does: the template's extension gives way to the source's.
    const std::string tmpl = ChangeFileExt(templateText, ExtractFileExt(kExampleSource));
    TNameValues values;
    values.capture = EncodeDateTime(2012, 3, 3, 14, 5, 9, 123);
    values.camera = kExampleCamera;
    values.author = kExampleAuthor;
    // Derived from the sample author, since no row of the camera table takes part in the example.
    values.pseudonym = NamePseudonymOf(values.author);
    values.job = kExampleJob;
    return FillPlaceholders(tmpl, values);
}

TfNomArxiu::TfNomArxiu(const std::string& iniPath, QWidget* parent)
    : QMainWindow(parent),
      cameras_({}, {}, TBusyHooks{[this] { busy_.Begin(); }, [this] { busy_.End(); }}) {
    // The controls come first: FormCreate fills them, and the BeforeClose hook reaches into the
    // grid.
    CreateControls();
    cameras_.Cams().BeforeClose = [this] { CamsBeforeClose(); };
    // A failure while the window is made is reported and the window still comes up.
    RunHandler([&] { FormCreate(iniPath); });
}

TfNomArxiu::~TfNomArxiu() {
    // The grid dies with the window's children, after the table: let go of it first.
    CamsModel->Detach();
    // A close of the table after this point must not call back into a window that is being
    // destroyed.
    cameras_.Cams().BeforeClose = nullptr;
}

// Builds the toolbar, the upper fields and the grid in that order, then sizes the window from what
// they need. No setting is read here, so the fields stay empty until LoadSettings.
void TfNomArxiu::CreateControls() {
    using namespace configurator;
    setObjectName(QStringLiteral("fNomArxiu"));
    resize(kClientWidth, kClientHeight);

    Salir = NewMnemonicAction(this, kSalir);
    Cancelar = NewMnemonicAction(this, kCancelar);
    GuardarConfiguracion = NewMnemonicAction(this, kGuardarConfiguracion);
    Salir->setIcon(style()->standardIcon(QStyle::SP_DialogCloseButton));
    Cancelar->setIcon(style()->standardIcon(QStyle::SP_DialogCancelButton));
    GuardarConfiguracion->setIcon(style()->standardIcon(QStyle::SP_DialogSaveButton));
    connect(Salir, &QAction::triggered, this, [this] { RunHandler([this] { SalirExecute(); }); });
    connect(Cancelar, &QAction::triggered, this,
            [this] { RunHandler([this] { CancelarExecute(); }); });
    connect(GuardarConfiguracion, &QAction::triggered, this,
            [this] { RunHandler([this] { GuardarConfiguracionExecute(); }); });

    BarraHerramientas = addToolBar(QString());
    BarraHerramientas->setObjectName(QStringLiteral("BarraHerramientas"));
    BarraHerramientas->setMovable(false);
    BarraHerramientas->setFloatable(false);
    // The toolbar's context menu offers this action to hide it; disabled, it keeps the three
    // commands in reach.
    BarraHerramientas->toggleViewAction()->setEnabled(false);
    BarraHerramientas->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    BarraHerramientas->setFocusPolicy(Qt::NoFocus);
    // widgetForAction finds a button only once addAction has made it, so both calls stand in this
    // order for each action.
    for (QAction* action : {Salir, Cancelar, GuardarConfiguracion}) {
        BarraHerramientas->addAction(action);
        // The mask field keeps the focus, so its rule does not run on a click here.
        BarraHerramientas->widgetForAction(action)->setFocusPolicy(Qt::NoFocus);
    }

    auto* scroll = new QScrollArea(this);
    scroll->setObjectName(QStringLiteral("Desplazamiento"));
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    auto* content = new QWidget(scroll);
    auto* contentLayout = new QVBoxLayout(content);

    // Upper part: mask, template with its extension, example, placeholders.
    auto* upper = new QGridLayout;
    Busco = new QLineEdit(content);
    Busco->setObjectName(QStringLiteral("Busco"));
    Busco->setFixedWidth(160);
    // QLineEdit has no signal that tells why the focus left, so eventFilter watches the field and
    // runs BuscoExit.
    Busco->installEventFilter(this);
    NombreArchivo = new QLineEdit(content);
    NombreArchivo->setObjectName(QStringLiteral("NombreArchivo"));
    NombreArchivo->setMinimumWidth(360);
    Extension = new QLabel(content);
    Extension->setObjectName(QStringLiteral("Extension"));
    QFont bold = Extension->font();
    bold.setBold(true);
    bold.setPointSize(10);
    Extension->setFont(bold);
    Extension->setMinimumWidth(60);
    Ejemplo = new QLabel(content);
    Ejemplo->setObjectName(QStringLiteral("Ejemplo"));
    Ejemplo->setTextInteractionFlags(Qt::TextSelectableByMouse);
    Opciones = new QListWidget(content);
    Opciones->setObjectName(QStringLiteral("Opciones"));
    for (const TText item : kOpciones)
        Opciones->addItem(QText(item));
    // Every placeholder in sight, the author's and the camera's too.
    Opciones->setFixedHeight(Opciones->sizeHintForRow(0) * Opciones->count() +
                             2 * Opciones->frameWidth());
    Opciones->setFixedWidth(260);

    upper->addWidget(NewCaption(TText::MaskCaption, Busco, content), 0, 0, 1, 2);
    upper->addWidget(Busco, 1, 0, 1, 2, Qt::AlignLeft);
    upper->addWidget(NewCaption(TText::TemplateCaption, NombreArchivo, content), 2, 0, 1, 2);
    upper->addWidget(NombreArchivo, 3, 0);
    upper->addWidget(Extension, 3, 1);
    upper->addWidget(Ejemplo, 4, 0, 1, 2);
    upper->addWidget(Opciones, 5, 0, 1, 2, Qt::AlignLeft);
    // Camera-card import options, all off unless ticked.
    Importacion = new QGroupBox(QText(kImportacionCaption), content);
    Importacion->setObjectName(QStringLiteral("Importacion"));
    auto* importLayout = new QVBoxLayout(Importacion);
    // Box i belongs to row i of kImportOptions. LoadSettings and CheckedImportOptions rely on the
    // same pairing.
    for (size_t i = 0; i < kImportOptionCount; ++i) {
        importBoxes_[i] = NewImportBox(kImportOptions[i], Importacion);
        importLayout->addWidget(importBoxes_[i]);
    }
    // These names are second pointers to boxes already in importBoxes_. They are found by option
    // field, so reordering kImportOptions does not mix them up.
    Subcarpetas = ImportBoxOf(&TImportOptions::Recursive);
    Acompanantes = ImportBoxOf(&TImportOptions::Companions);
    OmitirImportadas = ImportBoxOf(&TImportOptions::SkipImported);
    SeguirSiFalla = ImportBoxOf(&TImportOptions::KeepGoing);
    CorregirFecha = ImportBoxOf(&TImportOptions::CorrectDates);
    TodosArchivos = ImportBoxOf(&TImportOptions::AllFiles);
    ArchivoXmp = ImportBoxOf(&TImportOptions::Sidecars);
    // Beside the fields and the list, so that the grid keeps its height.
    upper->addWidget(Importacion, 0, 2, 6, 1, Qt::AlignLeft | Qt::AlignTop);
    // What every copy carries; empty fields write nothing.
    DatosCopia = new QGroupBox(QText(kDatosCopiaCaption), content);
    DatosCopia->setObjectName(QStringLiteral("DatosCopia"));
    auto* copyLayout = new QGridLayout(DatosCopia);
    Copyright = NewCopyField(kCopyrightField, DatosCopia);
    Copyright->setMinimumWidth(220);
    ReemplazarCopyright = new QCheckBox(QText(kReemplazarCopyrightField.Caption), DatosCopia);
    ReemplazarCopyright->setObjectName(QString::fromLatin1(kReemplazarCopyrightField.Name));
    SetHint(ReemplazarCopyright, kReemplazarCopyrightField.Hint);
    Credito = NewCopyField(kCreditoField, DatosCopia);
    PalabrasClave = NewCopyField(kPalabrasClaveField, DatosCopia);
    CodigoTrabajo = NewCopyField(kCodigoTrabajoField, DatosCopia);
    HuecoRuta = new QSpinBox(DatosCopia);
    HuecoRuta->setObjectName(QString::fromLatin1(kHuecoRutaField.Name));
    // A QSpinBox stops at 99 unless told otherwise, so the range has to be set before LoadSettings
    // puts a value in.
    HuecoRuta->setRange(0, static_cast<int>(gpx::kLongestGapSeconds));
    SetHint(HuecoRuta, kHuecoRutaField.Hint);
    int row = 0;
    copyLayout->addWidget(NewCaption(kCopyrightField.Caption, Copyright, DatosCopia), row++, 0, 1,
                          2);
    copyLayout->addWidget(Copyright, row, 0);
    copyLayout->addWidget(ReemplazarCopyright, row++, 1);
    for (QLineEdit* edit : {Credito, PalabrasClave, CodigoTrabajo}) {
        const TText caption = edit == Credito         ? kCreditoField.Caption
                              : edit == PalabrasClave ? kPalabrasClaveField.Caption
                                                      : kCodigoTrabajoField.Caption;
        copyLayout->addWidget(NewCaption(caption, edit, DatosCopia), row++, 0, 1, 2);
        copyLayout->addWidget(edit, row++, 0, 1, 2);
    }
    copyLayout->addWidget(NewCaption(kHuecoRutaField.Caption, HuecoRuta, DatosCopia), row++, 0, 1,
                          2);
    copyLayout->addWidget(HuecoRuta, row, 0, Qt::AlignLeft);
    upper->addWidget(DatosCopia, 0, 3, 6, 1, Qt::AlignLeft | Qt::AlignTop);
    // Column 4 is empty and takes the spare width, which keeps the fields and both groups together
    // at the left.
    upper->setColumnStretch(4, 1);
    contentLayout->addLayout(upper);

    // Lower part: the grid with its navigator along the bottom.
    CamsModel = new TCamsModel(cameras_.Cams(), this);
    // The grid needs the model, and the navigator needs the grid, through which it reaches both
    // the model and the table.
    CamsGrid = new TCamsGrid(CamsModel, content);
    CamsGrid->setObjectName(QStringLiteral("CamsGrid"));
    CamsNavigator = new TCamsNavigator(CamsGrid, content);
    CamsNavigator->setObjectName(QStringLiteral("CamsNavigator"));
    CamsNavigator->OnRefresh = [this] { RefreshCams(); };
    AnadirCamara = NewAction(this, kAnadirCamara);
    BotonAnadirCamara = new QToolButton(content);
    BotonAnadirCamara->setObjectName(QStringLiteral("BotonAnadirCamara"));
    BotonAnadirCamara->setDefaultAction(AnadirCamara);
    // A click that took the focus would close an open cell editor before AnadirCamaraExecute gets
    // to commit it.
    BotonAnadirCamara->setFocusPolicy(Qt::NoFocus);
    connect(AnadirCamara, &QAction::triggered, this,
            [this] { RunHandler([this] { AnadirCamaraExecute(); }); });
    auto* lower = new QVBoxLayout;
    lower->setSpacing(0);
    lower->addWidget(CamsGrid, 1);
    auto* navigatorRow = new QHBoxLayout;
    navigatorRow->addWidget(CamsNavigator);
    navigatorRow->addStretch(1);
    navigatorRow->addWidget(BotonAnadirCamara);
    lower->addLayout(navigatorRow);
    contentLayout->addLayout(lower, 1);

    scroll->setWidget(content);
    setCentralWidget(scroll);
    // The long part of the hint under the mouse shows here.
    statusBar()->setObjectName(QStringLiteral("BarraEstado"));
    // Every control fits without scrolling: the window grows past its
    // designed size where the desktop's font needs it. The scroll bars stay
    // for a screen too small to hold it.
    const QSize need = content->sizeHint();
    // The content's size hint leaves out the two bars. Content of 700 with bars of 60 together
    // asks for a height of 760, and the larger of that and kClientHeight is used.
    const int chrome = BarraHerramientas->sizeHint().height() + statusBar()->sizeHint().height();
    resize(std::max(kClientWidth, need.width()), std::max(kClientHeight, need.height() + chrome));

    connect(Opciones, &QListWidget::itemDoubleClicked, this,
            [this] { RunHandler([this] { OpcionesDblClick(); }); });
    connect(NombreArchivo, &QLineEdit::textChanged, this, [this] { UpdateExample(); });
}

// The window keeps the bare pointer and does not own the chooser, which must live as long as it
// may be used. Null brings back the file dialog at the next call.
void TfNomArxiu::SetPictureChooser(IPictureChooser* chooser) {
    pictureChooser_ = chooser;
}

// Takes a picture from the user, has its camera key read, and then either goes to the row that has
// this key or appends one. Cancelling the choice changes nothing, and a failed reading throws
// before the table is touched.
void TfNomArxiu::AnadirCamaraExecute() {
    if (!pictureChooser_) {
        // Made at first use and then kept for later calls, owned by dialogChooser_.
        if (!dialogChooser_) dialogChooser_ = std::make_unique<TFileDialogPictureChooser>(this);
        pictureChooser_ = dialogChooser_.get();
    }
    QString chosen;
    if (!pictureChooser_->ChoosePicture(
            QText(configurator::kAnadirCamaraTitle),
            QStandardPaths::writableLocation(QStandardPaths::PicturesLocation), chosen))
        return;
    // Declared outside the block so that the busy state ends before a message is shown or the
    // table changes.
    std::string key;
    {
        const TBusyHooks hooks{[this] { busy_.Begin(); }, [this] { busy_.End(); }};
        const TBusyScope busy(hooks);
        key = CameraKeyOfPicture(CliPath, chosen.toStdString());
    }
    if (key.empty()) {
        MessagePresenter().ShowMessage(QText(TText::CardNoCamera));
        return;
    }
    TCameraTable& cams = Cams();
    // The text of an open cell goes to its row before CheckBrowseMode, and both come before the
    // search, so no typed text is outstanding when IndexOf looks.
    CamsGrid->CommitEditor();
    cams.CheckBrowseMode();
    // A key already present gets no second row; the table moves to the existing one, and the grid
    // follows.
    if (const int at = cams.IndexOf(key); at >= 0) {
        cams.SetRecNo(at);
        MessagePresenter().ShowMessage(QText(TText::CardAlreadyRegistered));
        return;
    }
    // The row is not posted here: it holds the key and waits for the author, and the user can
    // still cancel it.
    cams.Append();
    cams.SetField(TCameraField::cfCamara, key);
    // The author is typed next.
    const QModelIndex author = CamsModel->index(cams.RecNo(), 1);
    CamsGrid->setFocus();
    // Column 1 is the author's in kGridColumns. The cell must be current before its editor opens,
    // because CommitEditor looks for the editor in the current cell.
    CamsGrid->setCurrentIndex(author);
    CamsGrid->edit(author);
}

// The order matters: IniPath is needed by LoadSettings, which in turn sets the TablePath that
// OpenCameraTable works with. A throw skips the steps that follow, and the constructor reports it.
void TfNomArxiu::FormCreate(const std::string& iniPath) {
    setWindowTitle(QGuiApplication::applicationDisplayName());
    setWindowIcon(QGuiApplication::windowIcon());
    CliPath = IncludeTrailingPathDelimiter(ExecutableFolder()) + "lumbrel-cli";
    // A path given by the caller wins over the one worked out from the program's folder.
    cameras_.IniPath =
        iniPath.empty() ? SettingsFilePath(ConfiguratorIniPath(ExecutableFolder())) : iniPath;
    // The per-user folder exists before the settings or the table are written.
    CreateUserSettingsFolder(cameras_.IniPath);
    LoadSettings();
    OpenCameraTable();
    // Closing writes no rows until SaveAll turns this on.
    cameras_.SaveTableOnClose = false;
}

// Puts the stored settings into the controls and makes them the new reference for
// HasUnsavedChanges. CancelarExecute calls it as well, to throw away what was typed.
void TfNomArxiu::LoadSettings() {
    // The qualification is needed, as the plain name would find this method and not the free
    // function.
    const TConfiguratorSettings s = lumbrel::LoadSettings(IniPath());
    Busco->setText(ToQString(s.Mask));
    NombreArchivo->setText(ToQString(s.Template));
    Extension->setText(ToQString(s.Extension));
    cameras_.TablePath = s.TablePath;
    const TImportOptions import = ReadImportOptions(IniPath());
    for (size_t i = 0; i < kImportOptionCount; ++i)
        importBoxes_[i]->setChecked(import.*kImportOptions[i].Field);
    const TCopyData copyData = ReadCopyData(IniPath());
    Copyright->setText(ToQString(copyData.Copyright));
    ReemplazarCopyright->setChecked(copyData.ReplaceCopyright);
    Credito->setText(ToQString(copyData.Credit));
    PalabrasClave->setText(ToQString(copyData.Keywords));
    CodigoTrabajo->setText(ToQString(copyData.JobCode));
    const int64_t gap = ReadMaxGapSeconds(IniPath());
    HuecoRuta->setValue(static_cast<int>(gap));
    // The template's textChanged may have run while the label still held the previous extension,
    // and it does not run when the template is the same, so the example is made again.
    UpdateExample();
    // Mask and template are read back from the fields, so HasUnsavedChanges compares widget text
    // with widget text.
    saved_ = {Busco->text(), NombreArchivo->text(), import, copyData, gap};
}

void TfNomArxiu::OpenCameraTable() {
    cameras_.OpenCameraTable();
}

// The extension shown beside the field is joined on first, giving ExampleFileName a whole file
// name to work with.
void TfNomArxiu::UpdateExample() {
    const std::string tmpl = (NombreArchivo->text() + Extension->text()).toStdString();
    Ejemplo->setText(QText(TText::ExampleName, {ExampleFileName(tmpl)}));
}

// Completes the mask when the user leaves its field: "jpg" becomes "*.jpg", while "*.jpg" stays as
// it is. The extension is derived from the completed text.
void TfNomArxiu::BuscoExit() {
    QString mask = Busco->text();
    if (!mask.contains(QLatin1String("*."))) {
        mask.prepend(QLatin1String("*."));
        Busco->setText(mask);
    }
    if (!mask.isEmpty()) Extension->setText(ToQString(MaskExtension(mask.toStdString())));
    // Changing the label sends no signal to the example, unlike typing in the template.
    UpdateExample();
}

// Adds the braced part of the chosen item to the end of the template, wherever the cursor was. For
// "Item {abc}" the braces are at 5 and 9, so mid(5, 5) gives "{abc}".
void TfNomArxiu::OpcionesDblClick() {
    const QListWidgetItem* item = Opciones->currentItem();
    if (!item || !item->isSelected() || item->text().isEmpty()) return;
    const QString text = item->text();
    const qsizetype open = text.indexOf(QLatin1Char('{'));
    const qsizetype close = text.indexOf(QLatin1Char('}'));
    // A missing closing brace gives -1, which is below open and so is caught by the second test.
    if (open < 0 || close < open) return;
    NombreArchivo->setText(NombreArchivo->text() + text.mid(open, close - open + 1));
    NombreArchivo->setFocus();
    NombreArchivo->setCursorPosition(static_cast<int>(NombreArchivo->text().length()));
}

// Writes the settings from the controls. The table's rows are not written here.
void TfNomArxiu::SaveAll() {
    // A settings file that cannot be written stops everything here.
    SaveSettings(IniPath(), Busco->text().toStdString(), NombreArchivo->text().toStdString());
    const TImportOptions import = CheckedImportOptions();
    WriteImportOptions(IniPath(), import);
    const TCopyData copyData = FieldCopyData();
    WriteCopyData(IniPath(), copyData);
    WriteMaxGapSeconds(IniPath(), HuecoRuta->value());
    // This flag and saved_ change only after the writes have succeeded. After a throw the window
    // still counts as changed, and the rows are not marked for writing.
    cameras_.SaveTableOnClose = true;
    saved_ = {Busco->text(), NombreArchivo->text(), import, copyData, HuecoRuta->value()};
}

TImportOptions TfNomArxiu::CheckedImportOptions() const {
    TImportOptions o;
    // The member pointer in row i names the option that box i stands for, so a new row in
    // kImportOptions needs no code here.
    for (size_t i = 0; i < kImportOptionCount; ++i)
        o.*kImportOptions[i].Field = importBoxes_[i]->isChecked();
    return o;
}

// Compares member pointers row by row; the result is null when no row of kImportOptions has that
// field.
QCheckBox* TfNomArxiu::ImportBoxOf(bool TImportOptions::*field) const {
    for (size_t i = 0; i < kImportOptionCount; ++i)
        if (kImportOptions[i].Field == field) return importBoxes_[i];
    return nullptr;
}

TCopyData TfNomArxiu::FieldCopyData() const {
    // Filled by position, so the order must be that of TCopyData. Four of the values are strings,
    // and two of them exchanged would still compile.
    return {Copyright->text().toStdString(), ReemplazarCopyright->isChecked(),
            Credito->text().toStdString(), PalabrasClave->text().toStdString(),
            CodigoTrabajo->text().toStdString()};
}

// A throw from SaveAll skips the exit and the window stays open. After a success closeEvent has
// nothing to ask, because saved_ matches the fields and the rows are due to be written.
void TfNomArxiu::GuardarConfiguracionExecute() {
    SaveAll();
    SalirExecute();
}

void TfNomArxiu::CancelarExecute() {
    // An earlier save may have left this on, and the rows must not be written after a cancel.
    cameras_.SaveTableOnClose = false;
    LoadSettings();
    // Keeps AskToLeave from asking about table rows that are still changed, which LoadSettings
    // does not restore. It is taken back afterwards in case the window stays.
    leaving_ = true;
    SalirExecute();
    leaving_ = false;
}

bool TfNomArxiu::HasUnsavedChanges() const {
    if (Busco->text() != saved_.Mask || NombreArchivo->text() != saved_.Template ||
        !(CheckedImportOptions() == saved_.Import) || !(FieldCopyData() == saved_.Data) ||
        HuecoRuta->value() != saved_.Gap)
        return true;
    // Rows are written at close only after "Guardar configuración".
    const TCameraTable& cams = cameras_.Cams();
    // Once saving is on, the rows are written at close and nothing would be lost; a closed table
    // has nothing to lose.
    if (cameras_.SaveTableOnClose || !cams.Active()) return false;
    // The state is tested too, because a row being typed into is pending: the first key has
    // already put the table into edit through StartEditing.
    return cams.Modified() || cams.State() == TTableState::dsEdit ||
           cams.State() == TTableState::dsInsert;
}

// Returns true when the window may close. Answers are numbered in the order of the captions: 0
// saves, 1 leaves without saving, and whatever else comes back keeps the window open.
bool TfNomArxiu::AskToLeave() {
    if (leaving_ || !HasUnsavedChanges()) return true;
    using namespace configurator;
    switch (MessagePresenter().Ask(
        QText(kUnsavedQuestion),
        {QText(kGuardarCaption), QText(kSalirSinGuardarCaption), QText(kCancelarCaption)}, 2)) {
    case 0:
        // Saved, or the window stays when the settings cannot be written.
        return RunHandler([this] { SaveAll(); });
    case 1:
        return true;
    default:
        return false;
    }
}

// Asks nothing itself: close() leads to closeEvent, so the action and the frame's own close button
// take the same path.
void TfNomArxiu::SalirExecute() {
    close();
}

void TfNomArxiu::FormClose() {
    cameras_.Close();
}

// Set as the table's BeforeClose in the constructor. The editor's text has to be in the row before
// cameras_ handles the close.
void TfNomArxiu::CamsBeforeClose() {
    // Text still in a cell editor belongs to the row that is about to be written.
    if (cameras_.SaveTableOnClose) CamsGrid->CommitEditor();
    cameras_.CamsBeforeClose();
}

// Reads the rows again, by one of two ways: a table without a file name loads from TablePath, and
// one with a file name is closed and opened again. A row in insert or edit stops it, even if it is
// called without the button.
void TfNomArxiu::RefreshCams() {
    TCameraTable& cams = Cams();
    if (!cams.Active() || cams.State() != TTableState::dsBrowse) return;
    const TBusyHooks hooks{[this] { busy_.Begin(); }, [this] { busy_.End(); }};
    const TBusyScope busy(hooks);
    // Remembered before the reload, which may move the current record.
    const int recNo = cams.RecNo();
    if (cams.FileName().empty()) {
        cams.LoadFromFile(TablePath());
    } else {
        // A new table bound to its file: written (when it has anything to
        // write) and read back.
        cams.Close();
        // There may be no file when the table had nothing to write; an empty table is then created
        // in place of opening one.
        if (FileExists(cams.FileName()))
            cams.Open();
        else
            cams.CreateDataSet();
    }
    // A negative number means that no record was current, so there is no place to return to.
    if (recNo >= 0) cams.SetRecNo(recNo);
}

void TfNomArxiu::closeEvent(QCloseEvent* event) {
    if (!AskToLeave()) {
        event->ignore();
        return;
    }
    // Gets two ways to close: FormClose, which may write the table, and CloseWithoutSaving, which
    // lets the window go without writing it.
    CloseRetryingTableSave([this] { FormClose(); }, [this] { Cams().CloseWithoutSaving(); });
    event->accept();
}

// Switching to another window with "jpg" in the mask field leaves the text alone, while Tab to the
// template makes it "*.jpg".
bool TfNomArxiu::eventFilter(QObject* watched, QEvent* event) {
    if (watched == Busco && event->type() == QEvent::FocusOut) {
        // Only when the focus moves to another control of this window.
        const Qt::FocusReason reason = static_cast<QFocusEvent*>(event)->reason();
        if (reason != Qt::ActiveWindowFocusReason && reason != Qt::PopupFocusReason &&
            reason != Qt::MenuBarFocusReason)
            RunHandler([this] { BuscoExit(); });
    }
    // The event is passed on and not consumed, so the field itself still handles the loss of
    // focus.
    return QMainWindow::eventFilter(watched, event);
}

} // namespace lumbrel

/*
 * Shows a text report in a modeless dialog, narrowed to the lines that hold the filter text.
 * SetReport keeps the whole text, and ShowMatchingLines rebuilds the view from it for a new report
 * or a filter edit. Copying and saving read the kept text, not the view, so a filter never
 * shortens what they give out.
 */
#include "orgwindow/reportwindow.h"

#include "platform/newfile.h"
#include "uicommon/application.h"
#include "uicommon/messages.h"
#include "uicommon/texts.h"
#include "uicommon/windowhelpers.h"

#include <QClipboard>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace lumbrel {

namespace {

QString AskSaveFile(QWidget* parent, const QString& startFile) {
    return QFileDialog::getSaveFileName(parent, QText(TText::ReportWindowSaveTitle), startFile,
                                        QText(TText::ReportWindowSaveFilter));
}

QPushButton* NewButton(QWidget* parent, TText caption) {
    auto* button = new QPushButton(QText(caption), parent);
    // In a QDialog a push button is auto-default, so Enter typed in the filter field would
    // otherwise click one.
    button->setAutoDefault(false);
    return button;
}

} // namespace

TReportWindow::TReportWindow(QWidget* parent, TReportFileChooser chooseFile)
    : QDialog(parent), chooseFile_(chooseFile ? std::move(chooseFile) : AskSaveFile) {
    setWindowTitle(QText(TText::ReportWindowTitle));
    setModal(false);
    Filtro = new QLineEdit(this);
    Filtro->setPlaceholderText(QText(TText::ReportWindowFilterHint));
    Filtro->setClearButtonEnabled(true);
    Texto = new QPlainTextEdit(this);
    Texto->setReadOnly(true);
    Texto->setLineWrapMode(QPlainTextEdit::NoWrap);
    Copiar = NewButton(this, TText::ReportWindowCopy);
    Guardar = NewButton(this, TText::ReportWindowSave);
    BotonCerrar = NewButton(this, TText::ReportWindowClose);

    auto* buttons = new QHBoxLayout;
    buttons->addWidget(Copiar);
    buttons->addWidget(Guardar);
    buttons->addStretch();
    buttons->addWidget(BotonCerrar);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(Filtro);
    layout->addWidget(Texto, 1);
    layout->addLayout(buttons);
    resize(640, 480);

    connect(Filtro, &QLineEdit::textChanged, this, [this] { ShowMatchingLines(); });
    connect(Copiar, &QPushButton::clicked, this,
            [this] { RunHandler([this] { CopiarExecute(); }); });
    connect(Guardar, &QPushButton::clicked, this,
            [this] { RunHandler([this] { GuardarExecute(); }); });
    // Hiding keeps the report, the filter and the last folder for the next time the window is
    // shown.
    connect(BotonCerrar, &QPushButton::clicked, this, &QDialog::hide);
}

void TReportWindow::SetReport(const std::string& text) {
    report_ = text;
    ShowMatchingLines();
}

// Matches anywhere in a line, ignoring case: of "a.jpg copied" and "b.jpg FAILED", the filter
// "fail" leaves the second. Spaces around the filter are trimmed, so one of spaces alone shows the
// whole report.
void TReportWindow::ShowMatchingLines() {
    const QString all = ToQString(report_);
    const QString wanted = Filtro->text().trimmed();
    if (wanted.isEmpty()) {
        Texto->setPlainText(all);
        return;
    }
    QStringList shown;
    for (const QString& line : all.split(u'\n'))
        if (line.contains(wanted, Qt::CaseInsensitive)) shown << line;
    Texto->setPlainText(shown.join(u'\n'));
}

void TReportWindow::CopiarExecute() {
    QGuiApplication::clipboard()->setText(ToQString(report_));
}

void TReportWindow::GuardarExecute() {
    const QString folder = lastFolder_.isEmpty() ? QDir::homePath() : lastFolder_;
    const QString path =
        chooseFile_(this, QDir(folder).filePath(QText(TText::ReportWindowFileName)));
    if (path.isEmpty()) return;
    // A text file ends with its last line's newline.
    ReplaceFileContents(path.toStdString(), report_ + "\n");
    // Set only once the write has returned: after a cancel or an exception the next dialog starts
    // in the same folder as before.
    lastFolder_ = QFileInfo(path).absolutePath();
}

} // namespace lumbrel

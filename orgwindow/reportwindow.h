// The end-of-batch report in a window that stays: the report's text, narrowed
// to the lines that hold what the filter field says, to copy or save.
#pragma once

#include <QDialog>
#include <QString>

#include <functional>
#include <string>

class QLineEdit;
class QPlainTextEdit;
class QPushButton;

namespace lumbrel {

// Asks where the report goes: the file's path, empty when cancelled.
using TReportFileChooser = std::function<QString(QWidget* parent, const QString& startFile)>;

class TReportWindow : public QDialog {
    Q_OBJECT
public:
    // chooseFile nullptr: the save dialog.
    explicit TReportWindow(QWidget* parent = nullptr, TReportFileChooser chooseFile = nullptr);

    QLineEdit* Filtro = nullptr;        // narrows the lines shown
    QPlainTextEdit* Texto = nullptr;    // the report (its lines that match)
    QPushButton* Copiar = nullptr;      // the whole report to the clipboard
    QPushButton* Guardar = nullptr;     // the whole report to a text file
    QPushButton* BotonCerrar = nullptr; // hides the window; the report stays

    void SetReport(const std::string& text);
    const std::string& Report() const { return report_; }
    // Handlers; each may raise.
    void CopiarExecute();
    void GuardarExecute();

private:
    void ShowMatchingLines();

    std::string report_;
    TReportFileChooser chooseFile_;
    QString lastFolder_;
};

} // namespace lumbrel

/*
 * Finds out which camera took a picture by running the command-line program on it and reading its
 * JSON answer. The first row of that answer gives the make and model, which CameraKey joins into
 * the key that the window looks up or adds. Each failure leaves as an EInOutError, so an empty key
 * means that the picture was read but names no camera.
 */
#include "configurator/camerafrompicture.h"

#include "organizer/cameratable.h"
#include "platform/exceptions.h"
#include "uicommon/texts.h"

#include <QFileDialog>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>

namespace lumbrel {

namespace {
// A picture is read in far less; a program that hangs is not waited for.
constexpr int kReadMilliseconds = 30000;
} // namespace

bool TFileDialogPictureChooser::ChoosePicture(const QString& title, const QString& startFolder,
                                              QString& chosen) {
    // A cancelled dialog gives a null string, which the next line turns into false.
    chosen = QFileDialog::getOpenFileName(parent_, title, startFolder, QText(TText::PictureFilter));
    return !chosen.isEmpty();
}

std::string CameraKeyOfPicture(const std::string& cliPath, const std::string& picture) {
    QProcess cli;
    // Kept apart so that error text cannot mix with the JSON.
    cli.setProcessChannelMode(QProcess::SeparateChannels);
    cli.start(QString::fromStdString(cliPath),
              {QStringLiteral("show"), QStringLiteral("--json"),
               QFileInfo(QString::fromStdString(picture)).absoluteFilePath()});
    // False also when the program could not be started; kill then has nothing to end.
    if (!cli.waitForFinished(kReadMilliseconds)) {
        cli.kill();
        cli.waitForFinished();
        throw EInOutError(Text(TText::CliDidNotRun, {cliPath}));
    }
    const QJsonDocument json = QJsonDocument::fromJson(cli.readAllStandardOutput());
    // Nothing on stdout (the CLI refused to start) is no row, never an array's first.
    const QJsonArray rows = json.array();
    const QJsonObject row = rows.isEmpty() ? QJsonObject() : rows.first().toObject();
    if (row.isEmpty())
        throw EInOutError(Text(TText::CliCouldNotRead,
                               {cliPath, cli.readAllStandardError().trimmed().toStdString()}));
    if (row.contains(QStringLiteral("error"))) {
        // Which picture, then why.
        EInOutError error(row.value(QStringLiteral("error")).toString().toStdString());
        // Only the name goes in, without its folder.
        error.SetFileName(QFileInfo(QString::fromStdString(picture)).fileName().toStdString());
        throw error;
    }
    return CameraKey(row.value(QStringLiteral("make")).toString().toStdString(),
                     row.value(QStringLiteral("model")).toString().toStdString());
}

} // namespace lumbrel

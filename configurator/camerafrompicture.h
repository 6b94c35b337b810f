// "Añadir cámara de una imagen...": a picture chosen by the user gives the
// camera key of a new row. The configurator does not carry the metadata
// engine: lumbrel-cli, which lies beside it, reads the picture.
#pragma once

#include <QString>

#include <string>

class QWidget;

namespace lumbrel {

// Chooses the picture; tests answer it without a display.
class IPictureChooser {
public:
    virtual ~IPictureChooser() = default;
    // Returns false when the user cancelled; otherwise chosen holds the file.
    virtual bool ChoosePicture(const QString& title, const QString& startFolder,
                               QString& chosen) = 0;
};

// QFileDialog for one JPEG file over parent.
class TFileDialogPictureChooser : public IPictureChooser {
public:
    explicit TFileDialogPictureChooser(QWidget* parent) : parent_(parent) {}
    bool ChoosePicture(const QString& title, const QString& startFolder, QString& chosen) override;

private:
    QWidget* parent_;
};

// The picture's camera key (make and model joined, as the organizer looks it
// up), read by the program cliPath ("lumbrel-cli show --json"); empty when
// the picture names no camera. Raises EInOutError with the reader's error
// when the picture cannot be read or the program cannot be run.
std::string CameraKeyOfPicture(const std::string& cliPath, const std::string& picture);

} // namespace lumbrel

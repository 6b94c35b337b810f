// The application object loads Qt's own Spanish texts, so dialogs and
// standard buttons inside the Spanish windows do not speak English.
#include <QCoreApplication>
#include <QDialogButtonBox>
#include <QPushButton>

#include <gtest/gtest.h>

TEST(Application, QtOwnTextsSpeakSpanish) {
    QDialogButtonBox box(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
    EXPECT_EQ(box.button(QDialogButtonBox::Cancel)->text().toStdString(), "Cancelar");
    // The folder chooser's accept button.
    EXPECT_EQ(QCoreApplication::translate("QFileDialog", "&Choose").toStdString(), "&Seleccionar");
}

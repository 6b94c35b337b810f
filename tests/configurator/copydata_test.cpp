// The configurator's "Datos de la copia": loaded from the keys, saved with
// "Guardar configuración", asked about when left unsaved, and {codigo} in
// the placeholder list.
#include "configurator/nomarxiu.h"
#include "qt_environment.h"
#include "support/test_support.h"

#include <QCheckBox>
#include <QGroupBox>
#include <QLineEdit>
#include <QListWidget>
#include <QSpinBox>

#include <gtest/gtest.h>

using namespace lumbrel;

namespace {

// Opens the configurator window on a prepared settings file, edits the copy fields, saves, and
// checks the result both through the reading functions and in a second window. The other test puts
// the job code placeholder into the file name by way of the list. U turns UTF-8 literals into
// QString, so that accented texts compare correctly.
QString U(const char* s) {
    return QString::fromUtf8(s);
}

TEST(CopyDataGroup, FieldsShowTheKeysAndSaveThem) {
    test::TConfiguratorFolder folder;
    test::WriteFileBytes(folder.Ini(), "[opcions]\nnom_a_gravar=x.jpg\nCredit=Agència\n"
                                       "CodiFeina=BODA-07\nMaxSaltGPX=120\n");
    {
        TfNomArxiu config(folder.Ini());
        EXPECT_EQ(config.DatosCopia->title(), U("Datos de la copia"));
        for (QWidget* field : std::initializer_list<QWidget*>{
                 config.Copyright, config.ReemplazarCopyright, config.Credito, config.PalabrasClave,
                 config.CodigoTrabajo, config.HuecoRuta})
            EXPECT_EQ(field->parentWidget(), static_cast<QWidget*>(config.DatosCopia));
        EXPECT_EQ(config.Copyright->text(), "");
        EXPECT_EQ(config.Credito->text(), U("Agència"));
        EXPECT_EQ(config.CodigoTrabajo->text(), "BODA-07");
        EXPECT_EQ(config.HuecoRuta->value(), 120);
        // Filling the fields from the file must not count as an edit, or closing an untouched
        // window would ask about saving.
        EXPECT_FALSE(config.HasUnsavedChanges());
        config.Copyright->setText(U("© {yyyy} {Autor}"));
        config.ReemplazarCopyright->setChecked(true);
        config.PalabrasClave->setText("boda;exterior");
        config.HuecoRuta->setValue(600);
        EXPECT_TRUE(config.HasUnsavedChanges());
        config.GuardarConfiguracion->trigger();
    }
    // Credit and the job code were not edited and must survive the save beside the changed fields.
    const TCopyData saved = ReadCopyData(folder.Ini());
    EXPECT_EQ(saved, (TCopyData{"© {yyyy} {Autor}", true, "Agència", "boda;exterior", "BODA-07"}));
    EXPECT_EQ(ReadMaxGapSeconds(folder.Ini()), 600);
    // A second window proves that the saved keys can be loaded back, not just that they were
    // written.
    TfNomArxiu again(folder.Ini());
    EXPECT_EQ(again.Copyright->text(), U("© {yyyy} {Autor}"));
    EXPECT_TRUE(again.ReemplazarCopyright->isChecked());
    again.Salir->trigger();
}

TEST(CopyDataGroup, TheJobCodePlaceholderIsOfferedAndShownInTheExample) {
    test::TConfiguratorFolder folder;
    auto w = folder.OpenWindow();
    const QList<QListWidgetItem*> found =
        w->Opciones->findItems(U("Código del trabajo {codigo}"), Qt::MatchExactly);
    ASSERT_EQ(found.size(), 1);
    // The handler appends to the text already there, so the field is emptied to leave the
    // placeholder alone in it.
    w->NombreArchivo->setText("");
    w->Opciones->setCurrentItem(found[0]);
    w->OpcionesDblClick();
    EXPECT_EQ(w->NombreArchivo->text(), "{codigo}");
    // The call passes just a template, and this folder has no saved code: BODA-07 belongs to the
    // example picture itself.
    EXPECT_EQ(ExampleFileName("{codigo}_{yyyy}.jpg"), "BODA-07_2012.JPG");
    w->close();
}

} // namespace

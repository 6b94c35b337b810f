// The organizer window's job code and "Ruta GPS...": the code beside the
// author, saved at close and used in names; the tracks placing the copies,
// the preview saying the position, the end message counting them.
#include "qt_environment.h"

#include "metadata/picture.h"
#include "platform/exceptions.h"

#include <QAction>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <ctime>
#include <filesystem>

using namespace lumbrel;
using ::testing::HasSubstr;
namespace fs = std::filesystem;

namespace {

QString U(const char* s) {
    return QString::fromUtf8(s);
}

// Around the 40D's capture, 2008-05-30 15:56:01 in the test's zone.
std::string Track(const std::string& first, const std::string& second) {
    return "<?xml version=\"1.0\"?><gpx version=\"1.1\" creator=\"t\" "
           "xmlns=\"http://www.topografix.com/GPX/1/1\"><trk><trkseg>"
           "<trkpt lat=\"41.5\" lon=\"2.25\"><time>" +
           first + "</time></trkpt><trkpt lat=\"41.6\" lon=\"2.35\"><time>" + second +
           "</time></trkpt></trkseg></trk></gpx>";
}

TEST(CopyDataWindow, TheJobCodeNamesCopiesAndIsSavedAtClose) {
    test::TOrganizerFolder folder;
    folder.WriteSettings("nom_a_gravar={codigo}_{yyyy}.jpg\nCodiFeina=BODA-07\n");
    folder.CopySamples(folder.Origen(), {"Canon_40D.jpg"});
    auto w = folder.OpenWindow();
    EXPECT_EQ(w->CodigoTrabajo->text(), "BODA-07");
    EXPECT_EQ(w->NombreDestino->text(), U("Se copiará como: BODA-07_2008.jpg"));
    w->CodigoTrabajo->setText("J-2");
    EXPECT_EQ(w->NombreDestino->text(), U("Se copiará como: J-2_2008.jpg"));
    // Without a track the panel says nothing of positions.
    EXPECT_TRUE(w->PosicionGps->isHidden());
    test::RunBatch(*w);
    EXPECT_TRUE(fs::exists(folder.Destino() + "/J-2_2008.jpg"));
    w->close();
    EXPECT_THAT(test::ReadFileBytes(folder.Ini()), HasSubstr("CodiFeina=J-2\n"));
}

TEST(CopyDataWindow, ATrackPlacesTheCopiesAndThePreviewSaysWhere) {
    test::TOrganizerFolder folder;
    folder.WriteSettings("nom_a_gravar={yyyy}{mm}{dd}_{hh}{nn}{ss}.jpg\n");
    folder.CopySamples(folder.Origen(), {"Canon_40D.jpg", "Nikon_D70.jpg"});
    const std::string gpx = folder / "day.gpx", bad = folder / "bad.gpx";
    // The picture's local time, whatever the test's zone: the track is
    // written at the offset the machine gives that moment.
    const TDateTime capture = EncodeDateTime(2008, 5, 30, 15, 55, 0, 0);
    const time_t instant = DateTimeToTimeT(capture);
    char first[32], second[32];
    const time_t later = instant + 120;
    std::strftime(first, sizeof first, "%Y-%m-%dT%H:%M:%SZ", std::gmtime(&instant));
    std::strftime(second, sizeof second, "%Y-%m-%dT%H:%M:%SZ", std::gmtime(&later));
    test::WriteFileBytes(gpx, Track(first, second));
    test::WriteFileBytes(bad, Track(first, second).substr(0, 120));

    auto w = folder.OpenWindow();
    w->Origenes->setCurrentRow(0);
    EXPECT_EQ(w->RutaGps->text(), U("Sin ruta GPS"));
    EXPECT_FALSE(w->QuitoRuta->isEnabled());
    w->LoadTracks({gpx});
    EXPECT_EQ(w->RutaGps->text(), U("day.gpx (2 puntos)"));
    EXPECT_TRUE(w->QuitoRuta->isEnabled());
    // 15:56:01 is 61 s into the two minutes.
    EXPECT_FALSE(w->PosicionGps->isHidden());
    EXPECT_EQ(w->PosicionGps->text(), U("Posición: 41.550833, 2.300833"));
    EXPECT_THAT(w->NombreDestino->text().toStdString(), HasSubstr("20080530_155601.jpg"));
    // The Nikon was taken another day.
    w->Origenes->setCurrentRow(1);
    EXPECT_EQ(w->PosicionGps->text(), U("Posición: sin punto de la ruta"));

    // A damaged file is said and the track stays as it was.
    EXPECT_THROW(w->LoadTracks({bad}), EInvalidGpsTrack);
    EXPECT_EQ(w->RutaGps->text(), U("day.gpx (2 puntos)"));

    test::Presenter().Messages.clear();
    test::RunBatch(*w);
    ASSERT_EQ(test::Presenter().Messages.size(), 1);
    EXPECT_THAT(test::Presenter().Messages[0].toStdString(),
                HasSubstr("1 geolocalizada; 1 sin punto de la ruta"));
    TPictureMetadata copy;
    copy.ReadFromFile(folder.Destino() + "/20080530_155601.jpg");
    EXPECT_TRUE(copy.HasGpsPosition());

    w->QuitoRuta->trigger();
    EXPECT_EQ(w->RutaGps->text(), U("Sin ruta GPS"));
    EXPECT_TRUE(w->PosicionGps->isHidden());
    w->close();
}

} // namespace

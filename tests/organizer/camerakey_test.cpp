// The camera key: the same from every reader of a picture, and what the
// table is looked up and registered by.
#include "metadata/picture.h"
#include "organizer/cameraauthors.h"
#include "organizer/cameratable.h"
#include "organizer/capturetime.h"
#include "organizer/copyplan.h"
#include "organizer/pictureinfo.h"
#include "support/camera_keys.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

using namespace lumbrel;

namespace {

TEST(CameraKey, IsTheMakeThenTheModelEachUpToANul) {
    for (const test::CameraKeyCase& c : test::CameraKeyCases())
        EXPECT_EQ(CameraKey(c.Make, c.Model), c.Key) << c.Name;
    EXPECT_EQ(CameraKey("", ""), "");
    EXPECT_EQ(CameraKey(std::string("\0Canon", 6), "EOS"), "EOS");
}

// Every path from a picture to the table: the preview's reading, the plan of
// the copy (its author and its clock correction), the plan of any camera
// file (what `show` prints), the capture time's own lookup, registration.
TEST(CameraKey, EveryReaderOfAPictureFindsTheSameRow) {
    test::TempDir dir;
    const std::string ini = dir / "Lumbrel.ini";
    test::WriteFileBytes(ini, "[opcions]\nnom_a_gravar={yyyy}{mm}{dd}_{mot}.jpg\n");
    const std::string sample = test::ReadFileBytes(test::DataFile("samples/Canon_40D.jpg"));
    for (const test::CameraKeyCase& c : test::CameraKeyCases()) {
        SCOPED_TRACE(c.Name);
        const std::string path = dir / (c.Name + ".jpg");
        test::WriteFileBytes(path, test::WithCamera(sample, c));

        const TPictureInfo info = ReadPictureInfo(path);
        EXPECT_EQ(CameraKey(info.Make, info.Model), c.Key);

        TCameraTable table;
        table.CreateDataSet();
        table.AppendRecord("Other camera", "Decoy Author", "Decoy");
        table.AppendRecord(c.Key, "Right Author", "Right");
        table.SetRecNo(1);
        table.SetField(TCameraField::cfAjuste, "+01:00");
        table.Post();

        const TPlanSettings settings{ini, dir / "dst"};
        const TPlannedPicture picture = PlanPicture(path, settings, table);
        EXPECT_EQ(CameraKey(picture.Info.Make, picture.Info.Model), c.Key);
        EXPECT_EQ(picture.Plan.Author, std::optional<std::string>("Right Author"));
        EXPECT_EQ(picture.Plan.Times.Shift, 3600);
        EXPECT_EQ(picture.Plan.Name, "20080530_Right.jpg");

        const TPlannedFile file = PlanAnyFile(path, settings, table, true);
        EXPECT_EQ(CameraKey(file.Info.Make, file.Info.Model), c.Key);
        EXPECT_EQ(file.Plan.Name, picture.Plan.Name);

        TPictureMetadata metadata;
        metadata.ReadFromFile(path);
        EXPECT_EQ(CaptureTimes(metadata, path, table, std::nullopt).Shift, 3600);

        TCameraTable fresh;
        fresh.CreateDataSet();
        EXPECT_EQ(RegisterCameraAuthor(fresh, CameraKey(info.Make, info.Model), "Pere Vila").Result,
                  TRegistrationResult::rrRegistered);
        ASSERT_EQ(fresh.RecordCount(), 1);
        EXPECT_EQ(fresh.Record(0).Camara, c.Key);
        EXPECT_EQ(
            RegisterCameraAuthor(fresh, CameraKey(file.Info.Make, file.Info.Model), "Ana").Result,
            TRegistrationResult::rrAlreadyRegistered);
    }
}

} // namespace

// The configurator's camera of a picture, read through lumbrel-cli's JSON,
// is the key the organizer looks the table up by.
#include "configurator/camerafrompicture.h"
#include "organizer/cameratable.h"
#include "support/camera_keys.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

using namespace lumbrel;

namespace {

TEST(CameraKeyOfPicture, IsTheKeyOfTheMakeAndModelThePictureHolds) {
#ifndef LUMBREL_CLI
    GTEST_SKIP() << "lumbrel-cli is not built";
#else
    test::TempDir dir;
    const std::string sample = test::ReadFileBytes(test::DataFile("samples/Canon_40D.jpg"));
    for (const test::CameraKeyCase& c : test::CameraKeyCases()) {
        const std::string path = dir / (c.Name + ".jpg");
        test::WriteFileBytes(path, test::WithCamera(sample, c));
        EXPECT_EQ(CameraKeyOfPicture(LUMBREL_CLI, path), c.Key) << c.Name;
    }
#endif
}

} // namespace

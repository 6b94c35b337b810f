// The enumerations of the container's typed properties. The ordinal is what
// the tags store or compare; every type keeps one byte so that a value read
// beyond the named members (EnsureEnumsInRange off) survives as it was read.
#pragma once

#include <cstdint>

namespace lumbrel {

enum TTiffOrientation : uint8_t {
    toUndefined,
    toTopLeft,
    toTopRight,
    toBottomRight,
    toBottomLeft,
    toLeftTop,
    toRightTop,
    toRightBottom,
    toLeftBottom,
};

enum TWindowsStarRating : uint8_t {
    urUndefined,
    urOneStar,
    urTwoStars,
    urThreeStars,
    urFourStars,
    urFiveStars,
};

enum TExifFileSource : uint8_t {
    fsUnknown,
    fsFilmScanner,
    fsReflectionPrintScanner,
    fsDigitalCamera,
};

enum TExifSceneType : uint8_t { esUnknown, esDirectlyPhotographed };

enum TGPSAltitudeRef : uint8_t { alTagMissing, alAboveSeaLevel, alBelowSeaLevel };

enum TGPSStatus : uint8_t { stMissingOrInvalid, stMeasurementActive, stMeasurementVoid };

enum TGPSMeasureMode : uint8_t { mmUnknown, mm2D, mm3D };

enum TGPSSpeedRef : uint8_t {
    srMissingOrInvalid,
    srKilometresPerHour,
    srMilesPerHour,
    srKnots,
};

enum TGPSDirectionRef : uint8_t { drMissingOrInvalid, drTrueNorth, drMagneticNorth };

enum TGPSDistanceRef : uint8_t { dsMissingOrInvalid, dsKilometres, dsMiles, dsKnots };

enum TExifFlashMode : uint8_t { efUnknown, efCompulsoryFire, efCompulsorySuppression, efAuto };

enum TExifStrobeLight : uint8_t { esNoDetectionFunction, esUndetected, esDetected };

} // namespace lumbrel

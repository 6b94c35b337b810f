// The capture time as the preview writes it:
// dddd, d " de " mmmm " del " yyyy " a las " hh:nn:ss
// e.g. "sábado, 3 de marzo del 2012 a las 14:05:09".
#pragma once

#include "platform/datetime.h"

#include <QLocale>
#include <QString>

namespace lumbrel {

// The user's locale for day and month names; Spanish when it is C/POSIX.
QLocale CaptureLocale();

// Day and month names (stand-alone, full) and the time separator of locale.
QString FormatCaptureTime(TDateTime capture, const QLocale& locale = CaptureLocale());

// The short form under a thumbnail: "30/05/2008 15:56:01".
QString FormatShortCaptureTime(TDateTime capture);

} // namespace lumbrel

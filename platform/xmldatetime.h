// Date-times as XML Schema dateTime text.
#pragma once

#include "platform/datetime.h"

#include <string>

namespace lumbrel {

// "YYYY-MM-DDThh:mm:ss.zzz" followed, without local bias, by "Z" (the local
// time is written as it stands, no zone conversion) or, with it, by the local
// zone's offset from UTC at that moment ("+02:00").
std::u16string DateTimeToXMLTime(TDateTime value, bool applyLocalBias);

} // namespace lumbrel

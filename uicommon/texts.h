// The catalogue's texts as the windows take them.
#pragma once

#include "organizer/catalogue.h"

#include <QString>

namespace lumbrel {

inline QString QText(TText name) {
    const std::string_view text = Text(name);
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

inline QString QText(TText name, std::initializer_list<std::string_view> args) {
    return QString::fromStdString(Text(name, args));
}

} // namespace lumbrel

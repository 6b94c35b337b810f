// lumbrel-cli show: what a batch would make of each file, changing nothing.
#pragma once

#include "cli/options.h"
#include "organizer/settings.h"

namespace lumbrel::cli {

// Writes each file's fields (or all as JSON); 1 when a file could not be read.
int Show(const TOptions& o, const TOrganizerSettings& s);

} // namespace lumbrel::cli

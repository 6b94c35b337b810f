// lumbrel-cli process: the batch of "Procesar" over a source folder.
#pragma once

#include "cli/options.h"
#include "organizer/settings.h"

namespace lumbrel::cli {

// Runs the batch, telling each copy and the end report; 1 when anything failed.
int Process(const TOptions& o, const TOrganizerSettings& s);

} // namespace lumbrel::cli

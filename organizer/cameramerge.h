// How this table's own changes meet the rows another program saved: they
// are replayed onto the rows the file holds now.
#pragma once

#include "organizer/cameratable.h"

#include <vector>

namespace lumbrel::cameramerge {

// Gives each row the Ajuste of the first row of loaded, not yet taken,
// that is equal to it in the other fields.
void RestoreCorrections(std::vector<TCameraRow>& rows, const std::vector<TCameraRow>& loaded);

// The changes replayed onto the rows a file holds: an added row not already
// there is appended, an edited row replaced where found or else appended, a
// deleted row removed where found.
std::vector<TCameraRow> ApplyChanges(std::vector<TCameraRow> rows,
                                     const std::vector<TRowChange>& changes);

} // namespace lumbrel::cameramerge

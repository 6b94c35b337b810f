/*
 * Rows have no identity of their own, so both functions pair them by value and use a flag vector
 * parallel to the rows to tell duplicates apart. RestoreCorrections fills in one field in place
 * and has to run before the file's rows are compared with the loaded ones; ApplyChanges works
 * through the log in order on its own copy.
 */
#include "organizer/cameramerge.h"

namespace lumbrel::cameramerge {

void RestoreCorrections(std::vector<TCameraRow>& rows, const std::vector<TCameraRow>& loaded) {
    std::vector<bool> taken(loaded.size(), false);
    for (TCameraRow& row : rows) {
        for (size_t i = 0; i < loaded.size(); ++i) {
            const TCameraRow& l = loaded[i];
            // Each loaded row is used once, so two equal rows with +01:00 and +02:00 get those
            // back in that order. A row without a partner keeps its Ajuste.
            if (taken[i] || l.Camara != row.Camara || l.Nom != row.Nom || l.Mot != row.Mot)
                continue;
            taken[i] = true;
            row.Ajuste = l.Ajuste;
            break;
        }
    }
}

std::vector<TCameraRow> ApplyChanges(std::vector<TCameraRow> rows,
                                     const std::vector<TRowChange>& changes) {
    // Rows an addition already accounts for, so that two equal rows added
    // here stay two while a row the other program added too is not doubled.
    std::vector<bool> claimed(rows.size(), false);
    const auto find = [&](const TCameraRow& row, bool unclaimedOnly) -> size_t {
        for (size_t i = 0; i < rows.size(); ++i)
            if (rows[i] == row && !(unclaimedOnly && claimed[i])) return i;
        return rows.size();
    };
    const auto append = [&](const TCameraRow& row) {
        // With one A in the file, adding A twice claims that A first and then appends another.
        const size_t at = find(row, true);
        if (at < rows.size()) {
            claimed[at] = true;
            return;
        }
        rows.push_back(row);
        claimed.push_back(true);
    };
    for (const TRowChange& c : changes) {
        switch (c.Kind) {
        case TRowChange::ckAdd:
            append(c.New);
            break;
        case TRowChange::ckEdit:
            // Claimed rows count here too: the edit may concern a row added earlier in the log.
            if (const size_t at = find(c.Old, false); at < rows.size()) {
                rows[at] = c.New;
                claimed[at] = true;
            } else {
                append(c.New);
            }
            break;
        case TRowChange::ckDelete:
            if (const size_t at = find(c.Old, false); at < rows.size()) {
                rows.erase(rows.begin() + static_cast<std::ptrdiff_t>(at));
                // Erased together with the row, or the later flags would describe the wrong rows.
                claimed.erase(claimed.begin() + static_cast<std::ptrdiff_t>(at));
            }
            break;
        }
    }
    return rows;
}

} // namespace lumbrel::cameramerge

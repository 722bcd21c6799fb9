/*
 * Continues a run's numbering over its unnumbered rows by collecting the titles and highest ID
 * already present, then appending only rows with a new title.
 */
#include "store/ProvisionalRows.h"

#include "store/TitleSet.h"

namespace store {

void appendProvisionalRows(std::vector<StoredRow>& numbered, std::vector<StoredRow> unnumbered) {
    if (unnumbered.empty()) return;
    TitleSet titles;
    std::int64_t nextId = 1;
    for (const StoredRow& row : numbered) {
        titles.insert(row.title);
        // The next ID follows the highest one: after IDs 1 to 5 the first provisional row gets 6,
        // and with no numbered rows it gets 1.
        nextId = std::max(nextId, row.id + 1);
    }
    for (StoredRow& row : unnumbered) {
        if (!titles.insert(row.title)) continue;
        row.id = nextId++;
        row.provisional = true;
        numbered.push_back(std::move(row));
    }
}

}  // namespace store

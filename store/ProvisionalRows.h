#pragma once
// ProvisionalRows: IDs for the rows of a run that the store has not numbered
// yet. Numbering stops at the first page a run is missing (a failed or
// unrecognised page, or one not reached), so that IDs come out as an
// uninterrupted run gives them once that page is in. Until then the rows
// after it are shown with the IDs they would have if the missing pages held
// no new titles.

#include "store/RunStore.h"

#include <vector>

namespace store {

// Appends `unnumbered` (in keyword, page and rank order) to `numbered` (the
// run's numbered rows in ID order): each row whose title no earlier row has
// gets the next ID and is marked provisional; the others are left out as
// duplicates.
void appendProvisionalRows(std::vector<StoredRow>& numbered, std::vector<StoredRow> unnumbered);

}  // namespace store

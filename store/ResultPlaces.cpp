/*
 * Stores each result as a small entry pointing into one shared text buffer, and turns the entries
 * back into places, in the order added, when visited.
 */
#include "store/ResultPlaces.h"

namespace store {

void ResultPlaces::clear() {
    m_entries.clear();
    m_urls.clear();
}

void ResultPlaces::add(int keywordNumber, int page, int rank, std::string_view url) {
    // The start offset is the buffer's size before the append, so the entry must be made first:
    // adding "ab" and then "cde" gives (0, 2) and (2, 3).
    m_entries.push_back(
        {keywordNumber, page, rank, static_cast<std::uint32_t>(m_urls.size()), static_cast<std::uint32_t>(url.size())});
    m_urls.append(url);
}

void ResultPlaces::visit(const std::function<void(const ResultPlace&)>& visitor) const {
    ResultPlace place;
    for (const Entry& e : m_entries) {
        place.keywordNumber = e.keywordNumber;
        place.page = e.page;
        place.rank = e.rank;
        // Offsets are resolved only now, since appending may have moved the buffer.
        place.url = std::string_view(m_urls).substr(e.urlStart, e.urlSize);
        visitor(place);
    }
}

}  // namespace store

#pragma once
// ResultPlaces: a run's result places read from a store, kept compactly (one
// text buffer for every address) so that a read of many thousand results
// makes no allocation per result, then handed out as ResultPlace.

#include "store/RunStore.h"

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace store {

class ResultPlaces {
public:
    void clear();
    void add(int keywordNumber, int page, int rank, std::string_view url);
    void visit(const std::function<void(const ResultPlace&)>& visitor) const;

private:
    struct Entry {
        int keywordNumber, page, rank;
        std::uint32_t urlStart, urlSize;
    };
    std::vector<Entry> m_entries;
    std::string m_urls;
};

}  // namespace store

#pragma once
// TitleSet: a set of texts that only grows, built for numbering a run's rows
// (one insert per row, hundreds of thousands of titles). The texts are kept
// end to end in blocks that never move; an open-addressing table of 8-byte
// slots (a hash and where the text is) finds them. Small slots and a full
// table keep the memory an insert touches, and so the cost of the first
// touch of fresh pages, low.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace store {

// Titles (UTF-8) are the same when the window's table shows them the same:
// an ASCII comma counts as a full-width one.
class TitleSet {
public:
    // Adds `title`; true when it was not in the set.
    bool insert(std::string_view title);
    bool contains(std::string_view title) const;
    std::size_t size() const { return m_count; }

private:
    // The title as it is compared: `title` itself, or its copy in `spare`
    // with each ASCII comma made full-width.
    static std::string_view sameAs(std::string_view title, std::string& spare);

    struct Slot {
        std::uint32_t hash = 0;
        std::uint32_t ref = 0;  // 0: free; else see textAt()
    };

    // The slot that holds `text` or the free slot where it belongs.
    std::size_t find(std::string_view text, std::uint32_t hash) const;
    void grow();
    // Keeps a copy of `text`; the reference to it.
    std::uint32_t keep(std::string_view text);
    std::string_view textAt(std::uint32_t ref) const;

    // Texts as a 4-byte length and the bytes, in blocks of a fixed size;
    // a text that fits no block is kept on its own.
    std::vector<std::unique_ptr<char[]>> m_blocks;
    std::size_t m_used = 0;  // bytes used in the last block
    std::vector<std::string> m_large;
    std::vector<Slot> m_slots;
    std::size_t m_count = 0;
};

}  // namespace store

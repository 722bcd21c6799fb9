/*
 * Stores each distinct text once and answers membership through a hash table with linear probing.
 * A title is first normalised by sameAs(), then hashed, and find() walks the slots to a match or a
 * free one. insert() fills that free slot with the reference keep() returns, which textAt() later
 * turns back into the bytes.
 */
#include "store/TitleSet.h"

#include <cstring>
#include <functional>

namespace store {
namespace {

constexpr std::size_t kBlockBits = 18;
constexpr std::size_t kBlockSize = std::size_t(1) << kBlockBits;  // 256 KiB
// A reference is 1 + the text's place: block * kBlockSize + offset for a
// text in a block, or kLarge + index for a text kept on its own.
constexpr std::uint32_t kLarge = 0x80000000u;

std::uint32_t hashOf(std::string_view text) {
    const std::uint64_t hash = std::hash<std::string_view>()(text);
    return static_cast<std::uint32_t>(hash ^ (hash >> 32));
}

}  // namespace

// Undoes the encoding of keep(). Offset 100 in block 3 is place 3 * 262144 + 100 = 786532, kept as
// reference 786533.
std::string_view TitleSet::textAt(std::uint32_t ref) const {
    const std::uint32_t place = ref - 1;
    if (place >= kLarge) return m_large[place - kLarge];
    const char* at = m_blocks[place >> kBlockBits].get() + (place & (kBlockSize - 1));
    std::uint32_t length;
    std::memcpy(&length, at, sizeof length);
    return {at + sizeof length, length};
}

// Needs a power-of-two table with at least one free slot, or the probe would not end. Equal hashes
// still compare the texts, as different texts can share one.
std::size_t TitleSet::find(std::string_view text, std::uint32_t hash) const {
    const std::size_t mask = m_slots.size() - 1;
    for (std::size_t i = hash & mask;; i = (i + 1) & mask) {
        const Slot& slot = m_slots[i];
        if (slot.ref == 0 || (slot.hash == hash && textAt(slot.ref) == text)) return i;
    }
}

// The result may point into `spare`, which must outlive it.
std::string_view TitleSet::sameAs(std::string_view text, std::string& spare) {
    if (text.find(',') == std::string_view::npos) return text;
    spare.clear();
    for (char c : text) {
        if (c == ',')
            spare += "\xEF\xBC\x8C";  // U+FF0C FULLWIDTH COMMA
        else
            spare += c;
    }
    return spare;
}

bool TitleSet::contains(std::string_view title) const {
    std::string spare;
    const std::string_view text = sameAs(title, spare);
    return !m_slots.empty() && m_slots[find(text, hashOf(text))].ref != 0;
}

bool TitleSet::insert(std::string_view title) {
    std::string spare;
    const std::string_view text = sameAs(title, spare);
    // At most four fifths full: probes stay short, the table small.
    if (5 * (m_count + 1) > 4 * m_slots.size()) grow();
    const std::uint32_t hash = hashOf(text);
    Slot& slot = m_slots[find(text, hash)];
    if (slot.ref != 0) return false;
    // keep() leaves m_slots alone, so `slot` still refers to the same element.
    slot = {hash, keep(text)};
    ++m_count;
    return true;
}

std::uint32_t TitleSet::keep(std::string_view text) {
    const std::size_t need = sizeof(std::uint32_t) + text.size();
    // 0x80000000 >> 18 allows 8192 blocks, keeping block places below kLarge; later texts go to
    // m_large.
    if (need > kBlockSize || m_blocks.size() >= (kLarge >> kBlockBits)) {
        m_large.emplace_back(text);
        return kLarge + static_cast<std::uint32_t>(m_large.size() - 1) + 1;
    }
    if (m_blocks.empty() || m_used + need > kBlockSize) {
        m_blocks.push_back(std::make_unique_for_overwrite<char[]>(kBlockSize));
        m_used = 0;
    }
    char* at = m_blocks.back().get() + m_used;
    const auto length = static_cast<std::uint32_t>(text.size());
    // Lengths follow texts of any size, so they may be unaligned; memcpy copes with that.
    std::memcpy(at, &length, sizeof length);
    if (!text.empty()) std::memcpy(at + sizeof length, text.data(), text.size());
    const std::size_t place = ((m_blocks.size() - 1) << kBlockBits) + m_used;
    m_used += need;
    return static_cast<std::uint32_t>(place) + 1;
}

// Doubling keeps the size a power of two. Stored hashes place the old slots again without reading
// any text, and no comparison is needed because they are all distinct.
void TitleSet::grow() {
    std::vector<Slot> old = std::move(m_slots);
    m_slots.assign(old.empty() ? 1024 : old.size() * 2, Slot());
    const std::size_t mask = m_slots.size() - 1;
    for (const Slot& slot : old) {
        if (slot.ref == 0) continue;
        std::size_t i = slot.hash & mask;
        while (m_slots[i].ref != 0) i = (i + 1) & mask;
        m_slots[i] = slot;
    }
}

}  // namespace store

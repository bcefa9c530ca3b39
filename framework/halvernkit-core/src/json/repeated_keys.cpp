/*
 * Folds members that share a key into the first member with that key and keeps first-seen order.
 * Small objects use a pairwise scan; large ones use an open-addressing table of indices. Both
 * paths compact the vector in place through a write cursor `kept`. A repeated member's value is
 * moved onto the earlier member, the first repeated key is recorded, and every repeat can be
 * listed. The dropped tail is then erased. The entry point picks a path by member count alone.
 */
#include "json/repeated_keys.hpp"

#include <cstdint>
#include <functional>
#include <string_view>

namespace halvern::json {

namespace {

// Up to this many members a pairwise comparison beats building a hash table.
constexpr std::size_t kLinearLimit = 12;

std::optional<std::string> merge_linear(std::vector<Member>& members, std::vector<std::string>* all) {
    std::optional<std::string> first;
    std::size_t kept = 0;
    for (std::size_t i = 0; i < members.size(); ++i) {
        // Only indices below `kept` hold retained members, so the scan finds the earliest holder
        // of this key. Keys a, b, a: at i=2, j=0 matches, members[0] takes the later value, kept
        // stays 2, and erase leaves a, b.
        std::size_t j = 0;
        while (j < kept && members[j].key != members[i].key) ++j;
        if (j < kept) {
            if (!first) first = members[i].key;
            if (all != nullptr) all->push_back(members[i].key);
            members[j].value = std::move(members[i].value);
            continue;
        }
        // Compacts in place, and skips the self-move while nothing has been dropped yet.
        if (kept != i) members[kept] = std::move(members[i]);
        ++kept;
    }
    members.erase(members.begin() + static_cast<std::ptrdiff_t>(kept), members.end());
    return first;
}

// Open addressing over the indices of the members kept so far, so that an object of a hundred
// thousand members is checked in linear time rather than quadratic.
std::optional<std::string> merge_hashed(std::vector<Member>& members, std::vector<std::string>* all) {
    // Capacity is a power of two at least twice the member count, so the table is at most half
    // full and every probe reaches an empty slot. For 13 members: 26, so capacity 32 and mask 31.
    std::size_t capacity = 16;
    while (capacity < members.size() * 2) capacity *= 2;
    constexpr std::uint32_t kEmpty = UINT32_MAX;
    std::vector<std::uint32_t> slots(capacity, kEmpty);
    const std::size_t mask = capacity - 1;
    std::hash<std::string_view> hash;

    std::optional<std::string> first;
    std::size_t kept = 0;
    for (std::size_t i = 0; i < members.size(); ++i) {
        std::size_t slot = hash(members[i].key) & mask;
        // Linear probing: step to the next slot, wrapping through the mask, until the slot is
        // empty or holds a kept member with the same key.
        while (slots[slot] != kEmpty && members[slots[slot]].key != members[i].key) {
            slot = (slot + 1) & mask;
        }
        if (slots[slot] != kEmpty) {
            if (!first) first = members[i].key;
            if (all != nullptr) all->push_back(members[i].key);
            members[slots[slot]].value = std::move(members[i].value);
            continue;
        }
        if (kept != i) members[kept] = std::move(members[i]);
        // A slot stores an index into the compacted prefix. Later writes only go to members[kept],
        // so a recorded index stays valid.
        slots[slot] = static_cast<std::uint32_t>(kept);
        ++kept;
    }
    members.erase(members.begin() + static_cast<std::ptrdiff_t>(kept), members.end());
    return first;
}

}  // namespace

std::optional<std::string> merge_repeated_keys(std::vector<Member>& members, std::vector<std::string>* all) {
    // With 12 members the pairwise path runs; with 13 the hashed one does.
    if (members.size() <= kLinearLimit) return merge_linear(members, all);
    return merge_hashed(members, all);
}

}  // namespace halvern::json

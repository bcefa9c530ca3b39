#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace halvern::inertia {

/// A small map from text keys that keeps insertion order: setting a present key replaces its
/// value in place, a new key goes last. Page metadata maps hold a handful of entries, so lookups
/// scan in order.
template <class V>
class Ordered {
public:
    using Entry = std::pair<std::string, V>;

    [[nodiscard]] bool empty() const noexcept { return entries_.empty(); }
    [[nodiscard]] std::size_t size() const noexcept { return entries_.size(); }
    [[nodiscard]] auto begin() const noexcept { return entries_.begin(); }
    [[nodiscard]] auto end() const noexcept { return entries_.end(); }

    [[nodiscard]] const V* find(std::string_view key) const noexcept {
        for (const Entry& entry : entries_) {
            if (entry.first == key) return &entry.second;
        }
        return nullptr;
    }
    [[nodiscard]] V* find(std::string_view key) noexcept {
        for (Entry& entry : entries_) {
            if (entry.first == key) return &entry.second;
        }
        return nullptr;
    }
    /// Sets `key` to `value`: in place when present, else last.
    V& set(std::string key, V value) {
        if (V* found = find(key)) {
            *found = std::move(value);
            return *found;
        }
        return entries_.emplace_back(std::move(key), std::move(value)).second;
    }
    /// The value of `key`, appended default-made when absent.
    V& operator[](std::string_view key) {
        if (V* found = find(key)) return *found;
        return entries_.emplace_back(std::string(key), V{}).second;
    }

    friend bool operator==(const Ordered&, const Ordered&) = default;

private:
    std::vector<Entry> entries_;
};

}  // namespace halvern::inertia

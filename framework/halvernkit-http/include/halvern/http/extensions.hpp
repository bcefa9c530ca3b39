#pragma once

#include <algorithm>
#include <any>
#include <optional>
#include <typeindex>
#include <typeinfo>
#include <utility>
#include <vector>

namespace halvern::http::extensions {

/// Values attached to a request or response by the layers it passes, at most one per type. A
/// value type: copying a request copies its extensions, so each value must be copyable (hold a
/// `std::shared_ptr` for shared or heavy state). Not synchronised.
class Extensions {
public:
    /// Stores `value` under its type, replacing an earlier one; returns the stored value.
    template <class T>
    T& insert(T value) {
        if (T* existing = get_mut<T>()) {
            *existing = std::move(value);
            return *existing;
        }
        entries_.emplace_back(std::type_index(typeid(T)), std::any(std::move(value)));
        return *std::any_cast<T>(&entries_.back().second);
    }

    /// The value of type `T`, or nullptr. The pointer lives until the extensions change.
    template <class T>
    [[nodiscard]] const T* get() const noexcept {
        auto found = find(typeid(T));
        return found == entries_.end() ? nullptr : std::any_cast<T>(&found->second);
    }
    template <class T>
    [[nodiscard]] T* get_mut() noexcept {
        auto found = find(typeid(T));
        return found == entries_.end() ? nullptr : std::any_cast<T>(&found->second);
    }

    /// Takes the value of type `T` out, or none.
    template <class T>
    std::optional<T> remove() {
        auto found = find(typeid(T));
        if (found == entries_.end()) return std::nullopt;
        std::optional<T> value(std::move(*std::any_cast<T>(&found->second)));
        entries_.erase(found);
        return value;
    }

    [[nodiscard]] bool empty() const noexcept { return entries_.empty(); }
    [[nodiscard]] std::size_t size() const noexcept { return entries_.size(); }

private:
    using Entries = std::vector<std::pair<std::type_index, std::any>>;

    // A request carries a handful of extensions: a short vector searched in order beats a map.
    Entries::const_iterator find(const std::type_info& type) const noexcept {
        return std::find_if(entries_.begin(), entries_.end(),
                            [&](const auto& entry) { return entry.first == type; });
    }
    Entries::iterator find(const std::type_info& type) noexcept {
        return std::find_if(entries_.begin(), entries_.end(),
                            [&](const auto& entry) { return entry.first == type; });
    }

    Entries entries_;
};

}  // namespace halvern::http::extensions

#pragma once

#include <algorithm>
#include <cstdint>
#include <memory>
#include <optional>
#include <typeindex>
#include <typeinfo>
#include <utility>
#include <vector>

namespace halvern::http::extensions {

/// Values attached to a request or response by the layers it passes, at most one per type. A
/// value type: copying a request copies its extensions, so each value must be copyable (hold a
/// `std::shared_ptr` for shared or heavy state). A copy shares each value with the original until
/// one side changes it, so copying costs a reference count per value. Not synchronised.
class Extensions {
public:
    /// Stores `value` under its type, replacing an earlier one; returns the stored value.
    template <class T>
    T& insert(T value) {
        auto held = std::make_shared<T>(std::move(value));
        T& stored = *held;
        auto found = find(typeid(T), bit_of<T>());
        if (found != entries_.end()) {
            found->value = std::move(held);
        } else {
            // A request gathers several on its way in: room for them at once saves regrowing.
            if (entries_.capacity() == 0) entries_.reserve(kFirstCapacity);
            entries_.push_back(Entry{std::type_index(typeid(T)), bit_of<T>(), std::move(held), &copy_of<T>});
            bits_ |= bit_of<T>();
        }
        return stored;
    }

    /// The value of type `T`, or nullptr. The pointer lives until the extensions change.
    template <class T>
    [[nodiscard]] const T* get() const noexcept {
        auto found = find(typeid(T), bit_of<T>());
        return found == entries_.end() ? nullptr : static_cast<const T*>(found->value.get());
    }
    template <class T>
    [[nodiscard]] T* get_mut() {
        auto found = find(typeid(T), bit_of<T>());
        if (found == entries_.end()) return nullptr;
        unshare(*found);
        return static_cast<T*>(found->value.get());
    }

    /// Takes the value of type `T` out, or none.
    template <class T>
    std::optional<T> remove() {
        auto found = find(typeid(T), bit_of<T>());
        if (found == entries_.end()) return std::nullopt;
        auto* held = static_cast<T*>(found->value.get());
        // A value another copy still shares is copied out; one held alone is moved.
        std::optional<T> value = found->value.use_count() == 1 ? std::optional<T>(std::move(*held))
                                                               : std::optional<T>(std::as_const(*held));
        entries_.erase(found);
        bits_ = 0;
        for (const Entry& entry : entries_) bits_ |= entry.bit;
        return value;
    }

    [[nodiscard]] bool empty() const noexcept { return entries_.empty(); }
    [[nodiscard]] std::size_t size() const noexcept { return entries_.size(); }

private:
    struct Entry {
        std::type_index type;
        std::uint64_t bit;
        // Never null. Changed in place only while no other copy shares it.
        std::shared_ptr<void> value;
        std::shared_ptr<void> (*copy)(const void*);
    };
    using Entries = std::vector<Entry>;
    static constexpr std::size_t kFirstCapacity = 8;

    // One of 64 bits picked by the type's hash: types that compare equal have equal hashes, so a
    // bit not set means the type isn't there, and entries of other bits are passed over without
    // comparing type names (which costs a string comparison for every other type).
    template <class T>
    static std::uint64_t bit_of() noexcept {
        static const std::uint64_t bit = std::uint64_t{1} << (typeid(T).hash_code() % 64);
        return bit;
    }

    template <class T>
    static std::shared_ptr<void> copy_of(const void* value) {
        return std::make_shared<T>(*static_cast<const T*>(value));
    }

    static void unshare(Entry& entry) {
        if (entry.value.use_count() != 1) entry.value = entry.copy(entry.value.get());
    }

    // A request carries a handful of extensions: a short vector searched in order beats a map.
    Entries::const_iterator find(const std::type_info& type, std::uint64_t bit) const noexcept {
        if ((bits_ & bit) == 0) return entries_.end();
        return std::find_if(entries_.begin(), entries_.end(),
                            [&](const Entry& entry) { return entry.bit == bit && entry.type == type; });
    }
    Entries::iterator find(const std::type_info& type, std::uint64_t bit) noexcept {
        if ((bits_ & bit) == 0) return entries_.end();
        return std::find_if(entries_.begin(), entries_.end(),
                            [&](const Entry& entry) { return entry.bit == bit && entry.type == type; });
    }

    Entries entries_;
    // The bits of the entries' types.
    std::uint64_t bits_ = 0;
};

}  // namespace halvern::http::extensions

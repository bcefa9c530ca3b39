/*
 * Keeps default connection names per key in a context value, sharing one empty list so current()
 * never gives null.
 */
#include <halvern/db/defaults.hpp>

namespace halvern::db::defaults {

const Defaults& empty() noexcept {
    static const Defaults kEmpty = std::make_shared<const List>();
    return kEmpty;
}

Defaults current() noexcept {
    if (auto installed = kDefaults.get_shared()) return installed;
    return empty();
}

std::optional<std::string> default_connection(std::uintptr_t key) {
    const List* list = kDefaults.try_get();
    if (list == nullptr) return std::nullopt;
    for (const Entry& entry : *list) {
        if (entry.key == key) return entry.connection;
    }
    return std::nullopt;
}

// The given list is left unchanged and key moves to the end: [(1,a),(2,b)] with key 1 and c gives
// [(2,b),(1,c)].
Defaults with_entry(const Defaults& defaults, std::uintptr_t key, std::string connection) {
    auto list = std::make_shared<List>();
    list->reserve(defaults->size() + 1);
    for (const Entry& entry : *defaults) {
        if (entry.key != key) list->push_back(entry);
    }
    list->push_back(Entry{key, std::move(connection)});
    return list;
}

}  // namespace halvern::db::defaults

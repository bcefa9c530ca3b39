#pragma once

#include <halvern/foundation/duplicate_names.hpp>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace halvern::queue {

/// The boot problem of registry entries that share a name (the foundation's duplicate-name
/// message for `kind` and `attribute`), or none. An entry has `name` and `type_name()`.
template <class Registration>
[[nodiscard]] std::optional<std::string> check_unique_names(std::string_view kind, std::string_view attribute,
                                                            const std::vector<Registration>& entries) {
    std::vector<foundation::NamedItem> items;
    items.reserve(entries.size());
    for (const Registration& entry : entries) items.push_back({entry.name, entry.type_name()});
    return foundation::duplicate_names_message(kind, attribute, items);
}

}  // namespace halvern::queue

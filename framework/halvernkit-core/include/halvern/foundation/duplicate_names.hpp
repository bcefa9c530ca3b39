#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace halvern::foundation {

/// One item of a start-up registry, as the duplicate-name check sees it.
struct NamedItem {
    std::string_view name;       ///< the name it was registered under
    std::string_view type_name;  ///< its type's full name
};

/// The boot problem of a registry whose items share a name, or none when every name is unique:
/// "the {noun} `A` and `B` are all named `{name}`: give each its own `{attribute}`", for the name
/// that sorts first (byte order) among the shared ones, its types in registry order. Never fails.
[[nodiscard]] std::optional<std::string> duplicate_names_message(std::string_view noun, std::string_view attribute,
                                                                 const std::vector<NamedItem>& items);

}  // namespace halvern::foundation

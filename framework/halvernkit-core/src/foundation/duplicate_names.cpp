/*
 * Builds a message for the first name that two or more items share, or returns nothing when all
 * names differ.
 */
#include <halvern/foundation/duplicate_names.hpp>

#include <fmt/format.h>

#include <map>

namespace halvern::foundation {

std::optional<std::string> duplicate_names_message(std::string_view noun, std::string_view attribute,
                                                   const std::vector<NamedItem>& items) {
    // The map is ordered by name, so the smallest duplicated name is the one reported. Each name's
    // types keep their input order.
    std::map<std::string_view, std::vector<std::string_view>> by_name;
    for (const NamedItem& item : items) by_name[item.name].push_back(item.type_name);
    for (const auto& [name, types] : by_name) {
        if (types.size() < 2) continue;
        std::string listed;
        for (std::string_view type : types) {
            if (!listed.empty()) listed += " and ";
            listed += fmt::format("`{}`", type);
        }
        // For example, the noun "handlers", the types A and B both named "x" and the attribute
        // "name" give "the handlers `A` and `B` are all named `x`: give each its own `name`".
        return fmt::format("the {} {} are all named `{}`: give each its own `{}`", noun, listed, name, attribute);
    }
    return std::nullopt;
}

}  // namespace halvern::foundation

/*
 * Checks whether dotted qualifiers name `table`: {main, users} matches `main.users` but not
 * `users`. An empty list matches any table.
 */
#include <halvern/model/write/first_or_create.hpp>

namespace halvern::model::write::detail {

bool names_table(const std::vector<std::string>& qualifiers, std::string_view table) noexcept {
    if (qualifiers.empty()) return true;
    std::string joined;
    for (const std::string& part : qualifiers) {
        if (!joined.empty()) joined += '.';
        joined += part;
    }
    return joined == table;
}

}  // namespace halvern::model::write::detail

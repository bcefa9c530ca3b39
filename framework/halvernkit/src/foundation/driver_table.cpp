/*
 * Keeps a list of driver names in registration order without duplicates, seeded from a built-in
 * list. Membership is checked by a linear scan.
 */
#include <halvern/foundation/driver_table.hpp>

#include <algorithm>

namespace halvern::foundation {

DriverTable::DriverTable(std::initializer_list<std::string_view> builtins) {
    for (std::string_view name : builtins) register_driver(std::string(name));
}

void DriverTable::register_driver(std::string name) {
    // A repeated name is ignored, so the first registration keeps its position.
    if (!contains(name)) names_.push_back(std::move(name));
}

bool DriverTable::contains(std::string_view name) const noexcept {
    return std::find(names_.begin(), names_.end(), name) != names_.end();
}

}  // namespace halvern::foundation

/*
 * Panics at the given location when a has-many relation is read before it was loaded, naming the
 * `.with` call to add.
 */
#include <halvern/model/loaded/has_many.hpp>

#include <halvern/panic.hpp>

#include <fmt/format.h>

namespace halvern::model::loaded::detail {

void many_not_loaded(std::string_view label, std::source_location location) {
    halvern::panic(fmt::format("{} isn't loaded; add `.with({})` to the query", label, label), location);
}

}  // namespace halvern::model::loaded::detail

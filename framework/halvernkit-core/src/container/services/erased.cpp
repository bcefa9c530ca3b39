/*
 * Panics when a type-erased service value does not hold the type it was requested as. The message
 * names both the wanted type and the type actually held.
 */
#include <halvern/container/services/erased.hpp>

#include <halvern/panic.hpp>

#include <fmt/format.h>

namespace halvern::container::services {

namespace detail {
void downcast_failed(std::string_view wanted, const Erased& value) {
    halvern::panic(fmt::format(
        "a slot holds a shared pointer of the type it is registered under, but the slot for `{}` "
        "holds a `{}`",
        wanted, value.type.name()));
}
}  // namespace detail

}  // namespace halvern::container::services

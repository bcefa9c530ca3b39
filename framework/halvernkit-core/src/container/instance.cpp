/*
 * Fetches a service synchronously from the current context. It returns only values that are
 * already present: instances, or singletons whose build has finished. Otherwise it panics and
 * names both the requester and the missing type, because it cannot wait for a factory to run.
 */
#include <halvern/container/instance.hpp>

#include <halvern/container/services.hpp>
#include <halvern/context/context.hpp>
#include <halvern/panic.hpp>

#include <fmt/format.h>

namespace halvern::container::detail {

services::Erased instance_erased(std::string_view requester, services::ServiceKey key,
                                 std::source_location location) {
    std::optional<services::Erased> value;
    {
        context::Context context = context::Context::expect_current(requester, location);
        // `get_erased` returns nothing for factory slots and for singletons that are still unbuilt
        // or building, and this leads to the panic below.
        value = context.services().get_erased(key.type);
    }
    if (!value) {
        halvern::panic(fmt::format("`{}` needs `{}` registered with `app.instance(..)`, since it can't wait "
                                   "for a factory",
                                   requester, key.name),
                       location);
    }
    return std::move(*value);
}

}  // namespace halvern::container::detail

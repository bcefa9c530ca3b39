#pragma once

#include <halvern/container/services/erased.hpp>
#include <halvern/container/services/service_id.hpp>

#include <memory>
#include <source_location>
#include <string_view>

namespace halvern::container {

namespace detail {
services::Erased instance_erased(std::string_view requester, services::ServiceKey key,
                                 std::source_location location);
}

/// The service `T` for code that can't wait: an instance, or a singleton already built. Anything
/// else (no slot, a singleton not built yet, a factory) panics at the caller, as does a call
/// outside the application. Never builds.
template <class T>
std::shared_ptr<T> instance(std::string_view requester,
                            std::source_location location = std::source_location::current()) {
    return services::downcast<T>(detail::instance_erased(requester, services::service_key<T>(), location));
}

}  // namespace halvern::container

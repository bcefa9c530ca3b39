#pragma once

#include <halvern/container/services/builder.hpp>
#include <halvern/container/services/erased.hpp>
#include <halvern/container/services/service_id.hpp>
#include <halvern/error/error.hpp>
#include <halvern/task/task.hpp>

#include <memory>
#include <source_location>

namespace halvern {

namespace detail {
task::Task<Result<container::services::Erased>> resolve_current(container::services::ServiceKey key,
                                                                std::source_location location);
}

/// Resolves `T` from the current task's application, building it when needed. The context is read
/// when the operation is first awaited, not when it is made; outside the application that await
/// panics. A missing service's error points at this call.
template <class T>
task::Task<Result<std::shared_ptr<T>>> resolve(std::source_location location = std::source_location::current()) {
    return container::services::detail::typed<T>(
        detail::resolve_current(container::services::service_key<T>(), location));
}

}  // namespace halvern

#pragma once

#include <halvern/container/services/builder.hpp>
#include <halvern/container/services/erased.hpp>
#include <halvern/container/services/service_id.hpp>
#include <halvern/error/error.hpp>
#include <halvern/task/task.hpp>

#include <memory>

namespace halvern::context {
class Context;
}

namespace halvern::container {

namespace detail {
task::Task<Result<services::Erased>> resolve_in_erased(const context::Context& context, services::ServiceKey key);
}

/// Resolves `T` from the container of `context`, inside the context's build while that build runs
/// (so a factory's own resolutions find cycles), at top level otherwise. `context` is read at the
/// call; the operation does not refer to it afterwards.
template <class T>
task::Task<Result<std::shared_ptr<T>>> resolve_in(const context::Context& context) {
    return services::detail::typed<T>(detail::resolve_in_erased(context, services::service_key<T>()));
}

}  // namespace halvern::container

#pragma once

#include <halvern/container/services/builder.hpp>
#include <halvern/container/services/erased.hpp>
#include <halvern/container/services/service_id.hpp>
#include <halvern/error/error.hpp>
#include <halvern/task/task.hpp>

#include <memory>
#include <string_view>

namespace halvern::container {

namespace detail {
task::Task<Result<services::Erased>> inject_erased(std::string_view requester, services::ServiceKey key);
}

/// Resolves one injected parameter of `requester` (a command's name). The current context is taken
/// at the call: outside the application this panics at once. A failure carries
/// "injecting `{requester}` failed".
template <class T>
task::Task<Result<std::shared_ptr<T>>> inject(std::string_view requester) {
    return services::detail::typed<T>(detail::inject_erased(requester, services::service_key<T>()));
}

}  // namespace halvern::container

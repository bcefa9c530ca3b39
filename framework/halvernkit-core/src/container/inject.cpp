/*
 * Resolves a service for a named requester in the current context. That context must exist, or
 * `expect_current` stops the program. A failed resolution gets "injecting `<requester>` failed"
 * added to its error context.
 */
#include <halvern/container/inject.hpp>

#include <halvern/container/resolve_in.hpp>
#include <halvern/context/context.hpp>

#include <fmt/format.h>

#include <string>

namespace halvern::container::detail {

namespace {
task::Task<Result<services::Erased>> inject_in(context::Context context, std::string requester,
                                               services::ServiceKey key) {
    Result<services::Erased> resolved = co_await resolve_in_erased(context, key);
    if (!resolved) {
        co_return std::unexpected(
            std::move(resolved).error().context(fmt::format("injecting `{}` failed", requester)));
    }
    co_return resolved;
}
}  // namespace

task::Task<Result<services::Erased>> inject_erased(std::string_view requester, services::ServiceKey key) {
    // The context is looked up here, in the caller. The requester is copied into an owned string
    // because the `string_view` may not outlive this call, while the coroutine may.
    context::Context context = context::Context::expect_current(requester);
    return inject_in(std::move(context), std::string(requester), key);
}

}  // namespace halvern::container::detail

#include <halvern/resolve.hpp>

#include <halvern/container/resolve_in.hpp>
#include <halvern/container/services.hpp>
#include <halvern/context/context.hpp>

namespace halvern::detail {

task::Task<Result<container::services::Erased>> resolve_current(container::services::ServiceKey key,
                                                                std::source_location location) {
    context::Context context = context::Context::current_for("halvern::resolve()", location);
    if (auto value = context.services().get_erased(key.type)) co_return std::move(*value);
    Result<container::services::Erased> resolved = co_await container::detail::resolve_in_erased(context, key);
    // A type that is not registered at all is the caller's mistake: point at the line that asked.
    // A registered one failed in a factory, whose error keeps its own location.
    if (!resolved && !context.services().has(key.type)) {
        co_return std::unexpected(std::move(resolved).error().at(location));
    }
    co_return resolved;
}

}  // namespace halvern::detail

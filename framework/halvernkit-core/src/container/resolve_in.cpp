#include <halvern/container/resolve_in.hpp>

#include <halvern/container/services.hpp>
#include <halvern/context/context.hpp>

namespace halvern::container::detail {

task::Task<Result<services::Erased>> resolve_in_erased(const context::Context& context, services::ServiceKey key) {
    // An entry whose factory has finished counts as none, so a context kept from inside a factory
    // starts a fresh chain afterwards.
    return context.services().resolve_erased_in(key, context.active_chain());
}

}  // namespace halvern::container::detail

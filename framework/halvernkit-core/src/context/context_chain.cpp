#include <halvern/context/context.hpp>

#include "context/context_state.hpp"

#include <halvern/container/services/resolving.hpp>

namespace halvern::context {

Context Context::for_services(std::shared_ptr<AppState> app,
                              std::shared_ptr<container::services::Resolving> entry) {
    std::optional<Context> context;
    if (entry && entry->chained()) {
        // A factory-slot build continues in its resolver's task, and so in its context, but only
        // when that context belongs to the same application.
        context = try_current();
        if (context && context->state_->app != app) context.reset();
    }
    if (!context) context = make(std::move(app));
    context->chain_ = std::move(entry);
    return *std::move(context);
}

std::shared_ptr<container::services::Resolving> Context::active_chain() const {
    if (chain_ && chain_->is_active()) return chain_;
    return nullptr;
}

}  // namespace halvern::context

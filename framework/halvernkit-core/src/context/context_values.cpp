#include <halvern/context/context.hpp>

#include "context/context_state.hpp"

#include <halvern/context/values.hpp>

namespace halvern::context {

std::shared_ptr<const values::Values> Context::values() const {
    std::lock_guard lock(state_->values_mutex);
    if (!state_->values) return values::Values::empty();
    return state_->values;
}

void Context::restore_values(values::Values values) const {
    // A new snapshot every time: snapshots handed out earlier never change.
    auto snapshot = std::make_shared<const values::Values>(std::move(values));
    std::lock_guard lock(state_->values_mutex);
    state_->values.swap(snapshot);
}

}  // namespace halvern::context

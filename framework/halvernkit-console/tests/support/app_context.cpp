#include "support/app_context.hpp"

#include <halvern/context/app_state.hpp>

namespace halvern::console::testing_commands {

context::Context app_context() {
    context::AppState::Parts parts;
    return context::Context::make(std::make_shared<context::AppState>(std::move(parts)));
}

}  // namespace halvern::console::testing_commands

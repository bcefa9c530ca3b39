/*
 * Answers configuration questions from the current context: the root URL, whether debug is on, and
 * the config behind halvern::config(). A request's own root URL wins over the application's
 * configured one.
 */
#include <halvern/context/context.hpp>

#include "context/context_state.hpp"

#include <halvern/config/config.hpp>
#include <halvern/config/current.hpp>
#include <halvern/context/debug.hpp>

namespace halvern::context {

std::string Context::root_url() const {
    if (const RequestScope* request = state_->request.get()) return request->root_url();
    return state_->app->config()->app.url;
}

bool debug_enabled() noexcept {
    const Context* installed = kCurrentContext.try_get();
    // With no installed context, debug stays off rather than failing.
    if (installed == nullptr) return false;
    const auto& config = installed->config();
    return config != nullptr && config->app.debug;
}

}  // namespace halvern::context

namespace halvern::config {

std::shared_ptr<const Config> current(std::source_location location) {
    return context::Context::expect_current("halvern::config()", location).config();
}

}  // namespace halvern::config

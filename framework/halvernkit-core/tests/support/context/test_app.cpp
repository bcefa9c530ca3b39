#include "support/context/test_app.hpp"

#include <halvern/config/config.hpp>

namespace halvern::testkit {

std::shared_ptr<context::AppState> bare_app(context::Builtins builtins) {
    context::AppState::Parts parts{.builtins = std::move(builtins)};
    return std::make_shared<context::AppState>(std::move(parts));
}

std::shared_ptr<context::AppState> debug_app() {
    auto config = std::make_shared<config::Config>();
    config->app.debug = true;
    context::AppState::Parts parts{.config = std::move(config)};
    return std::make_shared<context::AppState>(std::move(parts));
}

}  // namespace halvern::testkit

/*
 * Builds app states for context tests: one with given builtins and otherwise default parts, and
 * one whose configuration turns debug on.
 */
#include "support/context/test_app.hpp"

#include <halvern/config/config.hpp>
#include <halvern/testkit/app.hpp>

namespace halvern::testkit {

std::shared_ptr<context::AppState> bare_app(context::Builtins builtins) {
    return App(AppParts{.builtins = std::move(builtins)}).state();
}

std::shared_ptr<context::AppState> debug_app() {
    config::Config config;
    config.app.debug = true;
    return App(std::move(config)).state();
}

}  // namespace halvern::testkit

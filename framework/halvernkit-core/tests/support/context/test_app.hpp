#pragma once

#include <halvern/context/app_state.hpp>
#include <halvern/context/context.hpp>

#include <memory>
#include <utility>

namespace halvern::testkit {

/// The state of a `testkit::App` with `builtins` and the other parts' defaults.
std::shared_ptr<context::AppState> bare_app(context::Builtins builtins = {});

/// The state of a `testkit::App` whose configuration has the debug setting on.
std::shared_ptr<context::AppState> debug_app();

/// What `work` returns when called inside a context of `debug_app()`.
template <class F>
decltype(auto) in_debug_mode(F&& work) {
    return context::Context::make(debug_app()).sync_scope(std::forward<F>(work));
}

}  // namespace halvern::testkit

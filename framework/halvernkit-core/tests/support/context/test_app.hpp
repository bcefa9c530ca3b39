#pragma once

#include <halvern/context/app_state.hpp>
#include <halvern/context/context.hpp>

#include <memory>
#include <utility>

namespace halvern::testkit {

/// An application state with only what the context needs of it: no configuration, container or
/// error handler, a fresh shutdown tracker, no built-ins.
std::shared_ptr<context::AppState> bare_app(context::Builtins builtins = {});

/// An application state whose configuration has the debug setting on, and nothing else.
std::shared_ptr<context::AppState> debug_app();

/// What `work` returns when called inside a context of `debug_app()`.
template <class F>
decltype(auto) in_debug_mode(F&& work) {
    return context::Context::make(debug_app()).sync_scope(std::forward<F>(work));
}

}  // namespace halvern::testkit

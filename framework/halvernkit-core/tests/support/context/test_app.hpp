#pragma once

#include <halvern/context/app_state.hpp>
#include <halvern/context/context.hpp>

#include <memory>

namespace halvern::testkit {

/// An application state with only what the context needs of it: no configuration, container or
/// error handler, a fresh shutdown tracker, no built-ins.
std::shared_ptr<context::AppState> bare_app(context::Builtins builtins = {});

}  // namespace halvern::testkit

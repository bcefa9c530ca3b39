#pragma once

namespace halvern::context {

/// Whether the current task runs inside an application context whose configuration has the
/// application's debug setting on (`APP_DEBUG`). False outside any application. Declared apart
/// from the context's header so that errors can ask without including it. Never panics, never
/// allocates.
bool debug_enabled() noexcept;

}  // namespace halvern::context

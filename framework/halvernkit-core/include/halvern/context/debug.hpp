#pragma once

namespace halvern::context {

/// Whether the current task runs inside an application context whose configuration has the
/// application's debug setting on (`APP_DEBUG`). False outside any application, and false until
/// the context module installs its probe. Never panics, never allocates.
bool debug_enabled() noexcept;

/// The question `debug_enabled` asks; it must never throw.
using DebugProbe = bool (*)() noexcept;

/// Installs the probe that answers `debug_enabled`. The context module calls it once, before any
/// task runs, so that errors can ask for debug mode without depending on the context's header.
/// Passing nullptr removes it.
void set_debug_probe(DebugProbe probe) noexcept;

}  // namespace halvern::context

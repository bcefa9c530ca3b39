/*
 * Keeps one process-wide probe function that decides whether debug is on; with no probe installed,
 * debug_enabled answers false.
 */
#include <halvern/context/debug.hpp>

#include <atomic>

namespace halvern::context {
namespace {
std::atomic<DebugProbe> g_probe{nullptr};
}  // namespace

bool debug_enabled() noexcept {
    DebugProbe probe = g_probe.load(std::memory_order_acquire);
    return probe != nullptr && probe();
}

void set_debug_probe(DebugProbe probe) noexcept { g_probe.store(probe, std::memory_order_release); }

}  // namespace halvern::context

#pragma once

#include <cstddef>
#include <optional>
#include <string_view>

// How many cores the process may use, for sizing its threads. `std::thread::hardware_concurrency`
// counts the machine's CPUs, so a process pinned to two of them, or a container given two cores'
// worth of CPU time, would run a thread per CPU of the host and spend the difference switching.
namespace halvern::task::cores {

/// The CPUs of the process's affinity mask, capped by the CPU quota of its control group (rounded
/// up to whole cores); at least 1.
[[nodiscard]] std::size_t usable() noexcept;

/// The cores a control group's quota allows: a cgroup v2 `cpu.max` line ("max 100000" is no limit,
/// "150000 100000" is two), or none when the text isn't a limit.
[[nodiscard]] std::optional<std::size_t> from_cpu_max(std::string_view text) noexcept;

}  // namespace halvern::task::cores

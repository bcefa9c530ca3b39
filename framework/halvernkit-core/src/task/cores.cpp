/*
 * Estimates how many CPUs the process may use: the count in its affinity mask (or
 * hardware_concurrency when that can't be read), capped by the tightest cgroup v2 cpu.max quota on
 * the process's cgroup path, and never below 1.
 */
#include <halvern/task/cores.hpp>

#include <sched.h>

#include <algorithm>
#include <charconv>
#include <fstream>
#include <string>
#include <thread>

namespace halvern::task::cores {

namespace {

std::optional<std::uint64_t> read_count(std::string_view text) noexcept {
    std::uint64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // The whole text must be digits, so "max" or trailing characters give no value.
    if (error != std::errc{} || end != text.data() + text.size()) return std::nullopt;
    return value;
}

std::string read_small_file(const std::string& path) {
    std::ifstream in(path);
    std::string text;
    // Only the first line is read; a missing file gives an empty string.
    std::getline(in, text);
    return text;
}

std::optional<std::size_t> affinity_cpus() noexcept {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) != 0) return std::nullopt;
    const int count = CPU_COUNT(&set);
    if (count <= 0) return std::nullopt;
    return static_cast<std::size_t>(count);
}

// The tightest quota on the way from the process's cgroup (v2) up to the root of the hierarchy:
// a parent's limit binds its children too.
std::optional<std::size_t> cgroup_quota() {
    std::ifstream self("/proc/self/cgroup");
    std::string line;
    std::string group;
    while (std::getline(self, line)) {
        // The cgroup v2 entry has the form "0::<path>"; if there are several, the last one wins.
        if (line.starts_with("0::")) group = line.substr(3);
    }
    std::optional<std::size_t> tightest;
    if (!group.empty()) {
        for (std::string at = group;;) {
            const auto limit = from_cpu_max(read_small_file("/sys/fs/cgroup" + at + "/cpu.max"));
            if (limit && (!tightest || *limit < *tightest)) tightest = limit;
            const auto parent = at.rfind('/');
            // For "/a/b", this reads /sys/fs/cgroup/a/b/cpu.max, then /sys/fs/cgroup/a/cpu.max,
            // then /sys/fs/cgroup/cpu.max (with at empty), and stops.
            if (parent == std::string::npos || at == "/") break;
            at.resize(parent);
        }
    }
    return tightest;
}

}  // namespace

std::optional<std::size_t> from_cpu_max(std::string_view text) noexcept {
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.remove_suffix(1);
    const auto space = text.find(' ');
    if (space == std::string_view::npos) return std::nullopt;
    const auto quota = read_count(text.substr(0, space));  // "max" reads as none: no limit
    const auto period = read_count(text.substr(space + 1));
    if (!quota || !period || *quota == 0 || *period == 0) return std::nullopt;
    // Rounds up: "150000 100000" gives 2 CPUs and "50000 100000" gives 1.
    return static_cast<std::size_t>((*quota + *period - 1) / *period);
}

std::size_t usable() noexcept {
    // hardware_concurrency can be 0, so the fallback is at least 1.
    std::size_t cpus = affinity_cpus().value_or(std::max(1u, std::thread::hardware_concurrency()));
    try {
        if (const auto quota = cgroup_quota()) cpus = std::min(cpus, *quota);
    } catch (...) {
        // An unreadable cgroup file sets no limit.
    }
    return std::max<std::size_t>(cpus, 1);
}

}  // namespace halvern::task::cores

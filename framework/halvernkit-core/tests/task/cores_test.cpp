/*
 * Tests the CPU count helpers: from_cpu_max turns a cgroup cpu.max line into whole cores, and
 * usable() must stay between one and the number of CPUs in the process's affinity mask.
 */
#include <halvern/task/cores.hpp>

#include <gtest/gtest.h>

#include <sched.h>

#include <optional>
#include <thread>
#include <string_view>

namespace halvern::task::cores {
namespace {

TEST(Cores, ReadsAControlGroupsQuotaInWholeCores) {
    struct Case {
        std::string_view text;
        std::optional<std::size_t> cores;
    };
    // Quota over period rounds up, so 150000 / 100000 = 1.5 gives 2 and 1 / 100000 gives 1; "max",
    // a zero on either side, a missing or non-numeric field and an overflowing number all give no
    // limit.
    const Case cases[] = {
        {"max 100000", std::nullopt},
        {"max 100000\n", std::nullopt},
        {"200000 100000\n", 2},
        {"150000 100000", 2},
        {"50000 100000", 1},
        {"1 100000", 1},
        {"0 100000", std::nullopt},
        {"100000 0", std::nullopt},
        {"", std::nullopt},
        {"200000", std::nullopt},
        {"2x 100000", std::nullopt},
        {"99999999999999999999999 100000", std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(from_cpu_max(c.text), c.cores) << c.text;
}

TEST(Cores, CountsNoMoreThanTheAffinityMaskAllows) {
    cpu_set_t set;
    CPU_ZERO(&set);
    ASSERT_EQ(sched_getaffinity(0, sizeof set, &set), 0);
    const std::size_t usable_now = usable();
    EXPECT_GE(usable_now, 1u);
    EXPECT_LE(usable_now, static_cast<std::size_t>(CPU_COUNT(&set)));

    // A thread pinned to one CPU of the mask counts one, however many the machine has.
    std::size_t pinned = 0;
    // A new thread is pinned so the test's own affinity stays untouched; if pinning fails, pinned
    // stays 0 and the check below fails.
    std::thread([&] {
        cpu_set_t one;
        CPU_ZERO(&one);
        for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
            if (CPU_ISSET(cpu, &set)) {
                CPU_SET(cpu, &one);
                break;
            }
        }
        if (sched_setaffinity(0, sizeof one, &one) == 0) pinned = usable();
    }).join();
    EXPECT_EQ(pinned, 1u);
}

}  // namespace
}  // namespace halvern::task::cores

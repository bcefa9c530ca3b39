/*
 * Defines fake flag types whose static `resolve` coroutines yield default values, and registers
 * each by name with `HALVERN_FLAG`; `Rollout` increments a shared counter on each resolution.
 */
#include "support/flags.hpp"

#include <halvern/json/parse.hpp>

namespace halvern::feature::fakes {

std::atomic<int>& rollout_resolutions() {
    // A function-local static, so every caller shares one counter, which is initialised on first
    // use.
    static std::atomic<int> count{0};
    return count;
}

// Named outside an anonymous namespace, so their type names read as the registry shows them.
struct DarkMode {
    static task::Task<Result<json::Value>> resolve(std::string_view) { co_return json::Value(false); }
};

struct Banner {
    static constexpr bool kApplicationWide = true;
    static task::Task<Result<json::Value>> resolve(std::string_view) {
        co_return json::parse(R"({"text": "hello"})").value();
    }
};

struct Rollout {
    static task::Task<Result<json::Value>> resolve(std::string_view) {
        // fetch_add returns the count before the increment, so the first resolution yields 1 and
        // the second yields 2.
        co_return json::Value(rollout_resolutions().fetch_add(1) + 1);
    }
};

}  // namespace halvern::feature::fakes

HALVERN_FLAG(halvern::feature::fakes::DarkMode, "dark_mode");
HALVERN_FLAG(halvern::feature::fakes::Banner, "banner");
HALVERN_FLAG(halvern::feature::fakes::Rollout, "rollout");

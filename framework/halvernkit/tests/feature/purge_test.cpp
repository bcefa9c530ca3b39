/*
 * Tests the `Purge` command with two flags, `dark_mode` and `checkout`, declared in this test
 * binary by `HALVERN_FLAG`. Each parameterised case fills a new memory store and runs `Purge::run`
 * with the case's options. It then compares the console text and the sorted, deduplicated list of
 * names still stored. The last test checks the `is_known_name` and `keeps_candidate` filters on
 * their own.
 */
#include <halvern/feature/provider.hpp>

#include <halvern/console/console.hpp>
#include <halvern/feature/declare.hpp>
#include <halvern/feature/store/memory.hpp>
#include <halvern/feature/store/store.hpp>
#include <halvern/testkit/run.hpp>

#include <gtest/gtest.h>

namespace halvern::feature::provider {
namespace {

// The flags this test binary declares: `dark_mode` and `checkout`.
struct PurgeDarkMode {
    // Returns a fixed value. To purge, only the flag's declared name matters.
    static task::Task<Result<json::Value>> resolve(std::string_view) { co_return json::Value(false); }
};
struct PurgeCheckout {
    static task::Task<Result<json::Value>> resolve(std::string_view) { co_return json::Value(true); }
};

}  // namespace
}  // namespace halvern::feature::provider

// These declarations make `dark_mode` and `checkout` known to the command even when nothing is
// stored for them.
HALVERN_FLAG(halvern::feature::provider::PurgeDarkMode, "dark_mode");
HALVERN_FLAG(halvern::feature::provider::PurgeCheckout, "checkout");

namespace halvern::feature::provider {
namespace {

struct PurgeCase {
    std::string_view label;
    std::vector<std::string_view> stored;  // one scope each
    // Options for the run: `features` picks names to purge, `except` spares names, and
    // `except_defined` spares declared flags.
    Purge command;
    // Passed to `run` as its second argument. When true, the output begins with the `kMemory`
    // notice.
    bool memory;
    std::string messages;                  // the error stream
    std::vector<std::string> left;         // the stored names after the run, sorted
};

// Takes the case by value, so the coroutine keeps its own copy across every suspension.
task::Task<std::pair<std::string, std::vector<std::string>>> run_purge(PurgeCase c) {
    auto store = std::make_shared<store::Store>(std::make_unique<store::MemoryStore>());
    // Each name under two scopes, so the store lists it twice.
    for (std::string_view name : c.stored) {
        for (const std::string scope : {"s1", "s2"}) {
            auto set = co_await (*store)->set(name, scope, "true");
            // A failed write ends the case early with the error text as its output, which then
            // fails the comparison.
            if (!set) co_return std::pair{set.error().to_string(), std::vector<std::string>{}};
        }
    }
    auto console = halvern::console::Console::capturing();
    auto ran = co_await c.command.run(store, c.memory, console);
    auto [out, err] = std::move(console).into_output();
    if (!ran) err += "failed: " + ran.error().to_string();
    auto left = co_await (*store)->stored();
    // If listing the store fails, the names left count as empty.
    std::vector<std::string> names = left ? *left : std::vector<std::string>{};
    std::sort(names.begin(), names.end());
    // Each name is stored under two scopes and listed twice, so duplicates are dropped after
    // sorting. For example, "gamma" appears once.
    names.erase(std::unique(names.begin(), names.end()), names.end());
    co_return std::pair{out + err, std::move(names)};
}

// Lets GoogleTest print a case by its label instead of by its bytes.
void PrintTo(const PurgeCase& c, std::ostream* out) { *out << c.label; }

class PurgeCommand : public ::testing::TestWithParam<PurgeCase> {};

TEST_P(PurgeCommand, ChoosesTheNamesAndSaysWhatItDid) {
    auto [output, left] = testkit::run(run_purge(GetParam()));
    EXPECT_EQ(output, GetParam().messages);
    EXPECT_EQ(left, GetParam().left);
}

constexpr std::string_view kMemory =
    "Feature store `memory` only reaches this process, so other processes keep their values.\n";

// Worked outcomes: a name given twice is purged once ("beta"). Unknown names are warned in sorted
// order (b, a prints a then b). A near miss suggests the declared name (`dark-mode` suggests
// `dark_mode`). One purged name is named, and several are counted ("3 features purged."). When
// nothing is purged, the output says so after any warnings.
INSTANTIATE_TEST_SUITE_P(
    Cases, PurgeCommand,
    ::testing::Values(
        PurgeCase{"NothingStored", {}, {}, false, "No features to purge.\n", {}},
        PurgeCase{"EveryStoredName", {"alpha", "beta", "gamma"}, {}, false, "3 features purged.\n", {}},
        PurgeCase{"ANameGivenTwice", {"beta", "gamma"}, {.features = {"beta", "beta"}}, false,
                  "Feature `beta` purged.\n", {"gamma"}},
        PurgeCase{"UnknownNamesAreWarnedInOrder", {}, {.features = {"b", "a"}}, false,
                  "Feature `a` isn't defined or stored.\nFeature `b` isn't defined or stored.\n"
                  "No features to purge.\n",
                  {}},
        PurgeCase{"ExceptKeepsANameOfTheStoredOnes", {"alpha", "beta"}, {.except = {"beta"}}, false,
                  "Feature `alpha` purged.\n", {"beta"}},
        PurgeCase{"ExceptKeepsANamedName", {"alpha", "beta"}, {.features = {"alpha", "beta"}, .except = {"beta"}}, false,
                  "Feature `alpha` purged.\n", {"beta"}},
        PurgeCase{"ExceptDefinedKeepsDeclaredNamesEvenWhenNamed", {"checkout", "beta"},
                  {.features = {"checkout", "beta"}, .except_defined = true}, false, "Feature `beta` purged.\n",
                  {"checkout"}},
        PurgeCase{"WithoutExceptDefinedOnlyExceptSpares", {"checkout", "beta"}, {}, false, "2 features purged.\n", {}},
        PurgeCase{"ANearNameIsSuggested", {}, {.features = {"dark-mode"}}, false,
                  "Feature `dark-mode` isn't defined or stored. Did you mean `dark_mode`?\nNo features to purge.\n",
                  {}},
        PurgeCase{"AStoredNameIsWarnedOnlyWhenUnknown", {"alpha"}, {.features = {"zeta", "alpha"}}, false,
                  "Feature `zeta` isn't defined or stored.\nFeature `alpha` purged.\n", {}},
        PurgeCase{"MatchingIsExact", {"Beta"}, {.features = {"beta"}}, false,
                  "Feature `beta` isn't defined or stored.\nNo features to purge.\n", {"Beta"}},
        PurgeCase{"ADeclaredNameWithoutValuesIsPurgedInMemory", {}, {.features = {"checkout"}}, true,
                  std::string(kMemory) + "Feature `checkout` purged.\n", {}},
        PurgeCase{"ThreeNamesAreCounted", {"a", "b", "c", "d"}, {.features = {"c", "a", "b"}}, false,
                  "3 features purged.\n", {"d"}}),
    [](const auto& info) { return std::string(info.param.label); });

// A name is known if it is stored or declared, matched exactly; "Alpha" is not "alpha".
// `keeps_candidate` returns false for a spared name. That covers a name in `except`, or `checkout`
// when the second argument turns on sparing declared flags.
TEST(PurgeNameFilters, KnowStoredAndDeclaredNamesAndSpareTheKeptOnes) {
    const std::vector<std::string> stored = {"alpha", "checkout"};
    EXPECT_TRUE(is_known_name(stored, "alpha"));
    EXPECT_TRUE(is_known_name(stored, "dark_mode"));
    EXPECT_FALSE(is_known_name(stored, "Alpha"));
    EXPECT_FALSE(is_known_name(stored, "zeta"));
    const std::vector<std::string> except = {"alpha"};
    EXPECT_FALSE(keeps_candidate(except, false, "alpha"));
    EXPECT_TRUE(keeps_candidate(except, false, "checkout"));
    EXPECT_FALSE(keeps_candidate(except, true, "checkout"));
    EXPECT_TRUE(keeps_candidate(except, true, "beta"));
    EXPECT_TRUE(keeps_candidate(except, false, "Alpha"));
}

}  // namespace
}  // namespace halvern::feature::provider

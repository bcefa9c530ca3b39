/*
 * Runs value and active against a FeatureApp whose store writes to a features table, checking the
 * stored rows with raw SQL beside the answers. The cases cover a first resolution being stored and
 * reused, an application-wide flag living under one global scope, errors for unknown names and
 * non-JSON values, which stored values count as active, and fakes answering without the store.
 */
#include <halvern/feature/check.hpp>

#include <halvern/feature/store/store.hpp>
#include <halvern/json/write.hpp>

#include "support/feature_app.hpp"
#include "support/flags.hpp"

#include <gtest/gtest.h>

namespace halvern::feature {
namespace {

using fakes::FeatureApp;

// The test application with the flag store over its table and the provider's empty fakes.
struct CheckApp : FeatureApp {
    CheckApp() {
        app.insert(std::make_shared<store::Store>(database_store()));
        app.insert(std::make_shared<Fakes>());
    }
};

std::string text_of(const Result<json::Value>& value) {
    return value ? json::write(*value) : "error: " + value.error().to_string();
}

// Resolves the same flag twice; the second call returns what the first stored, and an error from
// the first is returned at once.
task::Task<Result<json::Value>> value_twice(std::string name, std::string scope) {
    auto first = co_await value(name, scope);
    if (!first) co_return first;
    co_return co_await value(name, scope);
}

TEST(FlagValue, TheFirstResolutionIsStoredAndSticks) {
    CheckApp feature;
    // The rollout flag's default is its resolution count, so a second resolution would change both
    // answer and counter: before + 1 after two reads proves the stored value was reused.
    const int before = fakes::rollout_resolutions().load();
    EXPECT_EQ(text_of(feature.run(value_twice("rollout", "app::User:1"))), std::to_string(before + 1));
    EXPECT_EQ(fakes::rollout_resolutions().load(), before + 1);
    EXPECT_EQ(feature.sql("select scope, value from features where name = 'rollout'"),
              std::vector<std::string>{"app::User:1|" + std::to_string(before + 1)});
    // A value another process stored wins over the default.
    feature.sql("insert into features values ('dark_mode', 'app::User:2', 'true', '2026-01-01', '2026-01-01')");
    EXPECT_EQ(text_of(feature.run(value("dark_mode", "app::User:2"))), "true");
    // User:3 has no row, so it gets dark_mode's default, false.
    EXPECT_EQ(text_of(feature.run(value("dark_mode", "app::User:3"))), "false");
}

TEST(FlagValue, AnApplicationWideFlagKeepsOneGlobalValue) {
    CheckApp feature;
    EXPECT_EQ(text_of(feature.run(value("banner", "app::User:1"))), R"({"text":"hello"})");
    // Without a scope the application-wide flag reads the same row; only one __global row exists
    // after both reads.
    EXPECT_EQ(text_of(feature.run(value("banner"))), R"({"text":"hello"})");
    EXPECT_EQ(feature.sql("select scope, value from features"), std::vector<std::string>{R"(__global|{"text":"hello"})"});
}

TEST(FlagValue, RefusesUndeclaredNamesAndValuesThatArentJson) {
    CheckApp feature;
    EXPECT_EQ(text_of(feature.run(value("dark-mode", "s"))), "error: unknown flag `dark-mode`, did you mean `dark_mode`?");
    EXPECT_EQ(text_of(feature.run(value("zeta", "s"))), "error: unknown flag `zeta`");
    feature.sql("insert into features values ('dark_mode', 's', 'yes', '2026-01-01', '2026-01-01')");
    EXPECT_EQ(text_of(feature.run(value("dark_mode", "s"))),
              "error: the `dark_mode` feature's stored value for `s` isn't JSON: expected value at line 1 column 1");
}

TEST(FlagActive, IsFalseForFalseAndNullOnly) {
    CheckApp feature;
    // Each stored JSON text with the answer active should give; 0 and the empty string count as
    // on.
    const std::pair<std::string_view, bool> cases[] = {{"false", false}, {"null", false}, {"0", true},
                                                       {"\"\"", true},   {"true", true},  {"{}", true}};
    for (const auto& [stored, active_value] : cases) {
        SCOPED_TRACE(stored);
        // Clearing first leaves exactly one dark_mode row at scope s per case.
        feature.sql("delete from features");
        feature.sql(fmt::format("insert into features values ('dark_mode', 's', '{}', '2026-01-01', '2026-01-01')", stored));
        auto answer = feature.run(active("dark_mode", "s"));
        ASSERT_TRUE(answer) << answer.error().to_string();
        EXPECT_EQ(*answer, active_value);
    }
}

task::Task<std::pair<Result<bool>, Result<bool>>> active_while_faked() {
    Result<bool> faked = false;
    {
        FakeScope scope = fake({{"dark_mode", true}, {"banner", nullptr}});
        faked = co_await active("dark_mode", "app::User:1");
        auto banner = co_await active("banner");
        // banner is faked to null, so active must say false; anything else turns the result into
        // an error.
        if (!banner || *banner) faked = std::unexpected(error::Error::msg("the faked banner isn't off"));
    }
    auto after = co_await active("dark_mode", "app::User:1");
    co_return std::pair{std::move(faked), std::move(after)};
}

TEST(FlagFakes, AnswerWithoutTheStoreUntilTheScopeEnds) {
    CheckApp feature;
    std::atomic<int> statements{0};
    // The hook counts every statement and returns nullopt, so none fails.
    auto counting = feature.fail_statements([&](std::string_view) -> std::optional<db::sqlite::DriverError> {
        ++statements;
        return std::nullopt;
    });
    auto [faked, after] = feature.run(active_while_faked());
    ASSERT_TRUE(faked) << faked.error().to_string();
    EXPECT_TRUE(*faked);
    ASSERT_TRUE(after) << after.error().to_string();
    EXPECT_FALSE(*after);
    // Only the check after the scope reached the store: one read, one insert.
    EXPECT_EQ(statements.load(), 2);
}

}  // namespace
}  // namespace halvern::feature

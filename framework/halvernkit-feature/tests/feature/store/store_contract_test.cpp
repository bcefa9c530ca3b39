/*
 * Runs one table of scenarios against both the memory store and the database store, so each
 * `FlagStore` method must answer alike unless a step gives `database_result`. Each step moves the
 * test app's clock, calls one method through `call`, and compares the text answer. After the
 * steps, the stored rows are compared. Memory rows are name, scope and value, read back through
 * `values` over `kNames` × `kScopes`. Database rows also carry created and updated seconds, read
 * with raw SQL. Each instantiated test is named after the store kind and the case label.
 */
#include <halvern/feature/store/database.hpp>
#include <halvern/feature/store/memory.hpp>

#include "support/feature_app.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>

namespace halvern::feature::store {
namespace {

using fakes::FeatureApp;

enum class Op { values, get_or_insert, set, set_for_all_scopes, forget, purge, stored };

// One call: the clock moves by `advance` seconds first; `result` is the call's answer as text
// ("none", a value, "name/scope=value;…", or the stored names in the store's order).
struct Step {
    Op op;
    std::vector<std::string_view> names;
    std::vector<std::string_view> scopes;
    std::string_view value;
    // Added to the clock before the call, so times accumulate. In
    // "SetReplacesTheValueAndKeepsCreatedAt" the second set at 7 gives updated 7 while created
    // stays 0.
    int advance;
    std::string_view result;
    // Only the `stored` case uses it: memory lists "b,b", the database "b".
    std::string_view database_result = {};  // when the database answers otherwise
};

// A row after the steps; the times are seconds after the start.
struct Row {
    std::string_view name, scope, value;
    int created, updated;
};

struct ContractCase {
    std::string_view label;
    std::vector<Step> steps;
    std::vector<Row> rows;
};

// The pairs every case keeps to, so the memory store's rows can be read back through `values`.
constexpr std::string_view kNames[] = {"a", "b", "c"};
constexpr std::string_view kScopes[] = {"s1", "s2", "s3"};

// Each pair as "name/scope=value;" in the map's iteration order, e.g. "a/s1=1;b/s2=2;". An empty
// map gives "".
std::string text_of(const ValueMap& values) {
    std::string out;
    for (const auto& [key, value] : values) out += fmt::format("{}/{}={};", key.first, key.second, value);
    return out;
}

task::Task<std::string> call(FlagStore& store, const Step& step) {
    // Single-pair calls use the first name and scope. An empty list gives an empty string, as with
    // `set_for_all_scopes`, which has no scope.
    std::string scope = step.scopes.empty() ? std::string() : std::string(step.scopes.front());
    std::string name = step.names.empty() ? std::string() : std::string(step.names.front());
    switch (step.op) {
        case Op::values: {
            auto values = co_await store.values(step.names, step.scopes);
            co_return values ? text_of(*values) : values.error().to_string();
        }
        case Op::get_or_insert: {
            auto stored = co_await store.get_or_insert(name, scope, step.value);
            // "none" when nothing was stored and `step.value` was inserted; otherwise the value
            // already there.
            co_return !stored ? stored.error().to_string() : stored->value_or("none");
        }
        case Op::set: {
            auto done = co_await store.set(name, scope, step.value);
            // Success is the empty string, matching the table's "" results.
            co_return done ? "" : done.error().to_string();
        }
        case Op::set_for_all_scopes: {
            auto done = co_await store.set_for_all_scopes(name, step.value);
            co_return done ? "" : done.error().to_string();
        }
        case Op::forget: {
            auto done = co_await store.forget(name, scope);
            co_return done ? "" : done.error().to_string();
        }
        case Op::purge: {
            auto done = co_await store.purge(step.names);
            co_return done ? "" : done.error().to_string();
        }
        case Op::stored: {
            auto names = co_await store.stored();
            if (!names) co_return names.error().to_string();
            // Sorted, so the store's order doesn't matter. Memory lists a name once per scope,
            // hence "b,b".
            std::sort(names->begin(), names->end());
            co_return fmt::format("{}", fmt::join(*names, ","));
        }
    }
    // Reached only if `op` holds a value outside the enum.
    co_return "";
}

const std::vector<ContractCase>& contract_cases() {
    // Each case is a label, its steps and the final rows. The table also pins quieter rules.
    // `get_or_insert` on a stored pair keeps both times even after 5 seconds. Setting all scopes
    // of the never-stored "c", forgetting an absent pair, and purging no names add or remove
    // nothing and return no error. `values` with no names or no scopes answers "".
    static const std::vector<ContractCase> cases = {
        {"GetOrInsertOnANewPairStoresTheValue",
         {{Op::get_or_insert, {"a"}, {"s1"}, "true", 0, "none"}},
         {{"a", "s1", "true", 0, 0}}},
        {"GetOrInsertOnAStoredPairKeepsValueAndTime",
         {{Op::set, {"a"}, {"s1"}, "1", 0, ""}, {Op::get_or_insert, {"a"}, {"s1"}, "2", 5, "1"}},
         {{"a", "s1", "1", 0, 0}}},
        {"SetReplacesTheValueAndKeepsCreatedAt",
         {{Op::set, {"a"}, {"s1"}, "1", 0, ""}, {Op::set, {"a"}, {"s1"}, "2", 7, ""}},
         {{"a", "s1", "2", 0, 7}}},
        {"SetForAllScopesChangesEveryStoredScopeOnly",
         {{Op::set, {"a"}, {"s1"}, "1", 0, ""},
          {Op::set, {"a"}, {"s2"}, "1", 0, ""},
          {Op::set, {"b"}, {"s1"}, "1", 0, ""},
          {Op::set_for_all_scopes, {"a"}, {}, "9", 3, ""},
          {Op::set_for_all_scopes, {"c"}, {}, "9", 0, ""}},
         {{"a", "s1", "9", 0, 3}, {"a", "s2", "9", 0, 3}, {"b", "s1", "1", 0, 0}}},
        {"ForgetDeletesOnePair",
         {{Op::set, {"a"}, {"s1"}, "1", 0, ""}, {Op::set, {"a"}, {"s2"}, "1", 0, ""},
          {Op::forget, {"a"}, {"s1"}, "", 0, ""}, {Op::forget, {"c"}, {"s1"}, "", 0, ""}},
         {{"a", "s2", "1", 0, 0}}},
        {"PurgeDeletesEveryScopeOfTheNames",
         {{Op::set, {"a"}, {"s1"}, "1", 0, ""}, {Op::set, {"a"}, {"s2"}, "1", 0, ""},
          {Op::set, {"b"}, {"s1"}, "1", 0, ""}, {Op::purge, {"a", "c"}, {}, "", 0, ""},
          {Op::purge, {}, {}, "", 0, ""}},
         {{"b", "s1", "1", 0, 0}}},
        {"ValuesAnswerTheStoredPairsOnly",
         {{Op::set, {"a"}, {"s1"}, "1", 0, ""}, {Op::set, {"b"}, {"s2"}, "2", 0, ""},
          {Op::values, {"a", "b", "c"}, {"s1", "s2"}, "", 0, "a/s1=1;b/s2=2;"},
          {Op::values, {}, {"s1"}, "", 0, ""},
          {Op::values, {"a"}, {}, "", 0, ""}},
         {{"a", "s1", "1", 0, 0}, {"b", "s2", "2", 0, 0}}},
        {"StoredListsANamePerScopeInMemoryAndOnceInTheDatabase",
         {{Op::set, {"b"}, {"s1"}, "1", 0, ""}, {Op::set, {"b"}, {"s2"}, "1", 0, ""},
          {Op::stored, {}, {}, "", 0, "b,b", "b"}},
         {{"b", "s1", "1", 0, 0}, {"b", "s2", "1", 0, 0}}},
    };
    return cases;
}

enum class Kind { memory, database };

class StoreContract : public ::testing::TestWithParam<std::tuple<Kind, ContractCase>> {};

TEST_P(StoreContract, FollowsTheTable) {
    const auto& [kind, c] = GetParam();
    FeatureApp feature;
    // The memory store stands alone. The database store runs over `FeatureApp`'s SQLite file,
    // whose table the fixture already made.
    std::unique_ptr<FlagStore> store =
        kind == Kind::memory ? std::unique_ptr<FlagStore>(std::make_unique<MemoryStore>()) : feature.database_store();
    for (const Step& step : c.steps) {
        feature.app.move_by(std::chrono::seconds(step.advance));
        const std::string_view want =
            kind == Kind::database && !step.database_result.empty() ? step.database_result : step.result;
        EXPECT_EQ(feature.run(call(*store, step)), want);
    }
    std::vector<std::string> want_rows;
    for (const Row& row : c.rows) {
        want_rows.push_back(kind == Kind::memory ? fmt::format("{}|{}|{}", row.name, row.scope, row.value)
                                                 : fmt::format("{}|{}|{}|{}|{}", row.name, row.scope, row.value,
                                                               row.created, row.updated));
    }
    std::vector<std::string> rows;
    if (kind == Kind::memory) {
        // Memory rows outside `kNames` × `kScopes` would not show up here.
        auto all = feature.run(store->values(kNames, kScopes));
        ASSERT_TRUE(all);
        for (const auto& [key, value] : *all) rows.push_back(fmt::format("{}|{}|{}", key.first, key.second, value));
    } else {
        // `kFrozenAt` is where the clock starts. Subtracting its epoch seconds from
        // `strftime('%s', …)` turns the stored times into seconds after the start, the unit `Row`
        // uses.
        const auto start = std::chrono::duration_cast<std::chrono::seconds>(testkit::kFrozenAt.time_since_epoch());
        rows = feature.sql(fmt::format(
            "select name, scope, value, strftime('%s', created_at) - {0}, strftime('%s', updated_at) - {0} "
            "from features order by name, scope",
            start.count()));
    }
    EXPECT_EQ(rows, want_rows);
}

// 2 kinds × 8 cases = 16 tests, named like "MemoryGetOrInsertOnANewPairStoresTheValue".
INSTANTIATE_TEST_SUITE_P(Stores, StoreContract,
                         ::testing::Combine(::testing::Values(Kind::memory, Kind::database),
                                            ::testing::ValuesIn(contract_cases())),
                         [](const auto& info) {
                             return std::string(std::get<0>(info.param) == Kind::memory ? "Memory" : "Database") +
                                    std::string(std::get<1>(info.param).label);
                         });

}  // namespace
}  // namespace halvern::feature::store

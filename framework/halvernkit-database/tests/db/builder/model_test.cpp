/*
 * Tests how `Timestamps` fills the creation and update columns of insert, update and upsert
 * writes. Writes that need the current time run inside a test application whose clock is frozen.
 * Each result is flattened into "key = value" strings in which the frozen time reads "now", so
 * expected rows can be written out directly. A column the caller set is left alone, even when set
 * to NULL or under a qualified name matching the target table. A prefix naming another table, or a
 * JSON path into the column, does not count as setting it.
 */
#include <halvern/db/builder/model.hpp>

#include <halvern/testkit/app.hpp>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace halvern::db::builder::model {
namespace {

using namespace std::chrono_literals;
using expr::Expr;

// The frozen instant carries a 250 ms fraction, so the comparison also checks that sub-second
// precision survives.
constexpr clock::Instant kFrozen{std::chrono::sys_days{std::chrono::year{2024} / 3 / 15}.time_since_epoch() + 12h + 250ms};
// The same instant as whole seconds plus the 250 ms written as 250'000'000 nanoseconds; filled
// values must print exactly like this to show up as "now".
const neutral::Timestamp kFrozenValue{kFrozen.time_since_epoch() / 1s, 250'000'000};

// Creation column first, update column second.
const Timestamps kPost{"created_at", "updated_at"};

// Runs `body` inside an application whose clock is frozen at kFrozen.
template <class F>
void at_frozen_time(F body) {
    testkit::App app;
    app.freeze_at(kFrozen);
    app.sync(body);
}

// Each entry as "key = value" in debug form; "now" stands for the frozen time.
std::vector<std::string> entries(const Values& values) {
    // Debug text of the frozen time, computed once so each entry can be compared with it as a
    // plain string.
    const std::string now = Expr(kFrozenValue).to_debug_string();
    std::vector<std::string> out;
    for (const auto& entry : values.entries()) {
        std::string value = entry.value.to_debug_string();
        out.push_back(entry.key.to_debug_string() + " = " + (value == now ? "now" : value));
    }
    return out;
}
// Goes through `parse_column`, so a qualified or JSON-path name prints the way `Values` stores its
// key.
std::string key(std::string_view column) { return expr::parse_column(column).to_debug_string(); }
std::string set(std::string_view column, const Expr& value) { return key(column) + " = " + value.to_debug_string(); }
std::string set_now(std::string_view column) { return key(column) + " = now"; }

TEST(Timestamps, InsertFillsWhatEachRowLeavesUnset) {
    const Expr earlier(neutral::Timestamp{1, 0});
    const Expr null(neutral::value::Value::null(neutral::value::Kind::timestamp));
    std::vector<Values> rows;
    rows.push_back(Values().set("title", "a"));
    rows.push_back(Values().set("created_at", earlier));
    // An explicit typed NULL counts as set and is not replaced.
    rows.push_back(Values().set("updated_at", null));
    // Both the bare table prefix and the full schema.table prefix count as setting the column for
    // main.posts, so nothing is added to this row.
    rows.push_back(Values().set("posts.created_at", earlier).set("main.posts.updated_at", earlier));
    // A prefix naming another table doesn't count, so both columns are still filled.
    rows.push_back(Values().set("other.created_at", earlier));
    at_frozen_time([&] { kPost.touch_insert(rows, "main.posts"); });
    // Filled columns come after the caller's own entries, with created_at before updated_at.
    const std::vector<std::vector<std::string>> expected = {
        {set("title", Expr("a")), set_now("created_at"), set_now("updated_at")},
        {set("created_at", earlier), set_now("updated_at")},
        {set("updated_at", null), set_now("created_at")},
        {set("posts.created_at", earlier), set("main.posts.updated_at", earlier)},
        {set("other.created_at", earlier), set_now("created_at"), set_now("updated_at")},
    };
    ASSERT_EQ(rows.size(), expected.size());
    for (std::size_t i = 0; i < rows.size(); ++i) EXPECT_EQ(entries(rows[i]), expected[i]) << "row " << i + 1;
}

TEST(Timestamps, UpdateSetsOnlyUpdatedAtUnlessTheCallerDid) {
    const Expr mine("2020-01-01");
    struct Case {
        Values assignments;
        std::optional<std::string_view> table;
        std::vector<std::string> expected;
    };
    std::vector<Case> cases;
    cases.push_back({Values().set("title", "a"), "posts", {set("title", Expr("a")), set_now("updated_at")}});
    cases.push_back({Values().set("updated_at", mine), "posts", {set("updated_at", mine)}});
    cases.push_back({Values().set("posts.updated_at", mine), "posts", {set("posts.updated_at", mine)}});
    cases.push_back({Values().set("main.posts.updated_at", mine), "main.posts", {set("main.posts.updated_at", mine)}});
    // With no table given, a qualified name can't be matched to the target, so updated_at is still
    // added.
    cases.push_back({Values().set("posts.updated_at", mine), std::nullopt,
                     {set("posts.updated_at", mine), set_now("updated_at")}});
    cases.push_back({Values().set("users.updated_at", mine), "posts",
                     {set("users.updated_at", mine), set_now("updated_at")}});
    // A JSON path into updated_at doesn't set the column itself.
    cases.push_back({Values().set("updated_at->at", mine), "posts", {set("updated_at->at", mine), set_now("updated_at")}});
    cases.push_back({Values().set("created_at", mine), "posts", {set("created_at", mine), set_now("updated_at")}});
    for (Case& c : cases) {
        at_frozen_time([&] { kPost.touch_update(c.assignments, c.table); });
        EXPECT_EQ(entries(c.assignments), c.expected);
    }
}

TEST(Timestamps, UpsertTakesTheInsertedUpdatedAt) {
    Values update = Values().set("title", expr::excluded("title"));
    // Runs outside a frozen app: upsert assigns the excluded row's updated_at and so never reads
    // the clock.
    kPost.touch_upsert(update, "posts");
    EXPECT_EQ(entries(update),
              (std::vector<std::string>{set("title", expr::excluded("title")), set("updated_at", expr::excluded("updated_at"))}));
    Values mine = Values().set("posts.updated_at", Expr("x"));
    kPost.touch_upsert(mine, "posts");
    EXPECT_EQ(entries(mine), (std::vector<std::string>{set("posts.updated_at", Expr("x"))}));
}

// Outside an application reading the clock panics: a table's builder never reads it.
TEST(Timestamps, ATablesWritesGetNothing) {
    const Timestamps none;
    std::vector<Values> rows{Values().set("title", "a")};
    Values assignments = Values().set("title", "b");
    none.touch_insert(rows, "cache");
    none.touch_update(assignments, "cache");
    none.touch_upsert(assignments, "cache");
    EXPECT_EQ(entries(rows[0]), std::vector<std::string>{set("title", Expr("a"))});
    EXPECT_EQ(entries(assignments), std::vector<std::string>{set("title", Expr("b"))});
}

}  // namespace
}  // namespace halvern::db::builder::model

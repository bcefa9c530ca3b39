/*
 * Tests PendingValues, the ordered list of column assignments a write collects. Each set holds
 * either a plain value or a task that yields one. resolve turns the list into assignment boxes
 * that either apply to a model field or write into a builder Values row. A plain Account struct
 * with four hand-written Column constants is the target. counted records whether a pending value's
 * task ran, which shows that replaced entries never run and that resolution stops at the first
 * error.
 */
#include <halvern/model/write/password_value.hpp>
#include <halvern/model/write/pending_values.hpp>

#include <halvern/config/config.hpp>
#include <halvern/testkit/app.hpp>

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace halvern::model::write {
namespace {

using db::neutral::Timestamp;

struct Account {
    std::int64_t id = 0;
    std::string name;
    std::optional<Timestamp> seen_at;
    hash::PasswordHash password;
};

// Each constant pairs a table and column name with the Account member it assigns.
constexpr Column<Account, std::int64_t> kId{"accounts", "id", &Account::id};
constexpr Column<Account, std::string> kName{"accounts", "name", &Account::name};
constexpr Column<Account, std::optional<Timestamp>> kSeenAt{"accounts", "seen_at", &Account::seen_at};
constexpr Column<Account, hash::PasswordHash> kPassword{"accounts", "password", &Account::password};

// Column names in the list's current order.
std::vector<std::string_view> columns_of(const PendingValues<Account>& values) {
    std::vector<std::string_view> names;
    for (const auto& entry : values.entries()) names.push_back(entry.column);
    return names;
}

// Resolves with testkit::run, without the App that the hashing tests create.
template <class M>
Result<std::vector<AssignmentBox<M>>> resolved(PendingValues<M> values) {
    return testkit::run(std::move(values).resolve());
}

// Counts how often it was started, so that a test sees which pending values ran.
task::Task<Result<std::string>> counted(int& started, std::string value) {
    ++started;
    co_return value;
}

TEST(PendingValues, EmptyListResolvesToNoAssignments) {
    auto out = resolved(PendingValues<Account>());
    ASSERT_TRUE(out);
    EXPECT_TRUE(out->empty());
}

TEST(PendingValues, LaterSetOfAColumnReplacesItAndMovesItLast) {
    int started = 0;
    PendingValues<Account> values;
    // Setting name again drops its pending entry and appends the new one, so the order becomes id,
    // then name.
    values.set(kName, ValueSource<std::string>::pending(counted(started, "first")));
    values.set(kId, ValueSource<std::int64_t>(7));
    values.set(kName, ValueSource<std::string>(std::string_view("second")));
    EXPECT_EQ(columns_of(values), (std::vector<std::string_view>{"id", "name"}));

    auto out = resolved(std::move(values));
    ASSERT_TRUE(out);
    EXPECT_EQ(started, 0);  // the replaced pending value never ran
    Account account;
    // Applying each assignment in order to a fresh Account gives id 7 and name 'second'.
    for (auto& assignment : *out) std::move(*assignment).apply(account);
    EXPECT_EQ(account.id, 7);
    EXPECT_EQ(account.name, "second");
}

TEST(PendingValues, PlainValueForAnOptionalFieldIsStoredAsPresent) {
    const Timestamp at{};
    PendingValues<Account> values;
    // A bare Timestamp set on an optional column is stored engaged, equal to optional(at) rather
    // than nullopt.
    values.set(kSeenAt, ValueSource<std::optional<Timestamp>>(at));
    auto out = resolved(std::move(values));
    ASSERT_TRUE(out);
    ASSERT_EQ(out->size(), 1u);
    Account account;
    std::move(*out->front()).apply(account);
    EXPECT_EQ(account.seen_at, std::optional<Timestamp>(at));
}

TEST(PendingValues, AssignmentWritesItsNeutralValueIntoTheRow) {
    PendingValues<Account> values;
    values.set(kName, ValueSource<std::string>(std::string("ada")));
    values.set(kSeenAt, ValueSource<std::optional<Timestamp>>(std::optional<Timestamp>()));
    auto out = resolved(std::move(values));
    ASSERT_TRUE(out);
    // The row already holds name 'earlier'. Writing must replace that entry instead of adding a
    // second one, and must add seen_at.
    db::builder::Values row = db::builder::Values().set("name", "earlier");
    // clone_box copies the first assignment before the loop consumes them all, and the copy still
    // reports its column.
    auto copy = (*out)[0]->clone_box();
    for (auto& assignment : *out) std::move(*assignment).write_into(row);
    ASSERT_EQ(row.size(), 2u);  // the name's entry was replaced in place
    EXPECT_EQ(copy->column(), "name");
    const auto* name = row.get("name");
    const auto* seen = row.get("seen_at");
    ASSERT_NE(name, nullptr);
    ASSERT_NE(seen, nullptr);
    EXPECT_EQ(name->to_debug_string(), db::builder::expr::Expr(db::neutral::value::Value(std::string("ada"))).to_debug_string());
    // An empty optional Timestamp is written as a null typed as timestamp.
    EXPECT_EQ(seen->to_debug_string(),
              db::builder::expr::Expr(db::neutral::value::Value::null(db::neutral::value::Kind::timestamp)).to_debug_string());
}

TEST(PendingValues, FirstErrorStopsBeforeLaterEntriesStart) {
    config::Config config;
    // Four rounds keep bcrypt hashing cheap; the App supplies this config to the hashing.
    config.hashing.rounds = 4;
    testkit::App app(std::move(config));
    int started = 0;
    PendingValues<Account> values;
    // A 73-character password, over bcrypt's 72-byte input limit, so hashing fails with status 422
    // before the name's pending task starts.
    values.set(kPassword, hashed_password(hash::Password(std::string(73, 'x'))));
    values.set(kName, ValueSource<std::string>::pending(counted(started, "never")));
    auto out = app.run(std::move(values).resolve());
    ASSERT_FALSE(out);
    EXPECT_EQ(started, 0);
    EXPECT_EQ(out.error().status(), 422);
}

TEST(PendingValues, PasswordIsHashedWhenResolved) {
    config::Config config;
    config.hashing.rounds = 4;
    testkit::App app(std::move(config));
    PendingValues<Account> values;
    values.set(kPassword, hashed_password(hash::Password("secret")));
    auto out = app.run(std::move(values).resolve());
    ASSERT_TRUE(out) << out.error().to_string();
    Account account;
    std::move(*out->front()).apply(account);
    // The resolved field holds a bcrypt hash that verifies against the original text.
    EXPECT_TRUE(hash::is_bcrypt(account.password.as_str()));
    EXPECT_TRUE(app.run(hash::verify("secret", account.password)));
}

TEST(PendingValues, CreatesRecordOutsideOnlyForAParentKeyTheScopeDoesNotFix) {
    PendingValues<Account> plain;
    plain.set(kId, ValueSource<std::int64_t>(1));
    // Without a true third argument the entry is not a parent key, so nothing is created outside.
    EXPECT_FALSE(plain.creates_record_outside([](std::string_view) { return false; }));

    PendingValues<Account> parent;
    // true marks id as a parent key. The list then creates a record outside unless the predicate
    // reports that the scope fixes id.
    parent.set(kId, ValueSource<std::int64_t>(1), true);
    EXPECT_TRUE(parent.creates_record_outside([](std::string_view) { return false; }));
    EXPECT_FALSE(parent.creates_record_outside([](std::string_view column) { return column == "id"; }));
}

TEST(PendingValues, RemoveWhereThatMatchesNothingKeepsTheList) {
    PendingValues<Account> values;
    values.set(kName, ValueSource<std::string>(std::string("a")));
    values.set(kId, ValueSource<std::int64_t>(1));
    // No entry is named email, so the list is unchanged. Removing name afterwards leaves id alone.
    values.remove_where([](std::string_view column) { return column == "email"; });
    EXPECT_EQ(columns_of(values), (std::vector<std::string_view>{"name", "id"}));
    values.remove_where([](std::string_view column) { return column == "name"; });
    EXPECT_EQ(columns_of(values), (std::vector<std::string_view>{"id"}));
}

}  // namespace
}  // namespace halvern::model::write

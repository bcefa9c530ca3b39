#include <halvern/model/write/first_or_create.hpp>

#include <halvern/db/neutral/transaction.hpp>
#include <halvern/task/notify.hpp>
#include <halvern/task/spawn.hpp>

#include "model/write_fixture.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <optional>
#include <string>
#include <vector>

// A user whose create waits, after its look-up found nothing, until a second create has got as
// far: two find-or-creates of one address then both insert, and the database picks the winner.
namespace halvern::model::fakes::racer {

// Counts creating-hook calls across both racers. It is inline and global, so the race test resets
// it to 0 before starting.
inline std::atomic<int> g_arrived{0};
// Released by the second racer to arrive, which wakes the first.
inline halvern::task::Notify g_both_looked;

struct Racer {
    std::int64_t id = 0;
    std::string name;
    std::string email;
    std::string password;

    // The first caller (fetch_add returns 0) waits, and the second (returns 1) wakes it. By then
    // both have passed their lookups, so both go on to insert the same email.
    static halvern::task::Task<halvern::Result<>> creating(halvern::db::builder::Values&) {
        if (g_arrived.fetch_add(1) == 1) {
            g_both_looked.notify_one();
        } else {
            co_await g_both_looked.notified();
        }
        co_return halvern::Result<>{};
    }

    HALVERN_MODEL(Racer);
};

}  // namespace halvern::model::fakes::racer

// Racer maps the users table with only these four columns.
HALVERN_MODEL_COLUMNS(halvern::model::fakes::racer::Racer, "users", id, name, email, password)

inline const halvern::model::ModelInfo<halvern::model::fakes::racer::Racer>& halvern::model::fakes::racer::Racer::info() noexcept {
    static const auto info = halvern::model::describe(halvern::model::ModelInfo<Racer>{
        .name = "Racer", .table = columns::kTable, .morph_name = "racer", .key = columns::id, .route_key = "id",
        .columns = columns::list()});
    return info;
}

namespace halvern::model::write {
namespace {

using halvern::model::fakes::racer::Racer;
using halvern::model::fakes::User;
using db::builder::expr::col;
using db::builder::expr::Expr;
using UserColumns = User::columns;

// Sets a name and a password but no email, so the tests can vary whether the email comes from the
// condition or from an explicit set.
create::Create<User> new_user(std::string name = "Ada") {
    return User::create().set(UserColumns::name, std::move(name)).set(UserColumns::password, hash::PasswordHash("stored"));
}

// Consumes the prepared find-or-create and yields the model together with whether it was inserted;
// run yields only the model.
template <class M>
task::Task<Result<Outcome<M>>> outcome_of(FirstOrCreate<M> prepared) {
    auto run = std::move(prepared).outcome();
    co_return co_await std::move(run);
}

// Row count of users on the default connection, read through the query builder rather than the
// model layer.
task::Task<Result<std::uint64_t>> users() {
    auto count = db::builder::Builder::table("users").count();
    co_return co_await std::move(count);
}

class FirstOrCreateOnSqlite : public fakes::WriteDatabase {
protected:
    void SetUp() override {
        fakes::WriteDatabase::SetUp();
        // One user, whose email the later tests either match or collide with.
        exec("INSERT INTO users (id, name, email, password, created_at, updated_at) VALUES (1, 'Existing', 'ada@example.com', 'x', "
             "'2024-01-01 00:00:00', '2024-01-01 00:00:00')");
    }
};

TEST_F(FirstOrCreateOnSqlite, ReturnsAMatchingRowWithoutInserting) {
    // The email matches user 1, so nothing is inserted: the count stays 1 and no Created event is
    // recorded.
    auto outcome = run(outcome_of(User::first_or_create(UserColumns::email.eq("ada@example.com"), new_user())));
    ASSERT_TRUE(outcome) << outcome.error().to_string();
    EXPECT_FALSE(outcome->was_inserted());
    EXPECT_EQ(std::move(*outcome).into_model().name, "Existing");
    EXPECT_EQ(run(users()).value_or(0), 1u);
    EXPECT_TRUE(events().empty());
}

TEST_F(FirstOrCreateOnSqlite, InsertsTheConditionsAttributesWithTheCreatesValues) {
    // No row has this email, so the insert takes the email from the condition and the name 'Bob'
    // from the create, and it dispatches Created<User>.
    auto outcome = run(outcome_of(User::first_or_create(UserColumns::email.eq("bob@example.com"), new_user("Bob"))));
    ASSERT_TRUE(outcome) << outcome.error().to_string();
    EXPECT_TRUE(outcome->was_inserted());
    auto user = std::move(*outcome).into_model();
    EXPECT_EQ(user.email, "bob@example.com");
    EXPECT_EQ(user.name, "Bob");
    EXPECT_EQ(events(), (std::vector<std::string>{std::string(fakes::kCreatedUser)}));
}

TEST_F(FirstOrCreateOnSqlite, ACreateValueForAConditionColumnIsInserted) {
    // Condition and create both give the name 'Cy', and the create also sets an email; the
    // inserted model carries both. run yields the model without an Outcome.
    auto create = new_user("Cy").set(UserColumns::email, "cy@example.com");
    auto model = run(User::first_or_create(UserColumns::name.eq("Cy"), std::move(create)).run());
    ASSERT_TRUE(model) << model.error().to_string();
    EXPECT_EQ(model->name, "Cy");
    EXPECT_EQ(model->email, "cy@example.com");
}

TEST_F(FirstOrCreateOnSqlite, WithoutAConditionTakesAnyRow) {
    // With nullopt as the condition any row matches, so the seeded user comes back even though no
    // row has this email. It inserts only once the table is empty.
    auto outcome = run(outcome_of(User::first_or_create(std::nullopt, new_user().set(UserColumns::email, "new@example.com"))));
    ASSERT_TRUE(outcome);
    EXPECT_FALSE(outcome->was_inserted());
    exec("DELETE FROM users");
    auto inserted = run(outcome_of(User::first_or_create(std::nullopt, new_user().set(UserColumns::email, "new@example.com"))));
    ASSERT_TRUE(inserted) << inserted.error().to_string();
    EXPECT_TRUE(inserted->was_inserted());
}

TEST_F(FirstOrCreateOnSqlite, AViolationOutsideTheConditionIsReturned) {
    // No user is named Nobody, so it inserts, but the email collides with user 1. That unique
    // column is not in the condition, so the violation is returned as an error rather than
    // answered with a lookup.
    auto outcome = run(outcome_of(User::first_or_create(UserColumns::name.eq("Nobody"),
                                                        new_user("Nobody").set(UserColumns::email, "ada@example.com"))));
    ASSERT_FALSE(outcome);
    EXPECT_TRUE(db::diagnostics::is_unique_violation(outcome.error())) << outcome.error().to_string();
}

// Two tasks look for one address at once; both find nothing and insert. The loser's insert is
// refused, and it returns the winner's row.
task::Task<Result<std::vector<Outcome<Racer>>>> race() {
    auto make = [] {
        auto create = Racer::create().set(Racer::columns::name, "R").set(Racer::columns::password, "x");
        return outcome_of(Racer::first_or_create(Racer::columns::email.eq("race@example.com"), std::move(create)));
    };
    // spawn starts both tasks before either is joined, so they run concurrently and meet in
    // Racer::creating.
    auto first = task::spawn(make());
    auto second = task::spawn(make());
    auto one = co_await first.join();
    auto two = co_await second.join();
    std::vector<Outcome<Racer>> outcomes;
    // Each join yields a tuple whose first element is the task's result. The first failure is
    // returned as it is.
    for (auto* joined : {&one, &two}) {
        auto& result = std::get<0>(*joined);
        if (!result) co_return std::unexpected(std::move(result).error());
        outcomes.push_back(std::move(*result));
    }
    co_return outcomes;
}

TEST_F(FirstOrCreateOnSqlite, TheLoserOfAnInsertRaceReturnsTheWinnersRow) {
    // g_arrived survives between tests. A leftover count would change which racer waits and which
    // notifies.
    halvern::model::fakes::racer::g_arrived = 0;
    auto outcomes = run(race());
    ASSERT_TRUE(outcomes) << outcomes.error().to_string();
    ASSERT_EQ(outcomes->size(), 2u);
    // Exactly one outcome is an insert, and both carry the same id. The table holds the seeded
    // user plus one racer, so the count is 2.
    EXPECT_NE((*outcomes)[0].was_inserted(), (*outcomes)[1].was_inserted());
    auto a = std::move((*outcomes)[0]).into_model();
    auto b = std::move((*outcomes)[1]).into_model();
    EXPECT_EQ(a.id, b.id);
    EXPECT_EQ(run(users()).value_or(0), 2u);
}

// Inside the task's transaction a refused insert rolls back to its savepoint only.
task::Task<Result<std::uint64_t>> violation_then_insert() {
    auto connection = db::default_connection();
    if (!connection) co_return std::unexpected(std::move(connection).error());
    // Both steps run in one transaction. The find-or-create must fail on the email collision, and
    // the insert after it must still succeed, which it could not if the failure had aborted the
    // whole transaction.
    auto transaction = db::run_in_transaction(*connection, [](const db::AnyTransaction&) -> task::Task<Result<std::uint64_t>> {
        auto refused = outcome_of(User::first_or_create(UserColumns::name.eq("Nobody"),
                                                        new_user("Nobody").set(UserColumns::email, "ada@example.com")));
        auto outcome = co_await std::move(refused);
        // A successful outcome means the duplicate got in, so it is turned into an error that
        // fails the test.
        if (outcome) co_return std::unexpected(error::Error::msg("the duplicate was inserted"));
        auto later = new_user("Later").set(UserColumns::email, "later@example.com").run();
        auto made = co_await std::move(later);
        if (!made) co_return std::unexpected(std::move(made).error());
        // The value only marks success; the real count is read after commit.
        co_return std::uint64_t{1};
    });
    auto done = co_await std::move(transaction);
    if (!done) co_return done;
    // After commit, the seeded user plus 'Later', with no 'Nobody' row, gives 2.
    auto count = users();
    co_return co_await std::move(count);
}

TEST_F(FirstOrCreateOnSqlite, AViolationInsideATransactionLeavesItUsable) {
    auto rows = run(violation_then_insert());
    ASSERT_TRUE(rows) << rows.error().to_string();
    EXPECT_EQ(*rows, 2u);
}

TEST(ConditionAttributes, TakeThePairsOnTheModelsOwnColumns) {
    // Builds a column = value condition from a plain or hand-qualified name, forms the typed
    // columns don't produce.
    auto equal = [](std::string_view column, std::string value) {
        return col(column).eq(Expr(db::neutral::value::Value(std::move(value))));
    };
    struct Case {
        const char* name;
        db::builder::expr::Condition condition;
        std::vector<std::pair<std::string, std::string>> attributes;
    };
    std::vector<Case> cases;
    cases.push_back({"qualified by the table", UserColumns::email.eq("x@example.com"), {{"email", "x@example.com"}}});
    cases.push_back({"bare", equal("name", "Ada"), {{"name", "Ada"}}});
    // Pairs on another table's column, or on a column User does not declare, are dropped.
    cases.push_back({"another table", equal("accounts.email", "x@example.com"), {}});
    cases.push_back({"undeclared column", equal("nickname", "A"), {}});
    // Both pairs name the name column, one bare and one qualified by users; the later one, 'B',
    // wins.
    cases.push_back({"the later of two", std::move(equal("name", "A")).and_(equal("users.name", "B")), {{"name", "B"}}});
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case checks the number of collected pairs and each value's debug form.
        auto scope = condition_attributes<User>(c.condition);
        auto values = scope.to_values();
        ASSERT_EQ(values.size(), c.attributes.size());
        for (const auto& [column, value] : c.attributes) {
            const auto* got = values.get(column);
            ASSERT_NE(got, nullptr);
            EXPECT_EQ(got->to_debug_string(), Expr(db::neutral::value::Value(value)).to_debug_string());
        }
    }
    // An is_null condition also yields an entry, here for remember_token.
    auto null = condition_attributes<User>(UserColumns::remember_token.is_null()).to_values();
    ASSERT_NE(null.get("remember_token"), nullptr);
    // No condition yields no attributes.
    EXPECT_TRUE(condition_attributes<User>(std::nullopt).to_values().empty());
}

}  // namespace
}  // namespace halvern::model::write

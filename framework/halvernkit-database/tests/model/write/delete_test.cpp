/*
 * Tests that deleting a model instance removes only its own row, on the connection it was read
 * from, after its deleting hook has allowed it and before a Deleted event is dispatched.
 * DeleteOnSqlite seeds posts 1, 2 and 3, with post 2 titled 'keep', into both the default "main"
 * database and a second "other" one. Its helpers read models back through the model query API,
 * ordered by key. Each test reads a model and hands it by value to remove, which consumes it
 * through delete_. It then checks the ids left and the event names WriteDatabase recorded.
 */
#include <halvern/model/write/delete.hpp>

#include "model/write_fixture.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

// A post that refuses to be deleted while its title is "keep".
namespace halvern::model::fakes::guarded {

// Maps only id and title of the posts table, so a Guarded read of row 2 carries the title 'keep'
// that makes its deleting hook refuse.
struct Guarded {
    std::int64_t id = 0;
    std::string title;

    // Runs before the row is deleted. An error here aborts the delete, and
    // AFailingDeletingHookKeepsTheRow sees this message unchanged as the delete's error, with no
    // event recorded.
    static halvern::task::Task<halvern::Result<>> deleting(const Guarded& post) {
        if (post.title == "keep") co_return std::unexpected(halvern::error::Error::msg("this post stays"));
        co_return halvern::Result<>{};
    }

    HALVERN_MODEL(Guarded);
};

}  // namespace halvern::model::fakes::guarded

HALVERN_MODEL_COLUMNS(halvern::model::fakes::guarded::Guarded, "posts", id, title)

inline const halvern::model::ModelInfo<halvern::model::fakes::guarded::Guarded>& halvern::model::fakes::guarded::Guarded::info() noexcept {
    // Built once on first call and then shared; key = columns::id is what read_ids orders by.
    static const auto info = halvern::model::describe(halvern::model::ModelInfo<Guarded>{
        .name = "Guarded", .table = columns::kTable, .morph_name = "guarded", .key = columns::id, .route_key = "id",
        .columns = columns::list()});
    return info;
}

namespace halvern::model::write {
namespace {

using halvern::model::fakes::guarded::Guarded;
using halvern::model::fakes::Post;

class DeleteOnSqlite : public fakes::WriteDatabase {
protected:
    // Reassigns database_ to a manager that knows both connections; "main" is the default that
    // queries without a named connection use.
    DeleteOnSqlite() {
        // A second connection, "other", on a file of its own.
        config::database::Database database;
        database.default_ = "main";
        database.connection("main", settings());
        database.connection("other", settings("other.sqlite"));
        database_ = db::DatabaseManager::make(dir_, database);
    }

    void SetUp() override {
        fakes::WriteDatabase::SetUp();
        // Ids 1 to 3, with post 2 titled 'keep'. The same statement seeds "other" below, so both
        // databases start identical and a test can tell which one a delete touched.
        const char* insert = "INSERT INTO posts (id, user_id, title, category, excerpt, body, created_at, updated_at) VALUES "
                             "(1, 1, 'one', 'c', 'e', 'b', '2024-01-01 00:00:00', '2024-01-01 00:00:00'), "
                             "(2, 1, 'keep', 'c', 'e', 'b', '2024-01-01 00:00:00', '2024-01-01 00:00:00'), "
                             "(3, 1, 'three', 'c', 'e', 'b', '2024-01-01 00:00:00', '2024-01-01 00:00:00')";
        exec(insert);
        // The other file starts with no posts table, so the CREATE runs first, with the INSERT
        // appended in the same unprepared call.
        auto other = run(on_other(std::string("CREATE TABLE posts (id INTEGER PRIMARY KEY, user_id INTEGER NOT NULL, title TEXT "
                                              "NOT NULL, category TEXT NOT NULL, excerpt TEXT NOT NULL, body TEXT NOT NULL, "
                                              "cover TEXT, published_at TEXT, created_at TEXT, updated_at TEXT);") +
                                  insert));
        // An ASSERT in SetUp stops the test before its body if the second database could not be
        // prepared.
        ASSERT_TRUE(other) << other.error().to_string();
    }

    // Runs raw SQL on the "other" connection; a missing connection and a failed statement both
    // come back as the error.
    static task::Task<Result<>> on_other(std::string sql) {
        auto connection = db::connection("other");
        if (!connection) co_return std::unexpected(std::move(connection).error());
        auto run = connection->query(std::move(sql)).execute_unprepared();
        auto done = co_await std::move(run);
        if (!done) co_return std::unexpected(std::move(done).error());
        co_return Result<>{};
    }

    // Ids of all M rows in key order, on the default connection unless one is named. On a read
    // error it records a failure and returns an empty vector, so the following comparison fails
    // too.
    template <class M>
    std::vector<std::int64_t> ids(std::optional<std::string> connection = std::nullopt) {
        auto rows = run(read_ids<M>(std::move(connection)));
        EXPECT_TRUE(rows) << rows.error().to_string();
        return rows ? *rows : std::vector<std::int64_t>{};
    }

    template <class M>
    static task::Task<Result<std::vector<std::int64_t>>> read_ids(std::optional<std::string> connection) {
        // Ascending key order makes comparisons such as {2, 3} independent of the order the
        // database returns rows in.
        auto query = M::query().order_by(M::info().key.asc());
        if (connection) query = std::move(query).connection(*connection);
        auto read = std::move(query).get();
        auto models = co_await std::move(read);
        if (!models) co_return std::unexpected(std::move(models).error());
        std::vector<std::int64_t> out;
        for (const auto& model : *models) out.push_back(model.id);
        co_return out;
    }

    // Loads the row with this id. A failed or empty find marks the test failed and yields a
    // default M, whose id is 0.
    template <class M>
    M read(std::int64_t id, std::optional<std::string> connection = std::nullopt) {
        auto found = run(find<M>(id, std::move(connection)));
        EXPECT_TRUE(found && *found);
        return found && *found ? std::move(**found) : M{};
    }
    // Same as read but hands back the raw result, with nullopt when no row has the id.
    template <class M>
    static task::Task<Result<std::optional<M>>> find(std::int64_t id, std::optional<std::string> connection) {
        auto query = M::query();
        if (connection) query = std::move(query).connection(*connection);
        auto read = std::move(query).find(id);
        co_return co_await std::move(read);
    }
};

// Takes the model by value because delete_ consumes it; a test that needs the instance again
// copies it first.
template <class M>
task::Task<Result<>> remove(M model) {
    auto done = std::move(model).delete_();
    co_return co_await std::move(done);
}

// Post 1 goes, 2 and 3 stay, and exactly one Deleted<Post> event is recorded.
TEST_F(DeleteOnSqlite, RemovesOnlyTheInstancesRowAndAnnounces) {
    auto post = read<Post>(1);
    auto done = run(remove(std::move(post)));
    ASSERT_TRUE(done) << done.error().to_string();
    EXPECT_EQ(ids<Post>(), (std::vector<std::int64_t>{2, 3}));
    EXPECT_EQ(events(), (std::vector<std::string>{std::string(fakes::kDeletedPost)}));
}

TEST_F(DeleteOnSqlite, ARowAlreadyGoneIsNoErrorAndStillAnnounces) {
    auto post = read<Post>(1);
    // The copy still describes row 1 after the first delete has removed that row.
    auto again = post;
    ASSERT_TRUE(run(remove(std::move(post))));
    // The inspector is installed after the first delete, so only the second delete's Deleted event
    // can set announced.
    std::optional<std::int64_t> announced;
    on_event([&](const lifecycle::AnyEvent& event) -> Result<> {
        if (const auto* deleted = event.get<lifecycle::Deleted<Post>>()) announced = deleted->model.id;
        return {};
    });
    auto done = run(remove(std::move(again)));
    ASSERT_TRUE(done) << done.error().to_string();
    EXPECT_EQ(announced, 1);
    // One event per delete: deleting a row that is already gone still announces it.
    EXPECT_EQ(events().size(), 2u);
}

// Row 2 is titled 'keep', so the hook refuses. The ids are read as Post because Guarded maps the
// same table.
TEST_F(DeleteOnSqlite, AFailingDeletingHookKeepsTheRow) {
    auto guarded = read<Guarded>(2);
    auto done = run(remove(std::move(guarded)));
    ASSERT_FALSE(done);
    EXPECT_EQ(done.error().to_string(), "this post stays");
    EXPECT_EQ(ids<Post>(), (std::vector<std::int64_t>{1, 2, 3}));
    EXPECT_TRUE(events().empty());
}

// The instance read from "other" keeps that connection. Its delete removes id 3 there and leaves
// the default database's three rows alone.
TEST_F(DeleteOnSqlite, DeletesOnTheConnectionTheInstanceCameFrom) {
    auto post = read<Post>(3, "other");
    ASSERT_TRUE(run(remove(std::move(post))));
    EXPECT_EQ(ids<Post>("other"), (std::vector<std::int64_t>{1, 2}));
    EXPECT_EQ(ids<Post>(), (std::vector<std::int64_t>{1, 2, 3}));
}

TEST_F(DeleteOnSqlite, WithoutEventsDeletesSilently) {
    auto post = read<Post>(1);
    // without_events wraps the whole delete task, so nothing is recorded, yet the row is still
    // removed.
    auto done = run(lifecycle::without_events(remove(std::move(post))));
    ASSERT_TRUE(done) << done.error().to_string();
    EXPECT_EQ(ids<Post>(), (std::vector<std::int64_t>{2, 3}));
    EXPECT_TRUE(events().empty());
}

TEST_F(DeleteOnSqlite, AListenerErrorLeavesTheRowDeleted) {
    // The listener fails every event, so the delete reports "listener failed". The row is gone
    // anyway, because the event is dispatched after the row was deleted.
    on_event([](const lifecycle::AnyEvent&) -> Result<> { return std::unexpected(error::Error::msg("listener failed")); });
    auto done = run(remove(read<Post>(1)));
    ASSERT_FALSE(done);
    EXPECT_EQ(done.error().to_string(), "listener failed");
    EXPECT_EQ(ids<Post>(), (std::vector<std::int64_t>{2, 3}));
}

}  // namespace
}  // namespace halvern::model::write

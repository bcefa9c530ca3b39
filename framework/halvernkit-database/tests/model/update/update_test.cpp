/*
 * Tests model updates against SQLite. Each test builds an Update from a target model, runs it, and
 * then reads the row back by key to compare the stored values, the target's fields and the events
 * raised. The fixture freezes the clock and quietly stores one post; tests then move the clock to
 * see whether updated_at changes. Draft reads the same posts table through an updating hook, which
 * lets the tests check hooks that undo changes. The file also covers save_changes on a copied
 * model and the delete that key_scoped builds.
 */
#include <halvern/model/create.hpp>
#include <halvern/model/update.hpp>

#include <halvern/db/builder/compile.hpp>

#include "model/write_fixture.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

// A post whose updating hook puts back the title "Hello" in place of "revert".
namespace halvern::model::fakes::draft {

// Maps the posts table with both timestamps, so it can reread and update the row that the fixture
// stored as a Post.
struct Draft {
    std::int64_t id = 0;
    std::int64_t user_id = 0;
    std::string title;
    std::string category;
    std::string excerpt;
    std::string body;
    halvern::db::neutral::Timestamp created_at{};
    halvern::db::neutral::Timestamp updated_at{};

    // Runs before the write. It turns "revert" back into "Hello", the stored title, so that change
    // no longer differs from the row.
    static halvern::task::Task<halvern::Result<>> updating(Draft& draft) {
        if (draft.title == "revert") draft.title = "Hello";
        co_return halvern::Result<>{};
    }

    HALVERN_MODEL(Draft);
};

}  // namespace halvern::model::fakes::draft

HALVERN_MODEL_COLUMNS(halvern::model::fakes::draft::Draft, "posts", id, user_id, title, category, excerpt, body, created_at, updated_at)

inline const halvern::model::ModelInfo<halvern::model::fakes::draft::Draft>& halvern::model::fakes::draft::Draft::info() noexcept {
    // Declaring created_at and updated_at is what lets an update stamp updated_at from the clock.
    static const auto info = halvern::model::describe(halvern::model::ModelInfo<Draft>{
        .name = "Draft",
        .table = columns::kTable,
        .morph_name = "draft",
        .key = columns::id,
        .route_key = "id",
        .columns = columns::list(),
        .created_at = halvern::model::timestamp<&Draft::created_at>("created_at"),
        .updated_at = halvern::model::timestamp<&Draft::updated_at>("updated_at"),
    });
    return info;
}

namespace halvern::model::update {
namespace {

using halvern::model::fakes::draft::Draft;
using halvern::model::fakes::Post;
using halvern::model::fakes::User;
using create::Create;
using db::neutral::Timestamp;
using PostColumns = Post::columns;

// quietly() keeps the creation from being announced, in the same way that
// QuietUpdateAnnouncesNothing shows for updates.
task::Task<Result<Post>> stored_post() {
    auto create = Create<Post>::make()
                      .set(PostColumns::user_id, std::int64_t{1})
                      .set(PostColumns::title, "Hello")
                      .set(PostColumns::category, "notes")
                      .set(PostColumns::excerpt, "short")
                      .set(PostColumns::body, "long")
                      .quietly();
    co_return co_await std::move(create).run();
}

template <class M>
task::Task<Result<std::optional<M>>> reread(std::int64_t id) {
    // Gives an empty optional when no row has the id, which the changed-key test relies on.
    auto find = M::query().find(id);
    co_return co_await std::move(find);
}

// Runs `update` on `target`, then reads the row back by `id`.
template <class M>
task::Task<std::pair<Result<>, Result<std::optional<M>>>> update_and_reread(M&, Update<M> update, std::int64_t id) {
    // The write is awaited before the read starts, so the read sees the row as it is after the
    // update.
    auto write = std::move(update).run();
    auto written = co_await std::move(write);
    auto read = reread<M>(id);
    auto row = co_await std::move(read);
    co_return std::make_pair(std::move(written), std::move(row));
}

class UpdateOnSqlite : public fakes::WriteDatabase {
protected:
    void SetUp() override {
        fakes::WriteDatabase::SetUp();
        // The post is created at 1'700'000'000 seconds, so both of its timestamps equal
        // Timestamp{1'700'000'000, 0}.
        freeze(1'700'000'000);
        auto made = run(stored_post());
        ASSERT_TRUE(made) << made.error().to_string();
        post_ = std::move(*made);
    }

    Post post_;
};

// Setting the title to its current value writes nothing: updated_at keeps the creation time even
// though the clock has moved, and no event is raised.
TEST_F(UpdateOnSqlite, SameValueWritesAndAnnouncesNothing) {
    app_.freeze_at(clock::Instant(std::chrono::seconds(1'800'000'000)));
    auto [written, row] = run(update_and_reread(post_, post_.update().set(PostColumns::title, "Hello"), post_.id));
    ASSERT_TRUE(written) << written.error().to_string();
    ASSERT_TRUE(row && *row);
    EXPECT_EQ((*row)->updated_at, (Timestamp{1'700'000'000, 0}));
    EXPECT_EQ(post_.updated_at, (Timestamp{1'700'000'000, 0}));
    EXPECT_TRUE(events().empty());
}

// The clock's 123'456'789 nanoseconds are stored as 123'456'000, truncated to microseconds. The
// Updated event lists title and then updated_at.
TEST_F(UpdateOnSqlite, WritesTheChangedColumnAndATruncatedUpdatedAt) {
    app_.freeze_at(clock::Instant(std::chrono::seconds(1'800'000'000) + std::chrono::nanoseconds(123'456'789)));
    std::vector<std::string_view> changed;
    on_event([&](const lifecycle::AnyEvent& event) -> Result<> {
        if (const auto* updated = event.get<lifecycle::Updated<Post>>()) changed = updated->changes.columns();
        return {};
    });
    auto [written, row] = run(update_and_reread(post_, Update<Post>::make(post_).set(PostColumns::title, "Renamed"), post_.id));
    ASSERT_TRUE(written) << written.error().to_string();
    ASSERT_TRUE(row && *row);
    EXPECT_EQ((*row)->title, "Renamed");
    EXPECT_EQ(post_.title, "Renamed");
    EXPECT_EQ(post_.updated_at, (Timestamp{1'800'000'000, 123'456'000}));
    EXPECT_EQ((*row)->updated_at, post_.updated_at);
    EXPECT_EQ((*row)->created_at, (Timestamp{1'700'000'000, 0}));
    EXPECT_EQ(changed, (std::vector<std::string_view>{"title", "updated_at"}));
    EXPECT_EQ(events(), (std::vector<std::string>{std::string(fakes::kUpdatedPost)}));
}

// An explicit updated_at is written as given instead of the clock's time.
TEST_F(UpdateOnSqlite, AnUpdatedAtItSetsIsKept) {
    app_.freeze_at(clock::Instant(std::chrono::seconds(1'800'000'000)));
    auto update = Update<Post>::make(post_).set(PostColumns::title, "Renamed").set(PostColumns::updated_at, Timestamp{1'650'000'000, 0});
    auto [written, row] = run(update_and_reread(post_, std::move(update), post_.id));
    ASSERT_TRUE(written) << written.error().to_string();
    ASSERT_TRUE(row && *row);
    EXPECT_EQ((*row)->updated_at, (Timestamp{1'650'000'000, 0}));
}

// The update finds the row by the old key and writes id 77. The row keeps its title at the new id,
// and nothing remains at the old one.
TEST_F(UpdateOnSqlite, AChangedKeyIsWrittenToTheRowFoundByTheOldKey) {
    const std::int64_t old_id = post_.id;
    auto [written, row] = run(update_and_reread(post_, Update<Post>::make(post_).set(PostColumns::id, std::int64_t{77}), 77));
    ASSERT_TRUE(written) << written.error().to_string();
    ASSERT_TRUE(row && *row);
    EXPECT_EQ((*row)->title, "Hello");
    auto old = run(reread<Post>(old_id));
    ASSERT_TRUE(old);
    EXPECT_FALSE(*old);
}

// A 73-character password fails with status 422 before anything is written. The target keeps
// "Ada", and no event is raised.
TEST_F(UpdateOnSqlite, AFailingValueLeavesTargetAndRowUntouched) {
    User user{};
    user.id = 5;
    user.name = "Ada";
    auto [written, row] = run(update_and_reread(
        user, Update<User>::make(user).set(User::columns::name, "Bob").set(User::columns::password, hash::Password(std::string(73, 'x'))), 5));
    ASSERT_FALSE(written);
    EXPECT_EQ(written.error().status(), 422);
    EXPECT_EQ(user.name, "Ada");
    EXPECT_TRUE(events().empty());
}

// The hook undoes the only change, so nothing is written: the title stays "Hello", updated_at
// keeps the creation time, and no event is raised.
TEST_F(UpdateOnSqlite, AHookThatRevertsEveryChangeWritesNothing) {
    auto draft = run(reread<Draft>(post_.id));
    ASSERT_TRUE(draft && *draft);
    Draft target = std::move(**draft);
    app_.freeze_at(clock::Instant(std::chrono::seconds(1'800'000'000)));
    auto [written, row] = run(update_and_reread(target, Update<Draft>::make(target).set(Draft::columns::title, "revert"), post_.id));
    ASSERT_TRUE(written) << written.error().to_string();
    ASSERT_TRUE(row && *row);
    EXPECT_EQ((*row)->title, "Hello");
    EXPECT_EQ((*row)->updated_at, (Timestamp{1'700'000'000, 0}));
    EXPECT_TRUE(events().empty());
}

// The hook undoes the title but not the excerpt, so only the excerpt and the stamped updated_at
// are written and reported.
TEST_F(UpdateOnSqlite, AHookThatRevertsSomeChangesLeavesTheOthersAndUpdatedAt) {
    auto draft = run(reread<Draft>(post_.id));
    ASSERT_TRUE(draft && *draft);
    Draft target = std::move(**draft);
    app_.freeze_at(clock::Instant(std::chrono::seconds(1'800'000'000)));
    std::vector<std::string_view> changed;
    on_event([&](const lifecycle::AnyEvent& event) -> Result<> {
        if (const auto* updated = event.get<lifecycle::Updated<Draft>>()) changed = updated->changes.columns();
        return {};
    });
    auto update = Update<Draft>::make(target).set(Draft::columns::title, "revert").set(Draft::columns::excerpt, "new excerpt");
    auto [written, row] = run(update_and_reread(target, std::move(update), post_.id));
    ASSERT_TRUE(written) << written.error().to_string();
    ASSERT_TRUE(row && *row);
    EXPECT_EQ((*row)->excerpt, "new excerpt");
    EXPECT_EQ((*row)->title, "Hello");
    EXPECT_EQ(changed, (std::vector<std::string_view>{"excerpt", "updated_at"}));
}

// Writes the differences between working and before to the row with the given key; the empty
// Values adds no further columns.
task::Task<Result<>> save(Post& working, std::int64_t key, Post before) {
    auto write = save_changes<Post>(working, key, std::move(before), db::builder::Values{});
    co_return co_await std::move(write);
}

// working is a copy, so post_ keeps no cover. working's updated_at is stamped and matches the
// stored row.
TEST_F(UpdateOnSqlite, SaveChangesWritesACopyTheCallerChanged) {
    Post before = Post::fresh_copy(post_);
    Post working = post_;
    working.cover = "cover.png";
    auto saved = run(save(working, post_.id, std::move(before)));
    ASSERT_TRUE(saved) << saved.error().to_string();
    auto row = run(reread<Post>(post_.id));
    ASSERT_TRUE(row && *row);
    EXPECT_EQ((*row)->cover, std::optional<std::string>("cover.png"));
    EXPECT_EQ((*row)->updated_at, working.updated_at);
    EXPECT_EQ(post_.cover, std::nullopt);
}

TEST_F(UpdateOnSqlite, QuietUpdateAnnouncesNothing) {
    auto [written, row] = run(update_and_reread(post_, Update<Post>::make(post_).set(PostColumns::title, "Quiet").quietly(), post_.id));
    ASSERT_TRUE(written) << written.error().to_string();
    EXPECT_EQ((*row)->title, "Quiet");
    EXPECT_TRUE(events().empty());
}

// Compiles as a delete, so the test shows where key_scoped puts the filter, order and limit.
std::string sqlite_of(const db::builder::Builder& builder) {
    auto compiled = db::builder::compile::compile(db::backend::Dialect::sqlite, db::builder::execute::Operation::Delete{builder.query()});
    return compiled ? compiled->sql : compiled.error().to_string();
}

// A filter-only query is left as it is. With an order and a limit, the ordered, limited select of
// ids moves into a derived table, and the outer statement keeps only rows whose id is among those
// keys.
TEST(KeyScoped, LeavesPlainConditionsAndWrapsOrderedLimitedQueries) {
    auto plain = key_scoped(Post::query().filter(PostColumns::user_id.eq(std::int64_t{1})));
    EXPECT_EQ(sqlite_of(plain.builder()), "delete from `posts` where `posts`.`user_id` = ?");
    auto ordered = key_scoped(Post::query().filter(PostColumns::user_id.eq(std::int64_t{1})).order_by(PostColumns::id.desc()).limit(2));
    EXPECT_EQ(sqlite_of(ordered.builder()),
              "delete from `posts` where `posts`.`id` in (select `halvern_key` from (select `posts`.`id` as `halvern_key` "
              "from `posts` where `posts`.`user_id` = ? order by `posts`.`id` desc limit 2) as `halvern_keys`)");
}

}  // namespace
}  // namespace halvern::model::update

/*
 * These tests run `ModelQuery<Post>` reads against a fixture database seeded with three posts.
 * They cover ordering, ANDed filters, own-column selection, `first`, `first_or_fail` and `find`,
 * failure when a row does not decode, and which connection a read uses. `Archived` reads the same
 * `posts` table but names the "other" connection in its info, so it shows that a model's own
 * connection choice applies. `CountingLoad` shows that every read hands its models to eager loads,
 * even when there are none. The `ModelScope` tests check the order and merging of column values,
 * and the refusal of a read-only scope.
 */
#include <halvern/db/builder/compile.hpp>
#include <halvern/model/query.hpp>

#include "model/fixtures.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <vector>

// A model that lives on the named connection "other".
namespace halvern::model::fakes::archived {
struct Archived {
    std::int64_t id = 0;
    std::string title;

    HALVERN_MODEL(Archived);
};
}  // namespace halvern::model::fakes::archived

// The table is "posts", the same as Post, so a row written on the "other" connection can be read
// back through either model.
HALVERN_MODEL_COLUMNS(halvern::model::fakes::archived::Archived, "posts", id, title)

inline const halvern::model::ModelInfo<halvern::model::fakes::archived::Archived>& halvern::model::fakes::archived::Archived::info() noexcept {
    // Built once and cached. `.connection = "other"` is what makes `Archived::query()` read from
    // that connection by default.
    static const auto info = halvern::model::describe(halvern::model::ModelInfo<Archived>{
        .name = "Archived", .table = columns::kTable, .morph_name = "archived", .key = columns::id, .route_key = "id",
        .columns = columns::list(), .connection = "other"});
    return info;
}

namespace halvern::model::query {
namespace {

using halvern::model::fakes::Post;
using db::builder::expr::Selection;

// Results are awaited before the checks: g++ 12 can't compile a co_await inside gtest's macros.
template <class T>
T expect_ok(Result<T> outcome) {
    EXPECT_TRUE(outcome) << outcome.error().to_string();
    // On error the failure is recorded and a default `T` is returned, so the test continues and
    // reports later checks too.
    return outcome ? std::move(*outcome) : T{};
}

std::vector<std::string> titles(const std::vector<Post>& posts) {
    std::vector<std::string> out;
    for (const auto& post : posts) out.push_back(post.title);
    return out;
}

class ModelQueryTest : public fakes::ModelDatabase {
protected:
    void SetUp() override {
        ModelDatabase::SetUp();
        // Post 2 belongs to user 2 and has a NULL published_at; posts 1 and 3 belong to user 1;
        // only post 3 is in category art.
        exec("INSERT INTO posts (id, user_id, title, category, excerpt, body, published_at, created_at, updated_at) VALUES "
             "(1, 1, 'first', 'news', 'e', 'b', '2024-01-01 00:00:00', '2024-01-01 00:00:00', '2024-01-01 00:00:00'),"
             "(2, 2, 'second', 'news', 'e', 'b', NULL, '2024-01-02 00:00:00', '2024-01-02 00:00:00'),"
             "(3, 1, 'third', 'art', 'e', 'b', '2024-01-03 00:00:00', '2024-01-03 00:00:00', '2024-01-03 00:00:00')");
    }
};

TEST_F(ModelQueryTest, GetReturnsEveryModelInRowOrder) {
    auto posts = run([]() -> task::Task<Result<std::vector<Post>>> {
        co_return co_await Post::query().order_by(Post::columns::id.desc()).get();
    }());
    auto got = expect_ok(std::move(posts));
    EXPECT_EQ(titles(got), (std::vector<std::string>{"third", "second", "first"}));
    ASSERT_EQ(got.size(), 3u);
    // Sorted by id descending, got[2] is post 1, whose published_at text decodes into this
    // Timestamp; post 2's NULL decodes to an empty optional.
    EXPECT_EQ(got[2].published_at, (db::neutral::Timestamp{1704067200, 0}));
    EXPECT_FALSE(got[1].published_at);
    EXPECT_EQ(got[0].category, "art");
    ASSERT_TRUE(got[0].connection_slot());
    // Posts read through the default query remember the connection they came from, here "main".
    EXPECT_EQ(*got[0].connection_slot(), "main");
    EXPECT_FALSE(got[0].author.is_loaded());
}

TEST_F(ModelQueryTest, ConditionsCombineWithAnd) {
    auto posts = run([]() -> task::Task<Result<std::vector<Post>>> {
        co_return co_await Post::query()
            .filter(Post::columns::user_id.eq(1))
            .filter(Post::columns::category.eq("news"))
            .get();
    }());
    // user 1 has posts 1 and 3, but post 3 is art, so only "first" passes both filters.
    EXPECT_EQ(titles(expect_ok(std::move(posts))), (std::vector<std::string>{"first"}));
    auto published = run([]() -> task::Task<Result<std::vector<Post>>> {
        co_return co_await Post::query().filter(Post::columns::published_at.is_null().not_()).order_by("id").get();
    }());
    EXPECT_EQ(titles(expect_ok(std::move(published))), (std::vector<std::string>{"first", "third"}));
}

TEST_F(ModelQueryTest, OwnColumnsComeFirstBeforeWhatTheQuerySelects) {
    // `select_own_columns` is called after the custom selection, yet `posts`.* is placed first in
    // the compiled SQL.
    auto query = Post::query().select({Selection::from("title as headline")}).select_own_columns();
    auto compiled = db::builder::compile::compile(db::backend::Dialect::sqlite,
                                                  db::builder::execute::Operation::Select{query.builder().query()});
    ASSERT_TRUE(compiled) << compiled.error().to_string();
    EXPECT_EQ(compiled->sql, "select `posts`.*, `title` as `headline` from `posts`");
    // Reading through a query that selects its own columns still decodes whole posts.
    auto first = run([](ModelQuery<Post> query) -> task::Task<Result<std::optional<Post>>> {
        co_return co_await std::move(query).filter(Post::columns::id.eq(2)).first();
    }(std::move(query)));
    auto post = expect_ok(std::move(first));
    ASSERT_TRUE(post);
    EXPECT_EQ(post->title, "second");
}

TEST_F(ModelQueryTest, FirstOfNothingIsNoneAndFirstOrFailIsNotFound) {
    auto none = run([]() -> task::Task<Result<std::optional<Post>>> {
        co_return co_await Post::query().filter(Post::columns::id.eq(99)).first();
    }());
    EXPECT_FALSE(expect_ok(std::move(none)));
    auto missing = run([]() -> task::Task<Result<Post>> {
        co_return co_await Post::query().filter(Post::columns::id.eq(99)).first_or_fail();
    }());
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().to_string(), "No query results for model `Post`.");
    // The not-found error carries status 404 and no key, because `first_or_fail` is not given one.
    EXPECT_EQ(missing.error().status(), 404);
    EXPECT_EQ(missing.error().type(), "halvern::model::ModelNotFound");
    EXPECT_NE(missing.error().to_debug_string().find(R"(ModelNotFound { model: "Post", key: None })"), std::string::npos)
        << missing.error().to_debug_string();
    auto found = run([]() -> task::Task<Result<std::optional<Post>>> { co_return co_await Post::query().find(3); }());
    auto post = expect_ok(std::move(found));
    ASSERT_TRUE(post);
    EXPECT_EQ(post->title, "third");
}

TEST(ModelNotFoundText, NamesTheKeyWhenThereIsOne) {
    // The first field is the key and the second is the model name, as the debug form below shows.
    EXPECT_EQ(error::Error::make(ModelNotFound{"7", "Post"}).to_string(), "No query results for model `Post` with the key `7`.");
    std::string debug;
    format_debug(debug, ModelNotFound{"7", "Post"});
    EXPECT_EQ(debug, R"(ModelNotFound { model: "Post", key: Some("7") })");
}

TEST_F(ModelQueryTest, ARowThatDoesNotDecodeFailsTheWholeRead) {
    exec("INSERT INTO posts (id, user_id, title, category, excerpt, body) VALUES (4, 1, 'bad', 'x', 'e', 'b');"
         "UPDATE posts SET created_at = NULL WHERE id = 4");
    auto posts = run([]() -> task::Task<Result<std::vector<Post>>> { co_return co_await Post::query().get(); }());
    // One undecodable row fails the whole `get` instead of being skipped, and the error names the
    // column.
    ASSERT_FALSE(posts);
    EXPECT_NE(posts.error().to_string().find("error occurred while decoding column created_at"), std::string::npos)
        << posts.error().to_string();
}

TEST_F(ModelQueryTest, AnInstanceQueryRunsOnTheConnectionTheInstanceCameFrom) {
    database_->add_connection("other", settings("other.sqlite"));
    auto other = *database_->connection("other");
    auto made = run([](db::AnyConnection db) -> task::Task<Result<db::sqlite::ExecResult>> {
        co_return co_await db.query("CREATE TABLE posts (id INTEGER PRIMARY KEY, user_id INTEGER, title TEXT, category TEXT, "
                                    "excerpt TEXT, body TEXT, cover TEXT, published_at TEXT, created_at TEXT, updated_at TEXT);"
                                    "INSERT INTO posts VALUES (1, 1, 'elsewhere', 'c', 'e', 'b', NULL, NULL, "
                                    "'2024-01-01 00:00:00', '2024-01-01 00:00:00')")
            .execute_unprepared();
    }(other));
    ASSERT_TRUE(made) << made.error().to_string();
    auto read = run([]() -> task::Task<Result<std::optional<Post>>> {
        co_return co_await Post::query().connection("other").filter(Post::columns::id.eq(1)).first();
    }());
    auto post = expect_ok(std::move(read));
    ASSERT_TRUE(post);
    ASSERT_TRUE(post->connection_slot());
    EXPECT_EQ(*post->connection_slot(), "other");
    auto again = run([](Post from) -> task::Task<Result<std::optional<Post>>> {
        // `query_for_key` runs on the connection the post came from, so it finds "elsewhere"; a
        // plain `find(1)` uses main and finds "first".
        co_return co_await Post::query_for_key(from).first();
    }(*post));
    EXPECT_EQ(expect_ok(std::move(again)).value_or(Post{}).title, "elsewhere");
    auto own = run([]() -> task::Task<Result<std::optional<Post>>> { co_return co_await Post::query().find(1); }());
    EXPECT_EQ(expect_ok(std::move(own)).value_or(Post{}).title, "first");
    // A model that names its connection reads from it unless told otherwise.
    auto archived = run([]() -> task::Task<Result<std::optional<halvern::model::fakes::archived::Archived>>> {
        co_return co_await halvern::model::fakes::archived::Archived::query().find(1);
    }());
    auto archive = expect_ok(std::move(archived));
    ASSERT_TRUE(archive);
    EXPECT_EQ(archive->title, "elsewhere");
    EXPECT_EQ(*archive->connection_slot(), "other");
    // A query that already names a connection keeps it.
    auto kept = Post::query().connection("main").inherit_connection(post->connection_slot());
    const auto* named = std::get_if<db::builder::ConnectionChoice::Named>(&kept.builder().connection_choice().kind);
    ASSERT_NE(named, nullptr);
    EXPECT_EQ(named->name, "main");
}

// An eager load that counts the models it was handed.
class CountingLoad final : public db::builder::EagerLoad, public EagerLoadOf<Post> {
public:
    explicit CountingLoad(std::shared_ptr<std::vector<std::size_t>> seen) : seen_(std::move(seen)) {}
    // Returning null means no merge with another eager load.
    std::shared_ptr<const db::builder::EagerLoad> merge(const db::builder::EagerLoad&) const override { return nullptr; }
    task::Task<Result<>> load(std::vector<Post>& models, std::source_location) const override {
        seen_->push_back(models.size());
        co_return Result<>{};
    }

private:
    std::shared_ptr<std::vector<std::size_t>> seen_;
};

TEST_F(ModelQueryTest, ReadsHandTheirModelsToRelationLoadingEvenWhenEmpty) {
    auto seen = std::make_shared<std::vector<std::size_t>>();
    auto query = Post::query().eager_load(std::make_shared<CountingLoad>(seen));
    // `q` is taken by value, so the same query, with its eager load, is used again for the second
    // read.
    auto all = run([](ModelQuery<Post> q) -> task::Task<Result<std::vector<Post>>> { co_return co_await q.get(); }(query));
    EXPECT_EQ(expect_ok(std::move(all)).size(), 3u);
    auto none = run([](ModelQuery<Post> q) -> task::Task<Result<std::optional<Post>>> {
        co_return co_await std::move(q).filter(Post::columns::id.eq(99)).first();
    }(query));
    EXPECT_FALSE(expect_ok(std::move(none)));
    // The load was called with 3 models and then with 0, so an empty result still reaches relation
    // loading.
    EXPECT_EQ(*seen, (std::vector<std::size_t>{3, 0}));
}

TEST(ModelScope, SetKeepsOneEntryPerColumnAtItsFirstPlace) {
    ModelScope scope;
    scope.set("title", "a");
    scope.set("body", "b");
    // Setting title again replaces its value but keeps its first position, so the order stays
    // title, body.
    scope.set("title", "c");
    auto values = scope.writable_values();
    ASSERT_TRUE(values);
    ASSERT_EQ(values->size(), 2u);
    EXPECT_EQ((*values)[0].column, "title");
    EXPECT_EQ((*values)[0].value.to_debug_string(), db::builder::expr::Expr("c").to_debug_string());
    EXPECT_EQ((*values)[1].column, "body");
    EXPECT_TRUE(scope.contains("body"));
    EXPECT_FALSE(scope.contains("cover"));
    ModelScope more;
    more.set("body", "d");
    more.set("cover", "e");
    // `extend` overwrites body with "d" and appends cover, giving three entries.
    scope.extend(more);
    EXPECT_EQ(scope.to_values().size(), 3u);
    EXPECT_EQ(scope.get("body")->to_debug_string(), db::builder::expr::Expr("d").to_debug_string());
}

TEST(ModelScope, AReadOnlyScopeRefusesToCreate) {
    auto scope = ModelScope::read_only("HasManyThrough", "the intermediate model");
    // A read-only scope drops sets: `get` is null and `to_values` is empty. Only `writable_values`
    // reports an error, naming the relation and the model to create through.
    scope.set("title", "a");
    EXPECT_EQ(scope.get("title"), nullptr);
    EXPECT_TRUE(scope.to_values().empty());
    auto values = scope.writable_values();
    ASSERT_FALSE(values);
    EXPECT_EQ(values.error().to_string(), "`HasManyThrough` only reads, so it can't create; create through `the intermediate model`");
}

}  // namespace
}  // namespace halvern::model::query

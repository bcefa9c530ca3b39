// Eager loading: 1,000 users read with their posts, ten each (`query().with(posts).get()`): the
// parent select, one related statement per thousand keys, and the matching of 10,000 posts back
// to their users. Prints the time of one load and the statements it ran.

#include "posts_database.hpp"
#include "ratio_reporter.hpp"

#include <halvern/clock/clock.hpp>
#include <halvern/container/services.hpp>
#include <halvern/context/app_state.hpp>
#include <halvern/context/context.hpp>
#include <halvern/db/manager.hpp>
#include <halvern/model/declare.hpp>
#include <halvern/model/loaded/has_many.hpp>
#include <halvern/model/relation/declare.hpp>
#include <halvern/task/runtime.hpp>
#include <halvern/testkit/temp_dir.hpp>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

namespace bench::models {

// Row model for the child table; `user_id` is the column the relation below matches against
// `User::id`.
struct Post {
    std::int64_t id = 0;
    std::int64_t user_id = 0;
    std::string title;
    HALVERN_MODEL(Post);
};

struct User {
    std::int64_t id = 0;
    std::string name;
    // Receives the posts matched to this user by the eager load; its name string is the same one
    // given to the relation `user_posts`, and `load_users` reads it back through `posts.get()`.
    halvern::model::loaded::HasMany<Post> posts{"User::posts"};
    HALVERN_MODEL(User);
};

}  // namespace bench::models

// Column lists bind each model to its table: `posts` maps id, user_id and title, and `users` maps
// id and name.
HALVERN_MODEL_COLUMNS(bench::models::Post, "posts", id, user_id, title)
HALVERN_MODEL_COLUMNS(bench::models::User, "users", id, name)

inline const halvern::model::ModelInfo<bench::models::Post>& bench::models::Post::info() noexcept {
    // A function-local static, so `describe` runs once on the first call and every later call
    // returns the same object.
    static const auto info = halvern::model::describe(halvern::model::ModelInfo<Post>{
        .name = "Post", .table = columns::kTable, .morph_name = "post", .key = columns::id, .route_key = "id",
        .columns = columns::list()});
    return info;
}
inline const halvern::model::ModelInfo<bench::models::User>& bench::models::User::info() noexcept {
    static const auto info = halvern::model::describe(halvern::model::ModelInfo<User>{
        .name = "User", .table = columns::kTable, .morph_name = "user", .key = columns::id, .route_key = "id",
        .columns = columns::list()});
    return info;
}

namespace {

using bench::models::Post;
using bench::models::User;

// The parent key is `User::id` and the child key is `Post::user_id`. Passing this to `with()`
// makes `get()` fetch the posts for the selected users' keys and attach them to each user's
// `posts`.
const auto user_posts = halvern::model::relation::has<&User::posts>("User::posts", User::columns::id, Post::columns::user_id);

constexpr int kUsers = 1000;
constexpr int kPostsEach = 10;

// The posts file with `user_id` on every post (ten per user) and the users table.
const std::filesystem::path& database_file() {
    static const halvern::testkit::TempDir directory("halvern-bench-eager");
    static const std::filesystem::path file = [] {
        // Post ids 1 to 10 get user_id 1 and ids 11 to 20 get user_id 2. The last post, id 10000,
        // gets (9999)/10+1 = 1000. The index serves the lookup of posts by user_id.
        std::string extra = "ALTER TABLE posts ADD COLUMN user_id INTEGER NOT NULL DEFAULT 0;"
                            "UPDATE posts SET user_id = (id - 1) / " + std::to_string(kPostsEach) + " + 1;"
                            "CREATE INDEX posts_user_id ON posts (user_id);"
                            "CREATE TABLE users (id INTEGER PRIMARY KEY, name TEXT NOT NULL); BEGIN;";
        // The inserts run inside one transaction. INTEGER PRIMARY KEY assigns ids 1 to 1000, which
        // is exactly the range of user_id values given to the posts.
        for (int i = 1; i <= kUsers; ++i) extra += "INSERT INTO users (name) VALUES ('user " + std::to_string(i) + "');";
        extra += "COMMIT;";
        // Asks for kUsers × kPostsEach = 10,000 posts, with the extra SQL applied to the same
        // file.
        return bench::make_posts_file(directory / "bench.sqlite", kUsers * kPostsEach, extra);
    }();
    return file;
}

// Incremented by the diagnostics listener for each statement and read on the benchmark thread. It
// is atomic so that increments from runtime worker threads and that read do not race.
std::atomic<std::uint64_t> statements{0};

halvern::task::Task<void> load_users() {
    auto users = co_await User::query().with(user_posts).get();
    // Aborts unless the load succeeded, returned exactly 1000 users, and the last user (index 999)
    // holds 10 posts. A load that never matched children fails here instead of being timed.
    if (!users || users->size() != kUsers || (*users)[kUsers - 1].posts.get().size() != kPostsEach) std::abort();
    benchmark::DoNotOptimize(users->data());
}

void BM_EagerLoadThousandParentsTenChildrenEach(benchmark::State& state) {
    halvern::task::Runtime runtime(halvern::task::RuntimeOptions{.workers = 2, .blocking_threads = 1});
    auto manager = bench::sqlite_manager(database_file(), 1);
    // Counts every statement the manager runs, including the parent select and each related
    // statement.
    manager->diagnostics().listen([](const halvern::db::query::StatementContext&) { ++statements; });
    auto services = std::make_shared<halvern::container::services::Services>(
        halvern::container::services::Services::make({}, nullptr, {}));
    services->insert(manager);
    auto app = std::make_shared<halvern::context::AppState>(
        halvern::context::AppState::Parts{.services = services, .clock = std::make_shared<halvern::clock::Clock>()});
    // The services are attached only after the manager is inserted and the app state is built
    // around them.
    services->attach(app);
    auto context = halvern::context::Context::make(app);
    // One untimed warm-up load. The counter reset on the next line keeps its statements out of the
    // per-load figure.
    runtime.block_on(context.scope(load_users()));
    statements = 0;
    for (auto _ : state) runtime.block_on(context.scope(load_users()));
    // Total statements divided by iterations. For example, 20 statements over 10 loads gives 2:
    // the parent select plus one related statement covering all 1000 keys.
    state.counters["statements_per_load"] =
        benchmark::Counter(static_cast<double>(statements.load()) / static_cast<double>(state.iterations()));
    // The pools are closed on the runtime while both the runtime and the manager are still alive.
    runtime.block_on(manager->close_pools());
}
// The work runs on runtime worker threads, so wall time is measured rather than the benchmark
// thread's CPU time.
BENCHMARK(BM_EagerLoadThousandParentsTenChildrenEach)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

// An empty comparison list, so only the timings and counters are reported.
int main(int argc, char** argv) { return bench::run(argc, argv, {}); }

#pragma once

// The two models the model layer's tests run on, a user and a post belonging to one, and a SQLite
// file holding their tables.

#include <halvern/auth/remember_token.hpp>
#include <halvern/db/manager.hpp>
#include <halvern/db/neutral/civil.hpp>
#include <halvern/hash.hpp>
#include <halvern/model/declare.hpp>
#include <halvern/model/loaded/belongs_to.hpp>
#include <halvern/config/config.hpp>
#include <halvern/task/task.hpp>
#include <halvern/testkit/app.hpp>
#include <halvern/testkit/temp_database.hpp>

#include <cstdint>
#include <optional>
#include <string>

namespace halvern::model::fakes {

/// A writer: the model the model layer's tests read, write and relate posts to, and the one the
/// session guard's tests sign in.
struct User {
    std::int64_t id = 0;
    std::string name;
    std::string email;
    std::optional<db::neutral::Timestamp> email_verified_at;
    hash::PasswordHash password;
    std::optional<auth::remember_token::RememberToken> remember_token;
    db::neutral::Timestamp created_at{};
    db::neutral::Timestamp updated_at{};

    HALVERN_MODEL(User);

    // What the session guard reads and writes of a user.
    static constexpr std::string_view kUsernameField = "email";
    std::int64_t auth_id() const noexcept { return id; }
    std::optional<std::string> auth_password() const { return password.as_str(); }
    void set_auth_password(hash::PasswordHash hash) { password = std::move(hash); }
    std::optional<std::string> auth_remember_token() const {
        return remember_token ? std::optional<std::string>(remember_token->as_str()) : std::nullopt;
    }
    void set_remember_token(auth::remember_token::RememberToken token) { remember_token = std::move(token); }
};

/// A post belonging to a user, with nullable columns of both kinds.
struct Post {
    std::int64_t id = 0;
    std::int64_t user_id = 0;
    loaded::BelongsTo<User> author{"Post::author"};
    std::string title;
    std::string category;
    std::string excerpt;
    std::string body;
    std::optional<std::string> cover;
    std::optional<db::neutral::Timestamp> published_at;
    db::neutral::Timestamp created_at{};
    db::neutral::Timestamp updated_at{};

    HALVERN_MODEL(Post);
};

}  // namespace halvern::model::fakes

HALVERN_MODEL_COLUMNS(halvern::model::fakes::User, "users", id, name, email, email_verified_at, password, remember_token,
                      created_at, updated_at)
HALVERN_MODEL_COLUMNS(halvern::model::fakes::Post, "posts", id, user_id, title, category, excerpt, body, cover,
                      published_at, created_at, updated_at)

inline const halvern::model::ModelInfo<halvern::model::fakes::User>& halvern::model::fakes::User::info() noexcept {
    static const auto info = describe(ModelInfo<User>{
        .name = "User",
        .table = columns::kTable,
        .morph_name = "user",
        .key = columns::id,
        .route_key = "id",
        .columns = columns::list(),
        .created_at = timestamp<&User::created_at>("created_at"),
        .updated_at = timestamp<&User::updated_at>("updated_at"),
    });
    return info;
}

inline const halvern::model::ModelInfo<halvern::model::fakes::Post>& halvern::model::fakes::Post::info() noexcept {
    static const auto info = describe(
        ModelInfo<Post>{
            .name = "Post",
            .table = columns::kTable,
            .morph_name = "post",
            .key = columns::id,
            .route_key = "id",
            .columns = columns::list(),
            .created_at = timestamp<&Post::created_at>("created_at"),
            .updated_at = timestamp<&Post::updated_at>("updated_at"),
        },
        {{"user_id", "author"}});
    return info;
}

namespace halvern::model::fakes {

/// A temporary SQLite file (connection "main", the default) with the `users` and `posts` tables,
/// and the application the model layer's reads run in.
class ModelDatabase : public testkit::TempDatabase {
protected:
    void SetUp() override {
        exec("CREATE TABLE users (id INTEGER PRIMARY KEY, name TEXT NOT NULL, email TEXT NOT NULL UNIQUE, "
             "email_verified_at TEXT, password TEXT NOT NULL, remember_token TEXT, created_at TEXT, updated_at TEXT);"
             "CREATE TABLE posts (id INTEGER PRIMARY KEY, user_id INTEGER NOT NULL, title TEXT NOT NULL, "
             "category TEXT NOT NULL, excerpt TEXT NOT NULL, body TEXT NOT NULL, cover TEXT, published_at TEXT, "
             "created_at TEXT, updated_at TEXT)");
    }

    /// Runs `sql` (several statements allowed) on the file; fails the test on an error.
    void exec(std::string sql) {
        auto done = run(execute(*database_->connection("main"), std::move(sql)));
        ASSERT_TRUE(done) << done.error().to_string();
    }

    /// Runs `work` inside `app_`, whose database manager is `database_` as it stands (a fixture may
    /// replace it after construction).
    template <class T>
    T run(task::Task<T> work) {
        app_.insert(database_);
        return app_.run(std::move(work));
    }

    /// An application of `config` whose database manager is `database`, on the system's time.
    static testkit::App app_with(std::shared_ptr<db::DatabaseManager> database, config::Config config = {}) {
        testkit::App app(std::move(config));
        app.insert(std::move(database));
        app.clock().unfreeze();
        return app;
    }

    std::shared_ptr<db::DatabaseManager> database_ = manager();
    /// The application the reads run in: its database manager is this file's.
    testkit::App app_ = app_with(database_);

private:
    static task::Task<Result<>> execute(db::AnyConnection connection, std::string sql) {
        auto done = co_await connection.query(std::move(sql)).execute_unprepared();
        if (!done) co_return std::unexpected(std::move(done).error());
        co_return Result<>{};
    }
};

}  // namespace halvern::model::fakes

// The journal's framework with two migrations whose tables reference each other and a default
// seeder that fills them, on the journal's SQLite connection, for the end-to-end tests of the database commands. With
// MIGRATIONS_FIXTURE=failing a third migration fails halfway; with MIGRATIONS_FIXTURE=refresh the
// application refreshes its test database and seeds it once with the default seeder.
#include <halvern/config/config.hpp>
#include <halvern/db/connection.hpp>
#include <halvern/db/manager.hpp>
#include <halvern/db/migrations.hpp>
#include <halvern/db/migrations/refresh.hpp>
#include <halvern/db/neutral/query.hpp>
#include <halvern/db/neutral/transaction.hpp>
#include <halvern/db/schema/blueprint.hpp>
#include <halvern/db/seeders.hpp>
#include <halvern/foundation/application_builder.hpp>

#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace migrations_fixture {

using halvern::db::AnyTransaction;
using halvern::db::migrations::Migration;
using halvern::db::schema::blueprint::Blueprint;

halvern::task::Task<halvern::Result<void>> create_authors(AnyTransaction& tx) {
    co_return co_await tx.schema().create("authors", [](Blueprint& table) {
        table.id();
        table.string("name");
    });
}

// foreign_id("author_id").constrained() makes a constrained foreign key, which is how posts refers
// to authors. This migration therefore needs the authors table to exist first.
halvern::task::Task<halvern::Result<void>> create_posts(AnyTransaction& tx) {
    co_return co_await tx.schema().create("posts", [](Blueprint& table) {
        table.id();
        table.foreign_id("author_id").constrained();
        table.string("title");
    });
}

// The broken table is made first and succeeds. Creating authors again then fails, because
// create_authors already made it, so this migration fails after one of its two steps has run.
halvern::task::Task<halvern::Result<void>> create_broken(AnyTransaction& tx) {
    auto made = co_await tx.schema().create("broken", [](Blueprint& table) { table.id(); });
    // A failed first step is returned as it is, so the second step never runs.
    if (!made) co_return made;
    co_return co_await tx.schema().create("authors", [](Blueprint& table) { table.id(); });  // exists already
}

halvern::db::migrations::Migrations migrations() {
    // authors comes before posts both in list order and in name, since the posts table points at
    // authors.
    std::vector<Migration> list{
        Migration::transactional("2025_01_01_000000_create_authors_table", &create_authors),
        Migration::transactional("2025_01_01_000001_create_posts_table", &create_posts),
    };
    // Only the exact value "failing" adds the third migration; an unset variable or any other
    // value keeps the list at two.
    const char* chosen = std::getenv("MIGRATIONS_FIXTURE");
    if (chosen != nullptr && std::string_view(chosen) == "failing") {
        list.push_back(Migration::transactional("2025_01_01_000002_create_broken_table", &create_broken));
    }
    return halvern::db::migrations::Migrations(std::move(list), 1, false);
}

// Runs one statement unprepared on the default connection. A missing connection or a failed
// statement is passed back as the error.
halvern::task::Task<halvern::Result<void>> execute(std::string sql) {
    auto connection = halvern::db::default_connection();
    if (!connection) co_return std::unexpected(std::move(connection).error());
    auto done = co_await connection->query(std::move(sql)).execute_unprepared();
    if (!done) co_return std::unexpected(std::move(done).error());
    co_return halvern::Result<void>{};
}

// The author has a fixed key, so running this seeder twice fails.
HALVERN_SEEDER(authors) { co_return co_await execute("INSERT INTO authors (id, name) VALUES (1, 'Ada')"); }

// Seeds author 1 first, so that the post's author_id 1 has a row to point at when this seeder runs
// on its own. It stops at the first failure.
HALVERN_SEEDER(posts) {
    auto authors_seeded = co_await authors();
    if (!authors_seeded) co_return authors_seeded;
    co_return co_await execute("INSERT INTO posts (author_id, title) VALUES (1, 'First')");
}

// Flagged as the default seeder, which main registers with SeedOnce when
// MIGRATIONS_FIXTURE=refresh.
HALVERN_DEFAULT_SEEDER(database) {
    auto authors_seeded = co_await authors();
    if (!authors_seeded) co_return authors_seeded;
    co_return co_await posts();
}

// The journal's connection: a SQLite file below storage/app, named by DB_CONNECTION=sqlite.
halvern::config::database::Database database_section(halvern::config::env::Reading& env) {
    return halvern::config::database::Database::from_env(env)
        .connection("sqlite", halvern::config::database::Connection::url("sqlite://storage/app/database.sqlite?mode=rwc"))
        .read_connection(env);
}

}  // namespace migrations_fixture

HALVERN_CONFIG_SECTION("app", halvern::config::database::Database, &migrations_fixture::database_section)

int main(int argc, char** argv) {
    namespace refresh = halvern::db::migrations::refresh;
    // The migration set is chosen here, once, from MIGRATIONS_FIXTURE, before the builder is
    // finished.
    auto builder = halvern::foundation::ApplicationBuilder::configure().instance(
        std::make_shared<halvern::db::migrations::Migrations>(migrations_fixture::migrations()));
    const char* chosen = std::getenv("MIGRATIONS_FIXTURE");
    if (chosen != nullptr && std::string_view(chosen) == "refresh") {
        builder = std::move(builder).instance(std::make_shared<refresh::RefreshDatabase>());
        // Adds one SeedOnce per registry entry flagged is_default, which here is the seeder
        // declared with HALVERN_DEFAULT_SEEDER.
        for (const auto& entry : halvern::db::seeders::seeder_registry().items()) {
            if (entry.is_default) builder = std::move(builder).instance(std::make_shared<refresh::SeedOnce>(entry));
        }
    }
    return halvern::foundation::main(std::move(builder), argc, argv);
}

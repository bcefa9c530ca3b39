#include <halvern/db/migrations.hpp>

// The tables of the database cache store: entries, and the locks beside them.
HALVERN_MIGRATION(migrate, tx) {
    auto cache = tx.schema().create("cache", [](halvern::db::schema::blueprint::Blueprint& table) {
        table.string("key").primary();
        table.medium_text("value");
        table.timestamp("expiration").index();
    });
    auto created = co_await std::move(cache);
    if (!created) co_return created;
    co_return co_await tx.schema().create("cache_locks", [](halvern::db::schema::blueprint::Blueprint& table) {
        table.string("key").primary();
        table.string("owner");
        table.timestamp("expiration").index();
    });
}

/*
 * Creates the users table and then the sessions table inside the migration's transaction, awaiting
 * each creation and stopping at the first failure so the second table is never attempted after an
 * error.
 */
#include <halvern/db/migrations.hpp>

// The users of the journal and the sessions of the database session store.
HALVERN_MIGRATION(migrate, tx) {
    using halvern::db::schema::blueprint::Blueprint;
    auto users = tx.schema().create("users", [](Blueprint& table) {
        table.id();
        table.string("name");
        table.string("email").unique();
        table.timestamp("email_verified_at").nullable();
        table.string("password");
        table.remember_token();
        table.timestamps();
    });
    auto created = co_await std::move(users);
    // A failed first creation is returned as the migration's result, and sessions is left
    // uncreated.
    if (!created) co_return created;
    auto sessions = tx.schema().create("sessions", [](Blueprint& table) {
        table.string("id").primary();
        table.big_integer("user_id").nullable().index();
        table.string("ip_address").length(45).nullable();
        table.text("user_agent").nullable();
        table.long_text("payload");
        table.timestamp("last_activity").index();
    });
    co_return co_await std::move(sessions);
}

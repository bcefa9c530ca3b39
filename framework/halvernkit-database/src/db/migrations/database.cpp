#include <halvern/db/migrations/database.hpp>

#include <halvern/db/diagnostics.hpp>
#include <halvern/db/neutral/query.hpp>
#include <halvern/db/pools.hpp>
#include <halvern/db/query/statement_context.hpp>
#include <halvern/db/sqlite/connection.hpp>
#include <halvern/task/blocking.hpp>

#include <fmt/format.h>

#include <optional>
#include <utility>

namespace halvern::db::migrations::database {

std::string_view listing_sql(backend::Dialect dialect) noexcept {
    switch (dialect) {
        case backend::Dialect::postgresql:
            return "SELECT quote_ident(schemaname) || '.' || quote_ident(viewname) AS name, 1 AS is_view FROM pg_views "
                   "WHERE schemaname = ANY (current_schemas(false)) UNION ALL SELECT quote_ident(schemaname) || '.' || "
                   "quote_ident(tablename), 0 FROM pg_tables WHERE schemaname = ANY (current_schemas(false)) AND "
                   "tablename <> 'spatial_ref_sys' ORDER BY name";
        case backend::Dialect::mysql:
        case backend::Dialect::mariadb:
            return "SELECT CONCAT('`', REPLACE(table_name, '`', '``'), '`') AS name, table_type = 'VIEW' AS is_view "
                   "FROM information_schema.tables WHERE table_schema = DATABASE() AND table_type IN ('BASE TABLE', "
                   "'SYSTEM VERSIONED', 'VIEW') ORDER BY name";
        case backend::Dialect::sqlite:
            break;
    }
    // The internal tables are "sqlite_" with the underscore matched literally; shadow tables of
    // virtual tables aren't listed, as they go with their virtual table.
    return "SELECT '\"' || REPLACE(name, '\"', '\"\"') || '\"' AS name, type = 'view' AS is_view FROM "
           "pragma_table_list WHERE schema = 'main' AND type IN ('table', 'virtual', 'view') AND name NOT LIKE "
           "'sqlite\\_%' ESCAPE '\\' ORDER BY name";
}

std::vector<std::string> joined_drops(const Listing& listing) {
    std::vector<std::string> out;
    if (!listing.views.empty()) out.push_back(fmt::format("DROP VIEW {}", fmt::join(listing.views, ", ")));
    if (!listing.tables.empty()) out.push_back(fmt::format("DROP TABLE {}", fmt::join(listing.tables, ", ")));
    return out;
}

task::Task<Result<Listing>> list_tables(AnyConnection connection, std::source_location location) {
    auto dialect = static_cast<backend::Dialect>(connection.dialect());
    auto rows = co_await connection.query(std::string(listing_sql(dialect)), location).write().fetch_all();
    if (!rows) co_return std::unexpected(std::move(rows).error());
    Listing listing;
    for (const auto& row : *rows) {
        auto name = row.get<std::string>("name");
        if (!name) co_return std::unexpected(std::move(name).error().at(location));
        auto is_view = row.get<bool>("is_view");
        if (!is_view) co_return std::unexpected(std::move(is_view).error().at(location));
        (*is_view ? listing.views : listing.tables).push_back(std::move(*name));
    }
    co_return listing;
}

namespace {

// The first failed statement of the SQLite sequence, with its SQL for the message.
struct Failed {
    std::string sql;
    sqlite::DriverError driver;
};

// What the SQLite sequence ends with: the first error that counts, and whether the connection's
// foreign-key setting is as it was found (else it must not go back to the pool).
struct Outcome {
    std::optional<Failed> failure;
    bool setting_kept = true;
};

Outcome drop_on(sqlite::Connection& connection, const Listing& listing) {
    auto read = connection.fetch("PRAGMA foreign_keys", {});
    if (!read) return {Failed{"PRAGMA foreign_keys", std::move(read).error()}, true};
    bool on = !read->empty() && (*read)[0].column_count() == 1 && (*read)[0].raw(0).integer != 0;
    if (auto off = connection.execute_unprepared("PRAGMA foreign_keys = OFF"); !off) {
        return {Failed{"PRAGMA foreign_keys = OFF", std::move(off).error()}, false};
    }
    Outcome outcome;
    auto drop_each = [&](std::string_view keyword, const std::vector<std::string>& names) {
        for (const auto& name : names) {
            if (outcome.failure) return;
            std::string sql = fmt::format("DROP {} {}", keyword, name);
            if (auto ran = connection.execute_unprepared(sql); !ran) outcome.failure = Failed{std::move(sql), std::move(ran).error()};
        }
    };
    drop_each("VIEW", listing.views);
    drop_each("TABLE", listing.tables);
    if (on) {
        // A failed restore is the result: the drop's error matters less than a connection left
        // without enforcement.
        if (auto restored = connection.execute_unprepared("PRAGMA foreign_keys = ON"); !restored) {
            return {Failed{"PRAGMA foreign_keys = ON", std::move(restored).error()}, false};
        }
    }
    return outcome;
}

error::Error native_in_transaction(const AnyConnection& connection, std::source_location location) {
    return error::Error::internal(
        fmt::format("database connection `{}` has a transaction open, and a native connection from its pool would work "
                    "outside it; use `Transaction::native` for the transaction's connection, or "
                    "`outside_transaction()` for one beside it",
                    connection.name()),
        location);
}

task::Task<Result<>> drop_sqlite(AnyConnection connection, Listing listing, std::source_location location) {
    // The foreign-key setting belongs to the connection, so one lease runs every statement.
    if (connection.in_transaction()) co_return std::unexpected(native_in_transaction(connection, location));
    auto lease = co_await connection.acquire();
    if (!lease) co_return std::unexpected(std::move(lease).error().at(location));
    auto work = [state = lease->share(), listing = std::move(listing)]() mutable {
        auto outcome = drop_on(pools::connection_of(*state), listing);
        state.reset();
        return outcome;
    };
    Outcome outcome = co_await task::spawn_blocking(std::move(work));
    if (outcome.setting_kept) lease->mark_reusable();
    if (!outcome.failure) co_return Result<>{};
    query::StatementContext context;
    context.connection_name = connection.name();
    context.sql = std::move(outcome.failure->sql);
    context.location = location;
    co_return std::unexpected(diagnostics::query_error(context, std::move(outcome.failure->driver)));
}

}  // namespace

task::Task<Result<>> drop_all_tables(AnyConnection connection, std::source_location location) {
    auto listing = co_await list_tables(connection, location);
    if (!listing) co_return std::unexpected(std::move(listing).error());
    if (listing->views.empty() && listing->tables.empty()) co_return Result<>{};
    // The one backend built is SQLite; the other dialects' listings are written for their
    // compilers' sake, and `joined_drops` is what a PostgreSQL run would send as one text.
    co_return co_await drop_sqlite(std::move(connection), std::move(*listing), location);
}

}  // namespace halvern::db::migrations::database

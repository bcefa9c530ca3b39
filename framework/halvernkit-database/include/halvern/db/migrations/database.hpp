#pragma once

#include <halvern/db/backend/dialect.hpp>
#include <halvern/db/connection.hpp>
#include <halvern/error/error.hpp>
#include <halvern/task/task.hpp>

#include <source_location>
#include <string>
#include <string_view>
#include <vector>

// Emptying a database: every table and view of the connection's own schema, leaving the engine's
// internal tables alone. `migrate:fresh` and the test-database refresh start from here.
namespace halvern::db::migrations::database {

/// The views and tables of a database, each name already quoted for its dialect, in the order of
/// the listing query (sorted by the quoted name).
struct Listing {
    std::vector<std::string> views;
    std::vector<std::string> tables;

    bool operator==(const Listing&) const = default;
};

/// The query that lists a dialect's views and tables as `name` (quoted) and `is_view`.
[[nodiscard]] std::string_view listing_sql(backend::Dialect dialect) noexcept;

/// The drops of a listing in one statement each kind: "DROP VIEW a, b", then "DROP TABLE c, d";
/// none for an empty listing.
[[nodiscard]] std::vector<std::string> joined_drops(const Listing& listing);

/// Lists the connection's views and tables (on the write connection).
task::Task<Result<Listing>> list_tables(AnyConnection connection,
                                        std::source_location location = std::source_location::current());

/// Drops every view, then every table, of the connection. On SQLite the drops run one by one on a
/// connection of their own with foreign keys off, which are switched back on afterwards when they
/// were on, also after a failed drop. An empty database runs only the listing. Fails with nothing
/// dropped when the task has a transaction open on the connection.
task::Task<Result<>> drop_all_tables(AnyConnection connection,
                                     std::source_location location = std::source_location::current());

}  // namespace halvern::db::migrations::database

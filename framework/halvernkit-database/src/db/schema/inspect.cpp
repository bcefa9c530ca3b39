/*
 * Checks whether a table exists by counting its row in the dialect's own catalogue, and returns
 * true when the count is above zero.
 */
#include <halvern/db/schema/inspect.hpp>

#include <halvern/db/neutral/query.hpp>
#include <halvern/db/schema/schema.hpp>

#include <fmt/format.h>

namespace halvern::db::schema::inspect {

using backend::Dialect;

task::Task<Result<bool>> has_table(Schema schema, identifier::TableName table, std::source_location location) {
    const Dialect dialect = schema.dialect();
    // PostgreSQL resolves the quoted name with to_regclass and counts ordinary and partitioned
    // tables; the MySQL family falls back to the current database when no schema is given. SQLite
    // breaks out of the switch to the code below.
    AnyQuery query = [&] {
        switch (dialect) {
            case Dialect::postgresql:
                return schema
                    .statement("select count(*) from pg_class where oid = to_regclass($1) and relkind in ('r', 'p')")
                    .at(location)
                    .bind(table.quoted(Dialect::postgresql));
            case Dialect::mysql:
            case Dialect::mariadb:
                return schema
                    .statement("select count(*) from information_schema.tables where table_schema = "
                               "coalesce(?, database()) and table_name = ? and table_type in ('BASE TABLE', "
                               "'SYSTEM VERSIONED')")
                    .at(location)
                    .bind(table.schema)
                    .bind(table.name);
            case Dialect::sqlite:
                break;
        }
        // SQLite reads the sqlite_master of the table's schema, or of main without one, matching
        // the name case-insensitively.
        const std::string catalogue = fmt::format("{}.sqlite_master", identifier::quote(Dialect::sqlite, table.schema_or_main()));
        return schema
            .statement(fmt::format("select count(*) from {} where type = 'table' and name = ? collate nocase", catalogue))
            .at(location)
            .bind(table.name);
    }();
    auto count = co_await std::move(query).fetch_scalar<std::optional<std::int64_t>>();
    if (!count) co_return std::unexpected(std::move(count).error());
    // No row and a NULL count both give zero, hence false.
    co_return count->value_or(std::nullopt).value_or(0) > 0;
}

}  // namespace halvern::db::schema::inspect

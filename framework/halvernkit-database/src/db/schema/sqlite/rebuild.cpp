/*
 * Runs the SQLite schema steps that a single statement can't express, all on the executor they are
 * given. rebuild_table recreates a table under a temporary name from its stored definition, copies
 * the stored columns across, carries over the AUTOINCREMENT counter, and drops the old table. It
 * then renames the new one into place and recreates the indexes and triggers from their stored
 * SQL. rename_index recreates an index under its new name, drop_columns drops the indexes over the
 * columns before dropping them, and run_step dispatches a PlanStep to one of the three.
 */
#include <halvern/db/neutral/query.hpp>
#include <halvern/db/schema/sqlite/definition.hpp>
#include <halvern/db/schema/sqlite/rebuild.hpp>
#include <halvern/json/write.hpp>
#include <halvern/panic.hpp>
#include <halvern/str/ascii.hpp>

#include "db/schema/sqlite/rebuild_error.hpp"

#include <algorithm>
#include <tuple>

namespace halvern::db::schema::sqlite {

namespace {

using backend::Dialect;
using identifier::TableName;
using neutral::value::Value;

std::string quote_name(std::string_view name) { return identifier::quote_part(Dialect::sqlite, name); }

// `name` inside the table's schema, "main" without one.
std::string qualified(const TableName& table, std::string name) {
    return TableName{std::string(table.schema_or_main()), std::move(name)}.quoted(Dialect::sqlite);
}

// The sqlite_master of the table's schema, or of main when it has none.
std::string catalogue(const TableName& table) {
    return identifier::quote(Dialect::sqlite, table.schema_or_main()) + ".sqlite_master";
}

AnyQuery statement(const SchemaExecutor& executor, std::string sql, std::source_location location) {
    return executor.statement(std::move(sql)).at(location);
}

task::Task<Result<>> execute(const SchemaExecutor& executor, std::string sql, std::source_location location) {
    auto done = co_await statement(executor, std::move(sql), location).execute();
    if (!done) co_return std::unexpected(std::move(done).error());
    co_return Result<>{};
}

// Dropping the old table with enforcement on would run the `on delete` actions of the tables that
// reference it, and SQLite can't switch enforcement off inside a transaction: refuse instead.
task::Task<Result<>> guard_foreign_keys(const SchemaExecutor& executor, std::source_location location,
                                        const TableName& table) {
    // Only the value 1 means enforcement is on; any other value, or no row, lets the rebuild go
    // ahead.
    auto enforced = co_await statement(executor, "pragma foreign_keys", location).fetch_scalar<std::int64_t>();
    if (!enforced) co_return std::unexpected(std::move(enforced).error());
    if (enforced->value_or(0) != 1) co_return Result<>{};
    // Finds every other table in the same schema whose foreign-key list names this table,
    // case-insensitively; the table itself is excluded, so its references to itself don't count.
    auto referencing =
        co_await statement(executor,
                           "select distinct m.name from " + catalogue(table) +
                               " m, pragma_foreign_key_list(m.name, ?) f where m.type = 'table' and m.name <> ? "
                               "collate nocase and f.\"table\" = ? collate nocase order by m.name",
                           location)
            .bind(Value(std::string(table.schema_or_main())))
            .bind(Value(std::string(table.name)))
            .bind(Value(std::string(table.name)))
            .fetch_all_as<std::string>();
    if (!referencing) co_return std::unexpected(std::move(referencing).error());
    // Only referencing tables that hold rows block the rebuild; an empty one has nothing for `on
    // delete` to act on.
    for (const std::string& other : *referencing) {
        auto rows = co_await statement(executor, "select exists (select 1 from " + qualified(table, other) + ")", location)
                        .fetch_scalar<std::int64_t>();
        if (!rows) co_return std::unexpected(std::move(rows).error());
        if (rows->value_or(0) == 1) {
            co_return std::unexpected(rebuild_error(
                "SQLite can't rebuild table `" + table.name + "` inside a transaction while rows in `" + other +
                "` reference it: dropping the old table would run their foreign keys' `on delete` actions, and "
                "SQLite can't turn foreign keys off until the transaction ends. Make the change outside the "
                "transaction"));
        }
    }
    co_return Result<>{};
}

// The rename runs with the legacy setting on, so that SQLite doesn't rewrite references to the
// table in other tables, views and triggers; the setting is put back even when the rename fails.
task::Task<Result<>> rename_table(const SchemaExecutor& executor, std::source_location location, const TableName& table,
                                  std::string temporary) {
    auto legacy = co_await statement(executor, "pragma legacy_alter_table", location).fetch_scalar<std::int64_t>();
    if (!legacy) co_return std::unexpected(std::move(legacy).error());
    // The setting is switched only when it was off, and only then switched back, so a setting that
    // was already on is left alone.
    const bool was_on = legacy->value_or(0) == 1;
    if (!was_on) {
        auto on = co_await execute(executor, "pragma legacy_alter_table = on", location);
        if (!on) co_return on;
    }
    auto renamed = co_await execute(executor, "alter table " + temporary + " rename to " + quote_name(table.name), location);
    // An error turning the setting off replaces the rename's result.
    if (!was_on) {
        auto off = co_await execute(executor, "pragma legacy_alter_table = off", location);
        if (!off) co_return off;
    }
    co_return renamed;
}

// Produces, in order, the create statement, an insert copying the listed columns, the sequence
// carry-over, and the drop of the old table. Copying rows into an AUTOINCREMENT table gives the
// temporary table its own sequence row, which is deleted before the old table's seq is copied in
// under the temporary name. The carry-over runs only when both the old and the new definitions use
// AUTOINCREMENT.
std::vector<std::string> rebuild_statements(const compile::TableRebuild& rebuild, const std::string& old_sql,
                                            const std::string& create, const std::string& temporary,
                                            const std::string& copied) {
    const TableName& table = rebuild.table;
    std::vector<std::string> statements{create};
    statements.push_back("insert into " + temporary + " (" + copied + ") select " + copied + " from " +
                         qualified(table, table.name));
    // AUTOINCREMENT keeps its high-water mark in sqlite_sequence, by table name: carry it over,
    // so ids of deleted rows aren't handed out again.
    if (uses_autoincrement(old_sql) && uses_autoincrement(create)) {
        const std::string sequence = qualified(table, "sqlite_sequence");
        const std::string temporary_name = text_literal("__temp__" + table.name);
        statements.push_back("delete from " + sequence + " where name = " + temporary_name);
        statements.push_back("insert into " + sequence + " (name, seq) select " + temporary_name + ", seq from " +
                             sequence + " where name = " + text_literal(table.name) + " collate nocase");
    }
    statements.push_back("drop table " + qualified(table, table.name));
    return statements;
}

}  // namespace

// The old definition, the index and trigger SQL and the column list are all read before anything
// changes, since dropping the old table drops its indexes and triggers too. The foreign-key guard
// runs before any statement. Dependents run only after the rename, so they attach to the final
// name. Indexes with NULL sql are skipped, because the new definition's constraints make them
// again.
task::Task<Result<>> rebuild_table(const SchemaExecutor& executor, std::source_location location,
                                   compile::TableRebuild rebuild) {
    const TableName& table = rebuild.table;
    auto old_sql = co_await statement(executor,
                                      "select sql from " + catalogue(table) +
                                          " where type = 'table' and name = ? collate nocase",
                                      location)
                       .bind(Value(std::string(table.name)))
                       .fetch_scalar<std::string>();
    if (!old_sql) co_return std::unexpected(std::move(old_sql).error());
    // A missing row means there is no such table.
    if (!*old_sql) co_return std::unexpected(rebuild_error("SQLite has no table named `" + table.display() + "`"));
    auto dependents = co_await statement(executor,
                                         "select sql from " + catalogue(table) +
                                             " where type in ('index', 'trigger') and tbl_name = ? collate nocase and "
                                             "sql is not null order by type, name",
                                         location)
                          .bind(Value(std::string(table.name)))
                          .fetch_all_as<std::string>();
    if (!dependents) co_return std::unexpected(std::move(dependents).error());
    auto columns = co_await statement(executor, "select name, hidden from pragma_table_xinfo(?, ?)", location)
                       .bind(Value(std::string(table.name)))
                       .bind(Value(std::string(table.schema_or_main())))
                       .fetch_all_as<std::tuple<std::string, std::int64_t>>();
    if (!columns) co_return std::unexpected(std::move(columns).error());
    std::string copied;
    for (const auto& column : *columns) {
        const std::string& name = std::get<0>(column);
        const std::int64_t hidden = std::get<1>(column);
        // Hidden and generated columns are computed by SQLite, never copied.
        bool generated = std::any_of(rebuild.generated_columns.begin(), rebuild.generated_columns.end(),
                                     [&](const std::string& g) { return str::ascii::iequals(g, name); });
        if (hidden != 0 || generated) continue;
        copied += (copied.empty() ? "" : ", ") + quote_name(name);
    }
    auto guarded = co_await guard_foreign_keys(executor, location, table);
    if (!guarded) co_return guarded;
    auto definition = parse_table_definition(**old_sql);
    if (!definition) {
        co_return std::unexpected(rebuild_error("can't read the definition of SQLite table `" + table.display() + "`"));
    }
    // The temporary table sits in the same schema, e.g. `__temp__users` for users; the sequence
    // carry-over uses the same name.
    const std::string temporary = qualified(table, "__temp__" + table.name);
    auto create = build_create_table(*definition, rebuild, temporary);
    if (!create) co_return std::unexpected(std::move(create).error());
    std::vector<std::string> statements = rebuild_statements(rebuild, **old_sql, *create, temporary, copied);
    for (std::string& sql : statements) {
        auto done = co_await execute(executor, std::move(sql), location);
        if (!done) co_return done;
    }
    // The rename follows the drop in the statements, so the old name is free by now.
    auto renamed = co_await rename_table(executor, location, table, temporary);
    if (!renamed) co_return renamed;
    // Dependents run in the stored order; ordering by type puts indexes before triggers.
    for (std::string& sql : *dependents) {
        auto done = co_await execute(executor, std::move(sql), location);
        if (!done) co_return done;
    }
    co_return Result<>{};
}

// The outer optional is empty when no index has the name, and the inner one when its sql is NULL,
// as SQLite stores for an index that a constraint made. Otherwise the stored create statement is
// rewritten with the new name, the old index is dropped and the rewritten statement run.
task::Task<Result<>> rename_index(const SchemaExecutor& executor, std::source_location location,
                                  compile::PlanStep::RenameIndex rename) {
    auto stored = co_await statement(executor,
                                     "select sql from " + catalogue(rename.table) +
                                         " where type = 'index' and name = ? collate nocase",
                                     location)
                      .bind(Value(std::string(rename.from)))
                      .fetch_scalar<std::optional<std::string>>();
    if (!stored) co_return std::unexpected(std::move(stored).error());
    if (!*stored) co_return std::unexpected(rebuild_error("SQLite has no index named `" + rename.from + "`"));
    if (!**stored) {
        co_return std::unexpected(
            rebuild_error("SQLite can't rename index `" + rename.from + "`, because a table constraint created it"));
    }
    auto sql = rename_index_sql(***stored, rename.from, rename.to);
    if (!sql) co_return std::unexpected(std::move(sql).error());
    auto dropped = co_await execute(executor, "drop index " + qualified(rename.table, rename.from), location);
    if (!dropped) co_return dropped;
    co_return co_await execute(executor, std::move(*sql), location);
}

// The names go in as one JSON array, matched through json_each, case-insensitively. Only indexes
// of origin 'c', those made by create index, are dropped, each once thanks to distinct. Columns
// are then dropped one at a time, stopping at the first failure.
task::Task<Result<>> drop_columns(const SchemaExecutor& executor, std::source_location location,
                                  compile::PlanStep::DropColumns drop) {
    const TableName& table = drop.table;
    json::Array names;
    for (const std::string& column : drop.columns) names.emplace_back(column);
    auto indexes = co_await statement(executor,
                                      "select distinct l.name from pragma_index_list(?, ?) l, pragma_index_info(l.name, "
                                      "?) i where l.origin = 'c' and i.name collate nocase in (select value from "
                                      "json_each(?))",
                                      location)
                       .bind(Value(std::string(table.name)))
                       .bind(Value(std::string(table.schema_or_main())))
                       .bind(Value(std::string(table.schema_or_main())))
                       .bind(Value(json::write(json::Value(std::move(names)))))
                       .fetch_all_as<std::string>();
    if (!indexes) co_return std::unexpected(std::move(indexes).error());
    // SQLite refuses to drop a column that an index covers.
    for (const std::string& index : *indexes) {
        auto done = co_await execute(executor, "drop index " + qualified(table, index), location);
        if (!done) co_return done;
    }
    for (const std::string& column : drop.columns) {
        auto done = co_await execute(
            executor, "alter table " + qualified(table, table.name) + " drop column " + quote_name(column), location);
        if (!done) co_return done;
    }
    co_return Result<>{};
}

// A Statement step reaching here panics, since run_sqlite_steps runs those itself. Any error from
// a step gets the change's location.
task::Task<Result<>> run_step(compile::PlanStep step, const SchemaExecutor& executor, std::source_location location) {
    Result<> done;
    if (auto* rebuild = std::get_if<compile::PlanStep::RebuildTable>(&step.kind)) {
        done = co_await rebuild_table(executor, location, std::move(rebuild->rebuild));
    } else if (auto* rename = std::get_if<compile::PlanStep::RenameIndex>(&step.kind)) {
        done = co_await rename_index(executor, location, std::move(*rename));
    } else if (auto* drop = std::get_if<compile::PlanStep::DropColumns>(&step.kind)) {
        done = co_await drop_columns(executor, location, std::move(*drop));
    } else {
        halvern::panic("a statement step runs as a statement, not as an SQLite step");
    }
    if (!done) co_return std::unexpected(std::move(done).error().with_location(location));
    co_return done;
}

}  // namespace halvern::db::schema::sqlite

/*
 * Compiles a ChangePlan into PlanSteps for one SQL dialect. Create, drop, rename and the vector
 * extension each map straight to a statement or a helper. Alter takes one of two paths. On SQLite,
 * any change that SQLite can't make in place sends the whole blueprint through rebuild, which
 * emits one RebuildTable step. Otherwise columns are added or changed in declaration order, then
 * column_followups runs, then each command through alter_command, then the table comment. The
 * SQLite panics in change_column and alter_command rely on alter_table having routed such changes
 * to rebuild first.
 */
#include <halvern/db/schema/compile.hpp>

#include "db/schema/compile/ddl_error.hpp"

#include <halvern/overloaded.hpp>
#include <halvern/panic.hpp>

namespace halvern::db::schema::compile {

namespace {

using backend::Dialect;
using backend::is_mysql_family;
using blueprint::Blueprint;
using blueprint::ColumnDefinition;
using blueprint::ColumnValue;
using identifier::quote_part;
using identifier::TableName;

bool is_primary(const Command& command) {
    const auto* index = command.as<Command::Index>();
    return index != nullptr && index->fields.kind == IndexKind::primary;
}

// Joins the columns of every primary-index command, in command order, into one key list.
std::vector<std::string> primary_columns(const Blueprint& blueprint) {
    std::vector<std::string> columns;
    for (const Command& command : blueprint.commands) {
        if (is_primary(command)) {
            const auto& named = command.as<Command::Index>()->fields.columns;
            columns.insert(columns.end(), named.begin(), named.end());
        }
    }
    return columns;
}

// Commands SQLite can only carry out by rebuilding the table.
bool needs_rebuild(const Command& command) {
    // Adding a foreign key, check or primary key, or dropping any of them, needs a rebuild on
    // SQLite; other commands can run after the rebuild as ordinary statements.
    return command.as<Command::Foreign>() || command.as<Command::Check>() || command.as<Command::DropPrimary>() ||
           command.as<Command::DropForeign>() || command.as<Command::DropCheck>() || is_primary(command);
}

Result<std::string> change_type_sql(Compiler& c, const ColumnDefinition& column) {
    // Integer columns map by size onto three PostgreSQL names, and enumerations become
    // varchar(255) because their allowed values are enforced by a check constraint added below.
    if (const auto* integer = column.fields.type.as<ColumnType::Integer>()) {
        static constexpr std::string_view kNames[] = {"smallint", "smallint", "integer", "integer", "bigint"};
        return std::string(kNames[static_cast<std::size_t>(integer->size)]);
    }
    if (column.fields.type.as<ColumnType::Enumeration>()) return std::string("varchar(255)");
    return column_type_sql(c, column);
}

Result<> postgres_change(Compiler& c, const TableName& table, const ColumnDefinition& column) {
    const blueprint::ColumnFields& f = column.fields;
    const Dialect d = c.dialect;
    const std::string quoted = quote_part(d, f.name);
    auto type = change_type_sql(c, column);
    if (!type) return std::unexpected(std::move(type).error());
    // All changes are joined into one ALTER TABLE, e.g. alter table "t" alter column "c" type
    // integer, alter column "c" set not null, alter column "c" drop default.
    std::string action = "alter column " + quoted + " type " + *type;
    if (f.collation) action += " collate " + quote_part(d, *f.collation);
    if (f.using_) {
        auto conversion = ddl_expression(c, *f.using_, true);
        if (!conversion) return std::unexpected(std::move(conversion).error());
        action += " using " + *conversion;
    }
    std::vector<std::string> actions{std::move(action)};
    if (!f.value.is_generated()) {
        actions.push_back("alter column " + quoted + (f.nullable ? " drop not null" : " set not null"));
    }
    // A generated value is rejected before any statement is emitted, so a failed change leaves no
    // partial steps behind.
    if (f.value.is_generated()) {
        return std::unexpected(ddl_error("PostgreSQL can't change column `" + f.name + "` into a generated column"));
    }
    // An explicit or current-time default is set again; otherwise the default is dropped, except
    // on auto-increment columns, whose default feeds their sequence.
    if (f.value.as<ColumnValue::Default>() || f.value.as<ColumnValue::UseCurrent>()) {
        auto value = default_sql(c, column);
        if (!value) return std::unexpected(std::move(value).error());
        actions.push_back("alter column " + quoted + " set default " + *value);
    } else if (!f.type.is_auto_increment()) {
        actions.push_back("alter column " + quoted + " drop default");
    }
    // The enum check is dropped if present and added again, so changing the allowed values
    // replaces the old list. The constraint is named <table>_<column>_check.
    if (const auto* enumeration = f.type.as<ColumnType::Enumeration>()) {
        auto values = values_list(c, enumeration->values);
        if (!values) return std::unexpected(std::move(values).error());
        const std::string constraint = quote_part(d, table.name + "_" + f.name + "_check");
        actions.push_back("drop constraint if exists " + constraint);
        actions.push_back("add constraint " + constraint + " check (" + quoted + " in (" + *values + "))");
    }
    std::string sql = "alter table " + table.quoted(d) + " ";
    for (std::size_t i = 0; i < actions.size(); ++i) sql += (i > 0 ? ", " : "") + actions[i];
    c.statement(std::move(sql));
    const auto* integer = f.type.as<ColumnType::Integer>();
    // A big auto-increment column also needs its <table>_<column>_seq sequence widened to bigint.
    if (integer && integer->auto_increment && integer->size == IntegerSize::big) {
        TableName sequence{table.schema, table.name + "_" + f.name + "_seq"};
        c.statement("alter sequence " + sequence.quoted(d) + " as bigint");
    }
    return {};
}

Result<> rebuild(Compiler& c, const Blueprint& blueprint) {
    TableRebuild plan;
    plan.table = blueprint.table;
    // Changed columns are keyed by name so the rebuild can match them to existing ones. New
    // columns are passed as plain definitions.
    for (const ColumnDefinition& column : blueprint.columns) {
        auto sql = column_sql(c, column);
        if (!sql) return std::unexpected(std::move(sql).error());
        if (column.fields.change) {
            plan.changed_columns.emplace_back(column.fields.name, std::move(*sql));
            if (column.fields.value.is_generated()) plan.generated_columns.push_back(column.fields.name);
        } else {
            plan.added_columns.push_back(std::move(*sql));
        }
    }
    std::vector<std::string> primary = primary_columns(blueprint);
    if (!primary.empty()) plan.constraints.push_back("primary key (" + column_list(c.dialect, primary) + ")");
    for (const Command& command : blueprint.commands) {
        if (const auto* foreign = command.as<Command::Foreign>()) {
            plan.constraints.push_back(foreign_key_clause(c, blueprint.table, *foreign));
        }
    }
    // Commands that don't need a rebuild are kept and run after the RebuildTable step, once the
    // table has its new shape.
    std::vector<const Command*> in_place;
    for (const Command& command : blueprint.commands) {
        if (const auto* check = command.as<Command::Check>()) {
            auto clause = check_clause(c, *check);
            if (!clause) return std::unexpected(std::move(clause).error());
            plan.constraints.push_back(std::move(*clause));
        } else if (command.as<Command::DropPrimary>()) {
            plan.drop_primary = true;
        } else if (const auto* foreign = command.as<Command::DropForeign>()) {
            plan.dropped_constraints.push_back(foreign->name);
        } else if (const auto* check = command.as<Command::DropCheck>()) {
            plan.dropped_constraints.push_back(check->name);
        } else if (!needs_rebuild(command)) {
            in_place.push_back(&command);
        }
    }
    c.steps.push_back(PlanStep{PlanStep::RebuildTable{std::move(plan)}});
    // Follow-up statements for the columns come after the rebuild step and before the kept
    // commands.
    auto done = column_followups(c, blueprint);
    if (!done) return done;
    for (const Command* command : in_place) {
        done = alter_command(c, blueprint.table, *command);
        if (!done) return done;
    }
    return {};
}

void drop_table(Compiler& c, const ChangePlan::Drop& drop) {
    c.statement(std::string("drop table ") + (drop.if_exists ? "if exists " : "") + drop.table.quoted(c.dialect));
}

void rename_table(Compiler& c, const ChangePlan::Rename& rename) {
    const Dialect d = c.dialect;
    // The MySQL family uses RENAME TABLE with both qualified names; the others rename with only
    // the new bare name, so the schema is left as it was.
    if (is_mysql_family(d)) {
        c.statement("rename table " + rename.from.quoted(d) + " to " + rename.to.quoted(d));
        return;
    }
    c.statement("alter table " + rename.from.quoted(d) + " rename to " + quote_part(d, rename.to.name));
    // PostgreSQL's primary-key index keeps its <table>_pkey name across a rename, so it is renamed
    // separately; it is looked up in the old table's schema.
    if (d == Dialect::postgresql) {
        c.statement("alter index if exists " + name_in_schema(d, rename.from, rename.from.name + "_pkey") +
                    " rename to " + quote_part(d, rename.to.name + "_pkey"));
    }
}

Result<> vector_extension(Compiler& c) {
    if (c.dialect != Dialect::postgresql) {
        return std::unexpected(ddl_error("the vector extension is a PostgreSQL extension"));
    }
    c.statement("create extension if not exists vector");
    return {};
}

}  // namespace

// A column change, a current-time default, a stored generated column or a default that isn't a
// plain value forces a SQLite rebuild, as does any rebuild command.
bool needs_rebuild(const Blueprint& blueprint) {
    for (const ColumnDefinition& column : blueprint.columns) {
        const ColumnValue& value = column.fields.value;
        const auto* default_ = value.as<ColumnValue::Default>();
        if (column.fields.change || value.as<ColumnValue::UseCurrent>() || value.as<ColumnValue::StoredAs>() ||
            (default_ && !default_->expr.is_value())) {
            return true;
        }
    }
    for (const Command& command : blueprint.commands) {
        if (needs_rebuild(command)) return true;
    }
    return false;
}

Result<> change_column(Compiler& c, const TableName& table, const ColumnDefinition& column) {
    // Only SQLite reaches this with a change that can't be made in place; alter_table sends such
    // blueprints to rebuild, so this branch is never hit from there.
    if (c.dialect == Dialect::sqlite) halvern::panic("SQLite rebuilds the table to change a column");
    if (c.dialect == Dialect::postgresql) return postgres_change(c, table, column);
    auto definition = column_sql(c, column);
    if (!definition) return std::unexpected(std::move(definition).error());
    // The MySQL family restates the full definition with MODIFY, keeps any requested column
    // position, then appends the instant and lock options.
    std::string sql = "alter table " + table.quoted(c.dialect) + " modify " + *definition + column_position(c.dialect, column);
    online_options(c, sql, column.fields.instant, column.fields.lock);
    c.statement(std::move(sql));
    return {};
}

Result<> alter_command(Compiler& c, const TableName& table, const Command& command) {
    const Dialect d = c.dialect;
    const bool sqlite = d == Dialect::sqlite;
    const std::string alter = "alter table " + table.quoted(d) + " ";
    return std::visit(
        Overloaded{
            [&](const Command::Index& index) -> Result<> {
                // Non-primary indexes go to create_index; only a primary key needs an ALTER
                // statement.
                if (index.fields.kind != IndexKind::primary) return create_index(c, table, index);
                if (sqlite) halvern::panic("SQLite rebuilds the table to add a primary key");
                add_primary_key(c, table, index.fields.columns);
                return {};
            },
            [&](const Command::Foreign& foreign) -> Result<> {
                if (sqlite) halvern::panic("SQLite rebuilds the table to add a foreign key");
                add_foreign_key(c, table, foreign);
                return {};
            },
            [&](const Command::Check& check) -> Result<> {
                if (sqlite) halvern::panic("SQLite rebuilds the table to add a check");
                auto clause = check_clause(c, check);
                if (!clause) return std::unexpected(std::move(clause).error());
                c.statement(alter + "add " + *clause);
                return {};
            },
            [&](const Command::DropColumn& drop) -> Result<> {
                // SQLite drops columns in a separate planned step, not with an inline statement.
                if (sqlite) {
                    c.steps.push_back(PlanStep{PlanStep::DropColumns{table, drop.columns}});
                    return {};
                }
                std::string sql = alter;
                // All dropped columns go into one statement, e.g. alter table "t" drop column "a",
                // drop column "b" on PostgreSQL, or drop `a`, drop `b` on the MySQL family.
                const char* verb = d == Dialect::postgresql ? "drop column " : "drop ";
                for (std::size_t i = 0; i < drop.columns.size(); ++i) {
                    sql += (i > 0 ? ", " : "") + (verb + quote_part(d, drop.columns[i]));
                }
                online_options(c, sql, drop.instant, drop.lock);
                c.statement(std::move(sql));
                return {};
            },
            [&](const Command::RenameColumn& rename) -> Result<> {
                c.statement(alter + "rename column " + quote_part(d, rename.from) + " to " + quote_part(d, rename.to));
                return {};
            },
            [&](const Command::DropPrimary&) -> Result<> {
                if (sqlite) halvern::panic("SQLite rebuilds the table to drop its primary key");
                if (d == Dialect::postgresql) {
                    // PostgreSQL drops the primary key by its constraint name, <table>_pkey.
                    c.statement(alter + "drop constraint " + quote_part(d, table.name + "_pkey"));
                } else {
                    c.statement(alter + "drop primary key");
                }
                return {};
            },
            [&](const Command::DropIndex& drop) -> Result<> {
                if (is_mysql_family(d)) {
                    c.statement(alter + "drop index " + quote_part(d, drop.name));
                } else if (d == Dialect::postgresql && drop.kind == IndexKind::unique) {
                    c.statement(alter + "drop constraint " + quote_part(d, drop.name));
                } else {
                    c.statement("drop index " + name_in_schema(d, table, drop.name));
                }
                return {};
            },
            [&](const Command::DropForeign& drop) -> Result<> {
                if (sqlite) halvern::panic("SQLite rebuilds the table to drop a foreign key");
                c.statement(alter + (is_mysql_family(d) ? "drop foreign key " : "drop constraint ") +
                            quote_part(d, drop.name));
                return {};
            },
            [&](const Command::DropCheck& drop) -> Result<> {
                if (sqlite) halvern::panic("SQLite rebuilds the table to drop a check");
                // Only the mysql dialect itself uses DROP CHECK; the rest of its family and
                // PostgreSQL use DROP CONSTRAINT.
                c.statement(alter + (d == Dialect::mysql ? "drop check " : "drop constraint ") + quote_part(d, drop.name));
                return {};
            },
            [&](const Command::RenameIndex& rename) -> Result<> {
                // SQLite renames an index in a separate planned step.
                if (sqlite) {
                    c.steps.push_back(PlanStep{PlanStep::RenameIndex{table, rename.from, rename.to}});
                } else if (d == Dialect::postgresql) {
                    c.statement("alter index " + name_in_schema(d, table, rename.from) + " rename to " +
                                quote_part(d, rename.to));
                } else {
                    c.statement(alter + "rename index " + quote_part(d, rename.from) + " to " + quote_part(d, rename.to));
                }
                return {};
            },
        },
        command.kind);
}

Result<> alter_table(Compiler& c, const Blueprint& blueprint) {
    const blueprint::TableOptions& options = blueprint.options;
    // These options only make sense when a table is created, so an alter that sets any of them
    // fails before any step is produced.
    if (options.temporary || options.engine || options.charset || options.collation) {
        return std::unexpected(ddl_error("`temporary`, `engine`, `charset`, and `collation` apply only to `create`"));
    }
    const Dialect d = c.dialect;
    // When any part needs a rebuild, the whole blueprint goes through rebuild and none of the
    // in-place path below runs.
    if (d == Dialect::sqlite && needs_rebuild(blueprint)) return rebuild(c, blueprint);
    for (const ColumnDefinition& column : blueprint.columns) {
        if (column.fields.change) {
            auto done = change_column(c, blueprint.table, column);
            if (!done) return done;
            continue;
        }
        auto definition = column_sql(c, column);
        if (!definition) return std::unexpected(std::move(definition).error());
        // The MySQL family writes ADD; the other dialects write ADD COLUMN.
        std::string sql = "alter table " + blueprint.table.quoted(d) + (is_mysql_family(d) ? " add " : " add column ") +
                          *definition + column_position(d, column);
        online_options(c, sql, column.fields.instant, column.fields.lock);
        c.statement(std::move(sql));
    }
    auto done = column_followups(c, blueprint);
    if (!done) return done;
    for (const Command& command : blueprint.commands) {
        done = alter_command(c, blueprint.table, command);
        if (!done) return done;
    }
    if (options.comment) return table_comment(c, blueprint.table, *options.comment);
    return {};
}

Result<std::vector<PlanStep>> compile(ChangePlan plan, Dialect dialect) {
    // Steps collect on c. An error discards them all, so no partial plan is returned.
    Compiler c{dialect, {}};
    Result<> done = std::visit(
        Overloaded{
            [&](const ChangePlan::Create& create) { return create_table(c, create.blueprint, create.if_not_exists); },
            [&](const ChangePlan::Alter& alter) { return alter_table(c, alter.blueprint); },
            [&](const ChangePlan::Drop& drop) -> Result<> { return drop_table(c, drop), Result<>{}; },
            [&](const ChangePlan::Rename& rename) -> Result<> { return rename_table(c, rename), Result<>{}; },
            [&](const ChangePlan::VectorExtension&) { return vector_extension(c); },
        },
        plan.kind);
    if (!done) return std::unexpected(std::move(done).error());
    return std::move(c.steps);
}

}  // namespace halvern::db::schema::compile

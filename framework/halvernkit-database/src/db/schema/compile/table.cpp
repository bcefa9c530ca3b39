/*
 * Compiles a Blueprint into a create table statement and its follow-up statements, and also
 * supplies the per-column SQL. `column_type_sql` maps each ColumnType variant to a type name for
 * the current dialect. `column_sql` then adds collation, nullability, the value clause,
 * auto-increment and the MySQL-only attributes, in the order each dialect needs. `create_table`
 * checks the commands, assembles columns, the primary key, foreign keys, checks and any inline
 * keys into one statement, then emits sequence restarts, column comments, deferred indexes and the
 * table comment, in that order. Names written unquoted, such as character sets, collations and
 * engines, pass through `plain` first.
 */
#include <halvern/db/builder/compile.hpp>
#include <halvern/db/schema/compile.hpp>

#include "db/schema/compile/ddl_error.hpp"

#include <halvern/overloaded.hpp>

namespace halvern::db::schema::compile {

namespace {

using backend::Dialect;
using backend::is_mysql_family;
using blueprint::Blueprint;
using blueprint::ColumnDefinition;
using identifier::quote_part;

// A name written without quotes (character sets, collations, engines), after the plain check.
Result<std::string> plain(std::string_view text) {
    // An error is returned as is; on success the checked view is copied into an owned string.
    auto checked = builder::compile::plain_identifier(text);
    if (!checked) return std::unexpected(std::move(checked).error());
    return std::string(*checked);
}

// Example: sized("varchar", 255) gives "varchar(255)".
std::string sized(std::string_view name, std::uint64_t n) { return std::string(name) + "(" + std::to_string(n) + ")"; }

// The three tables are indexed by the integer size, so that enum must have exactly five values, in
// the order the MySQL names imply: index 0 is tinyint and index 4 is bigint. Example: size 2 gives
// "mediumint" on MySQL, and "serial" on PostgreSQL when auto-incrementing. PostgreSQL has no 1- or
// 3-byte integer, so those sizes widen to the next type.
std::string integer_sql(Dialect dialect, const ColumnType::Integer& integer) {
    static constexpr std::string_view kPostgres[] = {"smallint", "smallint", "integer", "integer", "bigint"};
    static constexpr std::string_view kSerial[] = {"smallserial", "smallserial", "serial", "serial", "bigserial"};
    static constexpr std::string_view kMysql[] = {"tinyint", "smallint", "mediumint", "int", "bigint"};
    auto size = static_cast<std::size_t>(integer.size);
    switch (dialect) {
    case Dialect::postgresql: return std::string(integer.auto_increment ? kSerial[size] : kPostgres[size]);
    // SQLite ignores size, unsigned and auto-increment here; `column_sql` adds autoincrement
    // itself.
    case Dialect::sqlite: return "integer";
    case Dialect::mysql:
    case Dialect::mariadb: break;
    }
    std::string sql(kMysql[size]);
    // Only MySQL and MariaDB write `unsigned`; the other dialects drop it.
    if (integer.unsigned_) sql += " unsigned";
    return sql;
}

// MySQL's and MariaDB's fractional-second types omit a precision of 0.
std::string mysql_time(std::string_view name, std::uint8_t precision) {
    return precision > 0 ? sized(name, precision) : std::string(name);
}

// PostgreSQL always writes the precision, even 0, and states the time zone either way. Example:
// ("timestamp", 0, false) gives "timestamp(0) without time zone".
std::string postgres_time(std::string_view name, std::uint8_t precision, bool with_time_zone) {
    return sized(name, precision) + (with_time_zone ? " with time zone" : " without time zone");
}

}  // namespace

// Quotes each column and separates them with ", ". An empty vector yields an empty string.
std::string column_list(Dialect dialect, const std::vector<std::string>& columns) {
    std::string out;
    for (const std::string& column : columns) {
        if (!out.empty()) out += ", ";
        identifier::append_quoted_part(out, dialect, column);
    }
    return out;
}

// Dispatches on the column's type variant. Every alternative returns a Result, so the two refusals
// (set off MySQL, vector on MySQL and SQLite) travel the same path as a type name.
Result<std::string> column_type_sql(Compiler& c, const ColumnDefinition& column) {
    using T = ColumnType;
    const Dialect d = c.dialect;
    const bool pg = d == Dialect::postgresql;
    const bool sqlite = d == Dialect::sqlite;
    const std::string& name = column.fields.name;
    auto refuse_set = [&]() -> Result<std::string> {
        return std::unexpected(ddl_error("set columns don't run on " + std::string(backend::debug_name(d)) +
                                         ", as column `" + name + "`"));
    };
    // MySQL and MariaDB write a native enum or set over the values list. The other dialects
    // emulate it with a varchar plus an inline check that the column's value is in the list:
    // varchar(255) on PostgreSQL and bare varchar on SQLite.
    auto enumeration = [&](const std::vector<std::string>& values, std::string_view mysql_name) -> Result<std::string> {
        auto list = values_list(c, values);
        if (!list) return list;
        if (is_mysql_family(d)) return std::string(mysql_name) + "(" + *list + ")";
        return std::string(pg ? "varchar(255)" : "varchar") + " check (" + quote_part(d, name) + " in (" + *list + "))";
    };
    return std::visit(
        Overloaded{
            [&](const T::Char& t) -> Result<std::string> { return sqlite ? "varchar" : sized("char", t.length); },
            [&](const T::String& t) -> Result<std::string> { return sqlite ? "varchar" : sized("varchar", t.length); },
            [&](const T::Text& t) -> Result<std::string> {
                static constexpr std::string_view kSizes[] = {"tinytext", "text", "mediumtext", "longtext"};
                // The four MySQL text sizes are indexed by the Text size; every other dialect uses
                // plain text.
                return is_mysql_family(d) ? std::string(kSizes[static_cast<std::size_t>(t.size)]) : "text";
            },
            [&](const T::Integer& t) -> Result<std::string> { return integer_sql(d, t); },
            [&](const T::Float& t) -> Result<std::string> { return sqlite ? "float" : sized("float", t.precision); },
            [&](const T::Double&) -> Result<std::string> { return pg ? "double precision" : "double"; },
            [&](const T::Decimal& t) -> Result<std::string> {
                if (sqlite) return "numeric";
                return "decimal(" + std::to_string(t.precision) + ", " + std::to_string(t.scale) + ")";
            },
            [&](const T::Boolean&) -> Result<std::string> { return pg ? "boolean" : "tinyint(1)"; },
            [&](const T::Enumeration& t) { return enumeration(t.values, "enum"); },
            [&](const T::Set& t) -> Result<std::string> {
                if (!is_mysql_family(d)) return refuse_set();
                return enumeration(t.values, "set");
            },
            [&](const T::Json&) -> Result<std::string> { return sqlite ? "text" : "json"; },
            [&](const T::Jsonb&) -> Result<std::string> { return sqlite ? "text" : pg ? "jsonb" : "json"; },
            [&](const T::Date&) -> Result<std::string> { return "date"; },
            [&](const T::DateTime& t) -> Result<std::string> {
                if (sqlite) return "datetime";
                // DateTime and Timestamp compile identically; on MySQL a Timestamp becomes
                // datetime, not timestamp. Only Time carries a time zone, and only on PostgreSQL.
                return pg ? postgres_time("timestamp", t.precision, false) : mysql_time("datetime", t.precision);
            },
            [&](const T::Time& t) -> Result<std::string> {
                if (sqlite) return "time";
                return pg ? postgres_time("time", t.precision, t.with_time_zone) : mysql_time("time", t.precision);
            },
            [&](const T::Timestamp& t) -> Result<std::string> {
                if (sqlite) return "datetime";
                return pg ? postgres_time("timestamp", t.precision, false) : mysql_time("datetime", t.precision);
            },
            [&](const T::Year&) -> Result<std::string> { return is_mysql_family(d) ? "year" : "integer"; },
            [&](const T::Binary& t) -> Result<std::string> {
                if (pg) return "bytea";
                if (sqlite) return "blob";
                // With a length, `fixed` picks binary over varbinary. Without one, `fixed` is an
                // error and a variable column becomes blob.
                if (t.length) return sized(t.fixed ? "binary" : "varbinary", *t.length);
                if (t.fixed) return std::unexpected(ddl_error("`fixed` needs a `length`, as on column `" + name + "`"));
                return "blob";
            },
            [&](const T::Uuid&) -> Result<std::string> {
                if (sqlite) return "varchar";
                // MySQL stores the text form in char(36); MariaDB and PostgreSQL get uuid.
                return d == Dialect::mysql ? "char(36)" : "uuid";
            },
            [&](const T::Ulid&) -> Result<std::string> { return sqlite ? "varchar" : "char(26)"; },
            [&](const T::IpAddress&) -> Result<std::string> { return sqlite ? "varchar" : "varchar(45)"; },
            [&](const T::MacAddress&) -> Result<std::string> { return sqlite ? "varchar" : "varchar(17)"; },
            [&](const T::Geometry&) -> Result<std::string> { return "geometry"; },
            [&](const T::Geography&) -> Result<std::string> {
                // Each dialect pins SRID 4326 in its own syntax; SQLite falls through to plain
                // geometry.
                switch (d) {
                case Dialect::postgresql: return "geography(geometry, 4326)";
                case Dialect::mysql: return "geometry srid 4326";
                case Dialect::mariadb: return "geometry ref_system_id=4326";
                case Dialect::sqlite: break;
                }
                return "geometry";
            },
            [&](const T::Vector& t) -> Result<std::string> {
                if (d == Dialect::mysql || sqlite) {
                    return std::unexpected(
                        ddl_error("vector columns run only on PostgreSQL with pgvector and on MariaDB 11.7 or later"));
                }
                return sized("vector", t.dimensions);
            },
        },
        column.fields.type.kind);
}

// Checks run before any SQL is built: a preset error message, `starting_value` without
// auto-increment, and `using` without `change`. Then the type is resolved, and each dialect
// appends its clauses in its own order and returns early. MySQL and MariaDB take the longest path,
// below the switch.
Result<std::string> column_sql(Compiler& c, const ColumnDefinition& column) {
    const blueprint::ColumnFields& f = column.fields;
    if (f.error) return std::unexpected(ddl_error(*f.error));
    const bool auto_increment = f.type.is_auto_increment();
    if (f.starting_value && !auto_increment) {
        return std::unexpected(ddl_error("`starting_value` needs an auto-incrementing column; add `auto_increment` "
                                         "to column `" + f.name + "`"));
    }
    if (f.using_ && !f.change) {
        return std::unexpected(ddl_error("`using` converts the values of a column that `change` changes; add "
                                         "`change` to column `" + f.name + "`"));
    }
    auto type = column_type_sql(c, column);
    if (!type) return type;
    const Dialect d = c.dialect;
    std::string sql = quote_part(d, f.name) + " " + *type;
    const bool generated = f.value.is_generated();
    // Generated columns get neither null nor not null.
    auto null = [&] {
        if (!generated) sql += f.nullable ? " null" : " not null";
    };
    // SQLite and MySQL write the collation unquoted after the plain check; PostgreSQL quotes it as
    // an identifier instead.
    auto collate = [&]() -> Result<> {
        if (!f.collation) return {};
        auto name = plain(*f.collation);
        if (!name) return std::unexpected(std::move(name).error());
        sql += " collate " + *name;
        return {};
    };
    Result<> done;
    switch (d) {
    case Dialect::postgresql:
        if (f.collation) sql += " collate " + quote_part(d, *f.collation);
        null();
        done = value_clause(c, sql, column);
        if (!done) return std::unexpected(std::move(done).error());
        // On PostgreSQL the serial type from `integer_sql` carries the sequence, and the column is
        // made the primary key after its value clause.
        if (auto_increment) sql += " primary key";
        return sql;
    case Dialect::sqlite:
        // SQLite takes autoincrement only on an integer primary key, so it follows the type
        // directly. The value clause runs only if the collation was accepted.
        if (auto_increment) sql += " primary key autoincrement";
        null();
        done = collate();
        if (done) done = value_clause(c, sql, column);
        if (!done) return std::unexpected(std::move(done).error());
        return sql;
    case Dialect::mysql:
    case Dialect::mariadb: break;
    }
    // MySQL and MariaDB order: character set, collate, nullability, value, on update, invisible,
    // auto_increment, comment.
    if (f.charset) {
        auto name = plain(*f.charset);
        if (!name) return name;
        sql += " character set " + *name;
    }
    done = collate();
    if (!done) return std::unexpected(std::move(done).error());
    null();
    done = value_clause(c, sql, column);
    if (!done) return std::unexpected(std::move(done).error());
    if (f.use_current_on_update) sql += " on update " + current_time_sql(d, f.type);
    if (f.invisible) sql += " invisible";
    // A changed column keeps the table's primary key, which is declared only once.
    if (auto_increment) sql += f.change ? " auto_increment" : " auto_increment primary key";
    if (f.comment) {
        auto text = text_literal(c, *f.comment);
        if (!text) return text;
        sql += " comment " + *text;
    }
    return sql;
}

// Returns " first" or " after `col`", with a leading space so it can be appended. It returns an
// empty string on other dialects and when no position is set.
std::string column_position(Dialect dialect, const ColumnDefinition& column) {
    const blueprint::ColumnFields& f = column.fields;
    if (!is_mysql_family(dialect)) return {};
    if (std::holds_alternative<blueprint::Position::First>(f.position.kind)) return " first";
    if (const auto* after = std::get_if<blueprint::Position::After>(&f.position.kind)) {
        return " after " + quote_part(dialect, after->column);
    }
    return {};
}

// Runs after the create statement. On PostgreSQL a starting value restarts the sequence named
// table_column_seq in the table's schema; for table "posts" and column "id" that is
// "posts_id_seq". MySQL and MariaDB set the table's auto_increment instead, and SQLite gets
// nothing. On PostgreSQL a changed column with no comment is written "is null", which clears any
// comment it had.
Result<> column_followups(Compiler& c, const Blueprint& blueprint) {
    const identifier::TableName& table = blueprint.table;
    for (const ColumnDefinition& column : blueprint.columns) {
        const blueprint::ColumnFields& f = column.fields;
        if (f.starting_value) {
            std::string start = std::to_string(*f.starting_value);
            if (c.dialect == Dialect::postgresql) {
                identifier::TableName sequence{table.schema, table.name + "_" + f.name + "_seq"};
                c.statement("alter sequence " + sequence.quoted(c.dialect) + " restart with " + start);
            } else if (is_mysql_family(c.dialect)) {
                c.statement("alter table " + table.quoted(c.dialect) + " auto_increment = " + start);
            }
        }
        if (c.dialect == Dialect::postgresql && (f.comment || f.change)) {
            std::string text = "null";
            if (f.comment) {
                auto written = text_literal(c, *f.comment);
                if (!written) return std::unexpected(std::move(written).error());
                text = std::move(*written);
            }
            c.statement("comment on column " + table.quoted(c.dialect) + "." + quote_part(c.dialect, f.name) + " is " +
                        text);
        }
    }
    return {};
}

// SQLite has no table comments and returns success without a statement. PostgreSQL uses `comment
// on table`; the others use `alter table ... comment =`.
Result<> table_comment(Compiler& c, const identifier::TableName& table, std::string_view comment) {
    if (c.dialect == Dialect::sqlite) return {};
    auto text = text_literal(c, comment);
    if (!text) return std::unexpected(std::move(text).error());
    if (c.dialect == Dialect::postgresql) {
        c.statement("comment on table " + table.quoted(c.dialect) + " is " + *text);
    } else {
        c.statement("alter table " + table.quoted(c.dialect) + " comment = " + *text);
    }
    return {};
}

// Rejects any command other than index, foreign and check, and any column marked `change`, before
// building anything. Element order in the statement is: columns, one primary key, foreign keys,
// checks, then inline keys.
Result<> create_table(Compiler& c, const Blueprint& blueprint, bool if_not_exists) {
    for (const Command& command : blueprint.commands) {
        if (!command.as<Command::Index>() && !command.as<Command::Foreign>() && !command.as<Command::Check>()) {
            return std::unexpected(ddl_error("`" + std::string(command.name()) + "` can't run in `create`; use `alter`"));
        }
    }
    for (const ColumnDefinition& column : blueprint.columns) {
        if (column.fields.change) {
            return std::unexpected(ddl_error("`change` can't run in `create`, as on column `" + column.fields.name + "`"));
        }
    }
    const Dialect d = c.dialect;
    std::vector<std::string> elements;
    for (const ColumnDefinition& column : blueprint.columns) {
        auto sql = column_sql(c, column);
        if (!sql) return std::unexpected(std::move(sql).error());
        elements.push_back(std::move(*sql));
    }
    std::vector<std::string> primary;
    for (const Command& command : blueprint.commands) {
        const auto* index = command.as<Command::Index>();
        if (index && index->fields.kind == IndexKind::primary) {
            // All primary index commands merge into one clause: commands over {a} and {b} give
            // "primary key (a, b)".
            primary.insert(primary.end(), index->fields.columns.begin(), index->fields.columns.end());
        }
    }
    if (!primary.empty()) elements.push_back("primary key (" + column_list(d, primary) + ")");
    for (const Command& command : blueprint.commands) {
        if (const auto* foreign = command.as<Command::Foreign>()) {
            elements.push_back(foreign_key_clause(c, blueprint.table, *foreign));
        }
    }
    for (const Command& command : blueprint.commands) {
        if (const auto* check = command.as<Command::Check>()) {
            auto clause = check_clause(c, *check);
            if (!clause) return std::unexpected(std::move(clause).error());
            elements.push_back(std::move(*clause));
        }
    }
    // A table made only when missing declares its keys inside its statement where the dialect
    // can, and makes its other indexes with "if not exists", so that running it again changes nothing.
    std::vector<const blueprint::IndexDefinition*> later;
    for (const Command& command : blueprint.commands) {
        const auto* index = command.as<Command::Index>();
        if (!index || index->fields.kind == IndexKind::primary) continue;
        const blueprint::IndexFields& f = index->fields;
        // Without `if not exists`, every non-primary index is created afterwards by
        // `create_index`.
        if (!if_not_exists) {
            later.push_back(index);
            continue;
        }
        // Full-text, spatial and vector indexes are refused in this mode, since no path creates
        // them idempotently.
        if (f.kind != IndexKind::unique && f.kind != IndexKind::index) {
            return std::unexpected(ddl_error("a table created if it doesn't exist takes only unique keys and plain indexes"));
        }
        const std::string name = f.name ? *f.name : index_name(blueprint.table.display(), f.columns, schema::name(f.kind));
        const std::string columns = " (" + column_list(d, f.columns) + ")";
        if (is_mysql_family(d)) {
            elements.push_back((f.kind == IndexKind::unique ? "unique key " : "key ") + quote_part(d, name) + columns);
        } else if (d == Dialect::postgresql && f.kind == IndexKind::unique) {
            elements.push_back("constraint " + quote_part(d, name) + " unique" + columns);
        } else {
            // SQLite's unique keys and indexes and PostgreSQL's plain indexes cannot go inline;
            // these are exactly the cases that `create_missing_index` accepts.
            later.push_back(index);
        }
    }
    const blueprint::TableOptions& options = blueprint.options;
    std::string sql = std::string("create ") + (options.temporary ? "temporary " : "") + "table " +
                      (if_not_exists ? "if not exists " : "") + blueprint.table.quoted(d) + " (";
    for (std::size_t i = 0; i < elements.size(); ++i) sql += (i > 0 ? ", " : "") + elements[i];
    sql += ")";
    // MySQL and MariaDB table options follow the closing parenthesis. Each prefix starts with a
    // space, and each unquoted name passes the plain check.
    if (is_mysql_family(d)) {
        const std::pair<const std::optional<std::string>*, std::string_view> named[] = {
            {&options.charset, " default character set "}, {&options.collation, " collate "},
            {&options.engine, " engine = "}};
        for (auto [value, prefix] : named) {
            if (!*value) continue;
            auto name = plain(**value);
            if (!name) return std::unexpected(std::move(name).error());
            sql += std::string(prefix) + *name;
        }
        if (options.comment) {
            auto text = text_literal(c, *options.comment);
            if (!text) return std::unexpected(std::move(text).error());
            sql += " comment = " + *text;
        }
    }
    // The table statement is emitted before its follow-ups, so sequences, comments and indexes
    // refer to a table that already exists.
    c.statement(std::move(sql));
    auto done = column_followups(c, blueprint);
    if (!done) return done;
    for (const blueprint::IndexDefinition* index : later) {
        // Each deferred index takes the same path that chose to defer it, so the two lists never
        // mix.
        done = if_not_exists ? create_missing_index(c, blueprint.table, *index) : create_index(c, blueprint.table, *index);
        if (!done) return done;
    }
    // PostgreSQL's table comment is its own statement; MySQL's was written inline above, and
    // SQLite has none.
    if (d == Dialect::postgresql && options.comment) return table_comment(c, blueprint.table, *options.comment);
    return {};
}

}  // namespace halvern::db::schema::compile

/*
 * Builds the SQL for keys, foreign keys, check constraints and secondary indexes, and hands each
 * finished statement to the Compiler through `c.statement`. `index_name` supplies a default name
 * whenever a definition carries none. `foreign_key_clause` and `check_clause` return bare
 * fragments that `create_table` lists inside its column list, or that `add_foreign_key` wraps in
 * an `alter table`. `create_index` picks one SQL shape per dialect and index kind, and returns a
 * `ddl_error` for combinations the dialect refuses. `create_missing_index` is the narrow "if not
 * exists" path for the indexes `create_table` cannot declare inline.
 */
#include <halvern/db/builder/compile.hpp>
#include <halvern/db/schema/compile.hpp>
#include <halvern/panic.hpp>
#include <halvern/str/case.hpp>

#include "db/schema/compile/ddl_error.hpp"

namespace halvern::db::schema {

// Joins the table, the columns and the kind with underscores, lowercases the result, then maps '-'
// and '.' to '_'. Example: table "Blog.Posts", columns {"User-Id", "slug"} and kind "unique" give
// "blog_posts_user_id_slug_unique". An empty column list leaves two underscores, as in "t__index".
std::string index_name(std::string_view table, const std::vector<std::string>& columns, std::string_view kind) {
    std::string name(table);
    name += '_';
    // The separator goes only between columns; the table's trailing underscore is added above.
    for (std::size_t i = 0; i < columns.size(); ++i) name += (i > 0 ? "_" : "") + columns[i];
    name += '_';
    name += kind;
    name = str::case_::lower(name);
    for (char& ch : name) {
        if (ch == '-' || ch == '.') ch = '_';
    }
    return name;
}

namespace compile {

namespace {

using backend::Dialect;
using backend::is_mysql_family;
using identifier::quote_part;

// PostgreSQL full-text source: one `to_tsvector` per column, joined with `||`. Each column is
// wrapped in `coalesce(..., '')`, so one null column does not turn the whole concatenation null.
// The language defaults to english. It must pass `plain_identifier` because it is pasted inside a
// string literal with no escaping.
Result<std::string> fulltext_expression(Compiler& c, const blueprint::IndexFields& index) {
    auto language = builder::compile::plain_identifier(index.language ? std::string_view(*index.language) : "english");
    if (!language) return std::unexpected(std::move(language).error());
    std::string sql;
    for (const std::string& column : index.columns) {
        if (!sql.empty()) sql += " || ";
        sql += "to_tsvector('" + std::string(*language) + "', coalesce(" + quote_part(c.dialect, column) + ", ''))";
    }
    return sql;
}

}  // namespace

// Returns a fragment with no leading verb, "constraint N foreign key (...) references T (...)", so
// that it fits both a create table element list and an `alter table ... add`. Without an explicit
// name, the default is derived from the table's display name with kind "foreign".
std::string foreign_key_clause(Compiler& c, const identifier::TableName& table,
                               const blueprint::ForeignKeyDefinition& foreign) {
    const blueprint::ForeignKeyFields& f = foreign.fields;
    const Dialect d = c.dialect;
    std::string name = f.name ? *f.name : index_name(table.display(), f.columns, "foreign");
    std::string sql = "constraint " + quote_part(d, name) + " foreign key (" + column_list(d, f.columns) +
                      ") references " + f.table.quoted(d) + " (" + column_list(d, f.references) + ")";
    if (f.on_delete) sql += " on delete " + std::string(schema::name(*f.on_delete));
    if (f.on_update) sql += " on update " + std::string(schema::name(*f.on_update));
    // Deferrable clauses are written only outside MySQL and MariaDB; on those dialects the setting
    // is dropped without an error.
    if (!is_mysql_family(d)) {
        if (f.deferrable == blueprint::Deferrable::initially_deferred) sql += " deferrable initially deferred";
        if (f.deferrable == blueprint::Deferrable::deferrable) sql += " deferrable";
    }
    return sql;
}

// An error from the condition is passed back unchanged. On success the result is a named
// constraint fragment for a create table or alter list.
Result<std::string> check_clause(Compiler& c, const Command::Check& check) {
    auto condition = ddl_expression(c, check.condition, true);
    if (!condition) return condition;
    return "constraint " + quote_part(c.dialect, check.name) + " check (" + *condition + ")";
}

// Appends `, algorithm=instant` and `, lock=...` to an existing `alter table` clause, hence the
// leading comma. It does nothing on PostgreSQL and SQLite.
void online_options(Compiler& c, std::string& sql, bool instant, std::optional<AlterLock> lock) {
    if (!is_mysql_family(c.dialect)) return;
    if (instant) sql += ", algorithm=instant";
    if (lock) sql += ", lock=" + std::string(schema::name(*lock));
}

void add_primary_key(Compiler& c, const identifier::TableName& table, const std::vector<std::string>& columns) {
    c.statement("alter table " + table.quoted(c.dialect) + " add primary key (" + column_list(c.dialect, columns) + ")");
}

void add_foreign_key(Compiler& c, const identifier::TableName& table, const blueprint::ForeignKeyDefinition& foreign) {
    // Foreign keys never ask for `algorithm=instant`; only their lock option is passed on.
    std::string sql = "alter table " + table.quoted(c.dialect) + " add " + foreign_key_clause(c, table, foreign);
    online_options(c, sql, false, foreign.fields.lock);
    c.statement(std::move(sql));
}

// Emits one or two statements per index. The `algorithm` option is checked before the dialect
// branch, so it is refused the same way on every dialect, including SQLite, which then ignores it.
// Statements are collected first and emitted only after every check has passed.
Result<> create_index(Compiler& c, const identifier::TableName& table, const blueprint::IndexDefinition& index) {
    const blueprint::IndexFields& f = index.fields;
    const Dialect d = c.dialect;
    // Primary keys are built by `add_primary_key` or inside `create_table`; reaching here with one
    // is treated as a programming error, not a `ddl_error`.
    if (f.kind == IndexKind::primary) halvern::panic("primary keys aren't indexes here");
    std::string name = f.name ? *f.name : index_name(table.display(), f.columns, schema::name(f.kind));
    const std::string quoted_table = table.quoted(d);
    const std::string quoted_name = quote_part(d, name);
    const std::string columns = column_list(d, f.columns);
    const std::string concurrently = f.concurrently ? "concurrently " : "";
    if (f.algorithm) {
        if (f.kind != IndexKind::index) {
            return std::unexpected(ddl_error("`algorithm` applies only to `index`, not to `" + name + "`"));
        }
        // The algorithm name is interpolated unquoted, so it must pass the plain identifier check.
        auto checked = builder::compile::plain_identifier(*f.algorithm);
        if (!checked) return std::unexpected(std::move(checked).error());
    }
    const std::string refused_vector = "vector columns run only on PostgreSQL with pgvector and on MariaDB 11.7 or later";
    std::vector<std::string> statements;
    // SQLite puts the schema on the index name and takes only the bare table name after `on`. It
    // ignores `concurrently`, `algorithm` and the lock option.
    if (d == Dialect::sqlite) {
        switch (f.kind) {
        case IndexKind::unique:
        case IndexKind::index: {
            std::string unique = f.kind == IndexKind::unique ? "unique " : "";
            statements.push_back("create " + unique + "index " + name_in_schema(d, table, name) + " on " +
                                 quote_part(d, table.name) + " (" + columns + ")");
            break;
        }
        case IndexKind::fulltext:
            return std::unexpected(ddl_error("full-text indexes run on PostgreSQL, MySQL, and MariaDB, not SQLite"));
        case IndexKind::spatialindex: return std::unexpected(ddl_error("spatial indexes don't run on SQLite"));
        case IndexKind::vectorindex: return std::unexpected(ddl_error(refused_vector));
        // Unreachable after the panic above; listed so that the switch names every kind.
        case IndexKind::primary: break;
        }
    } else if (d == Dialect::postgresql) {
        switch (f.kind) {
        case IndexKind::unique:
            // A concurrent unique key is built first as a concurrently created unique index, then
            // attached as a named constraint with `using index`. Adding the constraint directly
            // would build its index in the same statement.
            if (f.concurrently) {
                statements.push_back("create unique index concurrently " + quoted_name + " on " + quoted_table + " (" +
                                     columns + ")");
                statements.push_back("alter table " + quoted_table + " add constraint " + quoted_name +
                                     " unique using index " + quoted_name);
            } else {
                // Without `concurrently`, a unique key becomes a table constraint rather than a
                // bare unique index.
                statements.push_back("alter table " + quoted_table + " add constraint " + quoted_name + " unique (" +
                                     columns + ")");
            }
            break;
        case IndexKind::index: {
            // PostgreSQL takes the access method before the column list, for example "using btree
            // (...)". The MySQL branch below puts it after the list.
            std::string algorithm = f.algorithm ? "using " + *f.algorithm + " " : "";
            statements.push_back("create index " + concurrently + quoted_name + " on " + quoted_table + " " + algorithm +
                                 "(" + columns + ")");
            break;
        }
        case IndexKind::fulltext: {
            auto expression = fulltext_expression(c, f);
            if (!expression) return std::unexpected(std::move(expression).error());
            // Double parentheses: the outer pair belongs to the index column list, and the inner
            // pair marks an expression index.
            statements.push_back("create index " + concurrently + quoted_name + " on " + quoted_table +
                                 " using gin ((" + *expression + "))");
            break;
        }
        case IndexKind::spatialindex:
            statements.push_back("create index " + concurrently + quoted_name + " on " + quoted_table + " using gist (" +
                                 columns + ")");
            break;
        case IndexKind::vectorindex:
            statements.push_back("create index " + concurrently + quoted_name + " on " + quoted_table +
                                 " using hnsw (" + columns + " vector_cosine_ops)");
            break;
        case IndexKind::primary: break;
        }
    } else {
        // MySQL and MariaDB add every index kind through `alter table ... add`, so the lock option
        // can be appended to it.
        std::string head = "alter table " + quoted_table + " add ";
        switch (f.kind) {
        case IndexKind::unique: statements.push_back(head + "unique " + quoted_name + "(" + columns + ")"); break;
        case IndexKind::index: {
            std::string algorithm = f.algorithm ? " using " + *f.algorithm : "";
            statements.push_back(head + "index " + quoted_name + "(" + columns + ")" + algorithm);
            break;
        }
        case IndexKind::fulltext: statements.push_back(head + "fulltext " + quoted_name + "(" + columns + ")"); break;
        case IndexKind::spatialindex:
            statements.push_back(head + "spatial index " + quoted_name + "(" + columns + ")");
            break;
        case IndexKind::vectorindex:
            // MySQL is refused here; only MariaDB reaches the `vector index ... distance=cosine`
            // form.
            if (d == Dialect::mysql) return std::unexpected(ddl_error(refused_vector));
            statements.push_back(head + "vector index " + quoted_name + "(" + columns + ") distance=cosine");
            break;
        case IndexKind::primary: break;
        }
    }
    // Every path that gets here has pushed at least one statement, because primary panics above
    // and every other case either pushes or returns. The options go on the last statement, and
    // `online_options` is a no-op outside MySQL and MariaDB anyway.
    online_options(c, statements.back(), false, f.lock);
    for (std::string& sql : statements) c.statement(std::move(sql));
    return {};
}

// This is the idempotent path that `create_table` uses for indexes it could not declare inline:
// SQLite unique keys and indexes, and PostgreSQL plain indexes. The guard panics on anything else,
// such as a MySQL index or a PostgreSQL unique key, since those are declared inside the create
// table statement.
Result<> create_missing_index(Compiler& c, const identifier::TableName& table, const blueprint::IndexDefinition& index) {
    const blueprint::IndexFields& f = index.fields;
    const Dialect d = c.dialect;
    const bool unique = f.kind == IndexKind::unique;
    if ((!unique && f.kind != IndexKind::index) || is_mysql_family(d) || (unique && d == Dialect::postgresql)) {
        halvern::panic("only SQLite's keys and indexes and PostgreSQL's plain indexes are made apart from their table");
    }
    std::string name = f.name ? *f.name : index_name(table.display(), f.columns, schema::name(f.kind));
    // SQLite qualifies the index name and leaves the table bare. PostgreSQL qualifies the table
    // and leaves the index name bare, because its index is created in the table's schema.
    const std::string on = d == Dialect::sqlite ? quote_part(d, table.name) : table.quoted(d);
    const std::string named = d == Dialect::sqlite ? name_in_schema(d, table, name) : quote_part(d, name);
    c.statement(std::string("create ") + (unique ? "unique " : "") + "index if not exists " + named + " on " + on + " (" +
                column_list(d, f.columns) + ")");
    return {};
}

}  // namespace compile
}  // namespace halvern::db::schema

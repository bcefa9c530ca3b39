#pragma once

#include <halvern/db/backend/dialect.hpp>
#include <halvern/db/schema/blueprint.hpp>
#include <halvern/error/error.hpp>

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

// The DDL compiler: one schema change into the steps that carry it out for one dialect, most of
// them SQL statements. DDL binds nothing: every value is written into the text as a literal, and
// text the MySQL family would have to escape is refused. Pure: no shared state, safe on any thread;
// a change compiles whole or not at all, and errors have status 500.
namespace halvern::db::schema {

/// A schema change to compile.
struct ChangePlan {
    /// `if_not_exists`: a table that exists stays as it is; the keys are then declared inside the
    /// table's statement where the dialect allows it, and its indexes made only when missing.
    struct Create { blueprint::Blueprint blueprint; bool if_not_exists = false; };
    struct Alter { blueprint::Blueprint blueprint; };
    struct Drop { identifier::TableName table; bool if_exists = false; };
    struct Rename { identifier::TableName from; identifier::TableName to; };
    /// PostgreSQL's vector extension.
    struct VectorExtension {};

    std::variant<Create, Alter, Drop, Rename, VectorExtension> kind;
};

/// The default name of an index or foreign key: "{table}_{columns joined by _}_{kind}",
/// lower-cased, with "-" and "." replaced by "_".
std::string index_name(std::string_view table, const std::vector<std::string>& columns, std::string_view kind);

namespace compile {

/// What an SQLite table rebuild adds to, changes in and drops from the table.
struct TableRebuild {
    identifier::TableName table;
    /// Column definitions as SQL, in order.
    std::vector<std::string> added_columns;
    /// (name, definition) of each changed column.
    std::vector<std::pair<std::string, std::string>> changed_columns;
    /// Changed columns whose new definition is generated.
    std::vector<std::string> generated_columns;
    /// "primary key (...)", foreign key and check clauses to add.
    std::vector<std::string> constraints;
    /// Foreign keys and checks to drop, by name.
    std::vector<std::string> dropped_constraints;
    bool drop_primary = false;
};

/// One step of a compiled change; all but `Statement` occur on SQLite only.
struct PlanStep {
    struct Statement { std::string sql; };
    /// Names as the blueprint gave them, unquoted.
    struct RenameIndex { identifier::TableName table; std::string from; std::string to; };
    struct DropColumns { identifier::TableName table; std::vector<std::string> columns; };
    struct RebuildTable { TableRebuild rebuild; };

    std::variant<Statement, RenameIndex, DropColumns, RebuildTable> kind;

    template <class K>
    const K* as() const noexcept { return std::get_if<K>(&kind); }
};

/// The state of one compilation: the dialect and the steps so far, which only grow.
struct Compiler {
    backend::Dialect dialect;
    std::vector<PlanStep> steps;

    void statement(std::string sql) { steps.push_back(PlanStep{PlanStep::Statement{std::move(sql)}}); }
};

/// The plan's steps in execution order, or the first error (and no steps).
[[nodiscard]] Result<std::vector<PlanStep>> compile(ChangePlan plan, backend::Dialect dialect);

// Tables and columns.
[[nodiscard]] Result<> create_table(Compiler& c, const blueprint::Blueprint& blueprint, bool if_not_exists = false);
/// The quoted name, the SQL type and the dialect's modifiers, without the column's position.
[[nodiscard]] Result<std::string> column_sql(Compiler& c, const blueprint::ColumnDefinition& column);
/// " first" or " after ..." on the MySQL family, which accepts a position only in an alter's add and
/// modify (a created table's columns stand in the blueprint's order); empty otherwise.
std::string column_position(backend::Dialect dialect, const blueprint::ColumnDefinition& column);
[[nodiscard]] Result<std::string> column_type_sql(Compiler& c, const blueprint::ColumnDefinition& column);
/// Appends the starting-value statements and, on PostgreSQL, the column comments.
[[nodiscard]] Result<> column_followups(Compiler& c, const blueprint::Blueprint& blueprint);
/// Appends the statement that sets the table's comment; nothing on SQLite.
[[nodiscard]] Result<> table_comment(Compiler& c, const identifier::TableName& table, std::string_view comment);
/// Each column quoted as one identifier, joined by ", ".
std::string column_list(backend::Dialect dialect, const std::vector<std::string>& columns);

// Values inside DDL.
/// Appends " default ..." or the generated clause of the column, if any.
[[nodiscard]] Result<> value_clause(Compiler& c, std::string& sql, const blueprint::ColumnDefinition& column);
/// The text after " default ": a literal, a parenthesised expression or a current-time keyword.
[[nodiscard]] Result<std::string> default_sql(Compiler& c, const blueprint::ColumnDefinition& column);
/// The keyword for the current date, time or timestamp that suits `type`.
std::string current_time_sql(backend::Dialect dialect, const ColumnType& type);
/// The SQL of an expression with every value written inline. `expression_mode`: the MySQL family
/// keeps it as an expression in its catalogue, where MariaDB refuses text with "\" or NUL.
[[nodiscard]] Result<std::string> ddl_expression(Compiler& c, builder::expr::Expr expr, bool expression_mode);
[[nodiscard]] Result<std::string> ddl_expression(Compiler& c, builder::expr::Condition condition, bool expression_mode);
/// A comment or enumeration value as a literal; the MySQL family refuses "\" and NUL.
[[nodiscard]] Result<std::string> text_literal(Compiler& c, std::string_view text);
/// Each value by `text_literal`, joined by ", ".
[[nodiscard]] Result<std::string> values_list(Compiler& c, const std::vector<std::string>& values);

// Indexes, keys and table changes.
[[nodiscard]] Result<> alter_table(Compiler& c, const blueprint::Blueprint& blueprint);
[[nodiscard]] Result<> change_column(Compiler& c, const identifier::TableName& table,
                                     const blueprint::ColumnDefinition& column);
[[nodiscard]] Result<> alter_command(Compiler& c, const identifier::TableName& table, const Command& command);
[[nodiscard]] Result<> create_index(Compiler& c, const identifier::TableName& table, const blueprint::IndexDefinition& index);
/// A unique key (SQLite) or a plain index (SQLite, PostgreSQL) made only when none of its name exists.
[[nodiscard]] Result<> create_missing_index(Compiler& c, const identifier::TableName& table,
                                            const blueprint::IndexDefinition& index);
void add_primary_key(Compiler& c, const identifier::TableName& table, const std::vector<std::string>& columns);
void add_foreign_key(Compiler& c, const identifier::TableName& table, const blueprint::ForeignKeyDefinition& foreign);
std::string foreign_key_clause(Compiler& c, const identifier::TableName& table,
                               const blueprint::ForeignKeyDefinition& foreign);
[[nodiscard]] Result<std::string> check_clause(Compiler& c, const Command::Check& check);
/// Appends ", algorithm=instant" and ", lock=..." on the MySQL family.
void online_options(Compiler& c, std::string& sql, bool instant, std::optional<AlterLock> lock);
/// Whether an SQLite alter needs the table rebuilt.
bool needs_rebuild(const blueprint::Blueprint& blueprint);

}  // namespace compile
}  // namespace halvern::db::schema

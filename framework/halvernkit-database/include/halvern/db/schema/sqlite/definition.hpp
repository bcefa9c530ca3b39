#pragma once

#include <halvern/db/schema/compile.hpp>
#include <halvern/error/error.hpp>

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// Reading and rewriting the CREATE TABLE and CREATE INDEX texts SQLite keeps in its catalogue,
// for the table rebuild. Pure text work: no connection is touched.
namespace halvern::db::schema::sqlite {

/// One raw token of SQL text, as the bytes [begin, end) of the text.
struct Token {
    std::string_view text;
    std::size_t begin = 0;
    std::size_t end = 0;
};

/// The token after whitespace from `at`: a quoted name or string ("", '', ``, []), a word of
/// letters, digits, "_" and "$", or one other character; none at the end. Comments aren't read.
std::optional<Token> next_token(std::string_view sql, std::size_t at);
/// A quoted token without its quotes, doubled quotes made single; other tokens unchanged.
std::string unquote(std::string_view token);
/// The unquoted tokens of `sql`.
std::vector<std::string> tokens(std::string_view sql);

/// Whether a definition item is a table constraint rather than a column.
bool is_constraint(std::string_view item);
/// The first unquoted token of a column definition.
std::string column_name(std::string_view item);
/// The name after "constraint", if the item starts with it.
std::optional<std::string> constraint_name(std::string_view item);
/// Whether a table constraint is the primary key.
bool is_primary_key_constraint(std::string_view item);
/// Whether the text holds "primary key".
bool declares_primary_key(std::string_view sql);
bool uses_autoincrement(std::string_view sql);

/// A stored CREATE TABLE text split into its items.
struct TableDefinition {
    std::vector<std::string> columns;
    std::vector<std::string> constraints;
    /// Table options after the item list (WITHOUT ROWID, STRICT), possibly empty.
    std::string suffix;
};

/// The items of a CREATE TABLE text; none when it has no complete item list.
std::optional<TableDefinition> parse_table_definition(std::string_view sql);
/// The CREATE TABLE text of `temporary` (qualified and quoted) with the rebuild's changes applied.
[[nodiscard]] Result<std::string> build_create_table(const TableDefinition& definition,
                                                     const compile::TableRebuild& rebuild, std::string_view temporary);
/// The CREATE INDEX text with the index's name replaced by `to`, quoted; a schema qualifier stays.
[[nodiscard]] Result<std::string> rename_index_sql(std::string_view sql, std::string_view from, std::string_view to);
/// `text` in single quotes, each "'" doubled.
std::string text_literal(std::string_view text);

}  // namespace halvern::db::schema::sqlite

#pragma once

#include <halvern/db/backend/dialect.hpp>

#include <optional>
#include <string>
#include <string_view>

// Quoting of table, schema and column names for a dialect, and table names with a schema. Every
// name the database package writes into SQL goes through here.
namespace halvern::db::identifier {

/// `text` as one identifier in the dialect's quotes (double quotes on PostgreSQL, backticks on the
/// others), the quote character doubled inside; dots stay inside the quotes.
std::string quote_part(backend::Dialect dialect, std::string_view text);
/// Appends `quote_part(dialect, text)` to `out`.
void append_quoted_part(std::string& out, backend::Dialect dialect, std::string_view text);

/// `text` split at every "." (empty parts kept), each part quoted, joined by ".".
std::string quote(backend::Dialect dialect, std::string_view text);

/// Whether `text` is a table name the framework's own stores accept: one or two parts split at
/// ".", each non-empty, starting with an ASCII letter or "_", then ASCII letters, digits and "_".
bool is_valid_name(std::string_view text) noexcept;

/// A fresh alias "halvern_reserved_{n}" from a process-wide counter that starts at 0; safe from
/// any thread, two calls never get the same number.
std::string reserved_alias();

/// A table name with an optional schema. Displayed as "schema.name" or "name".
struct TableName {
    std::optional<std::string> schema;
    std::string name;

    /// Splits at the first "." into schema and name (the name may hold further dots); without a
    /// "." the whole text is the name. Neither trims nor checks.
    static TableName parse(std::string_view text);

    /// The schema quoted as a dotted identifier and ".", then the name quoted as one part.
    std::string quoted(backend::Dialect dialect) const;
    /// Appends `quoted(dialect)` to `out`.
    void append_quoted(std::string& out, backend::Dialect dialect) const;
    /// The schema, or "main" (SQLite's main database) without one.
    std::string_view schema_or_main() const noexcept { return schema ? std::string_view(*schema) : "main"; }
    /// "schema.name" or "name".
    std::string display() const;
    /// `TableName { schema: Some("main"), name: "posts" }`.
    std::string to_debug_string() const;

    bool operator==(const TableName&) const = default;
};

}  // namespace halvern::db::identifier

#pragma once

// The writers of the statements that change data, called by `compile` for their operations.
// Each appends to the compiler's text and returns nothing or the first error; the operations are
// consumed (bound values move out of them).

#include <halvern/db/builder/execute/operation.hpp>

#include "db/builder/compile/writer.hpp"

#include <span>
#include <string_view>

namespace halvern::db::builder::compile {

[[nodiscard]] Result<> insert(Compiler& c, execute::Operation::Insert& insert);
[[nodiscard]] Result<> insert_using(Compiler& c, execute::Operation::InsertUsing& insert);
[[nodiscard]] Result<> update(Compiler& c, execute::Operation::Update& update);
/// `delete` is a keyword.
[[nodiscard]] Result<> delete_(Compiler& c, execute::Operation::Delete& remove);
[[nodiscard]] Result<> truncate(Compiler& c, const execute::Operation::Truncate& truncate);

/// The written table of `operation` (insert, update, delete, truncate), with its alias when
/// `with_alias`; anything but a table is refused.
[[nodiscard]] Result<> target_table(Compiler& c, const expr::Source& source, std::string_view operation, bool with_alias);
/// Refuses what an update's or a delete's select can't use: joins, having, order, limit, offset.
[[nodiscard]] Result<> check_dml_select(const Select& query, std::string_view operation);
/// The SET list of an update or an upsert: the JSON-path assignments of one column merged into
/// one, where its first stands. A column can't take both a value and JSON-path assignments.
/// `row` (written SQL, may be empty) qualifies the columns that a JSON set reads: in a
/// PostgreSQL upsert a bare column is ambiguous between the table and `excluded`.
[[nodiscard]] Result<> assignments(Compiler& c, Values& values, std::string_view row = {});
/// The new JSON of `column` with each entry's path set to its value, in order; the column is read
/// as `row` "." column when `row` isn't empty.
[[nodiscard]] Result<> json_set(Compiler& c, std::string_view column, std::span<Values::Entry* const> entries,
                                std::string_view row = {});

}  // namespace halvern::db::builder::compile

#pragma once

#include <halvern/db/builder/expr.hpp>
#include <halvern/db/builder/values.hpp>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

// How an aggregate over a query wrapped as the subquery "aggregate_table" names that query's
// columns. Names compare byte for byte: case-sensitive, untrimmed, unquoted.
namespace halvern::db::builder::execute {

/// Whether the select list exposes every column of its source: it is empty, or one item is a
/// `*` column, qualified or not (`posts.*`).
bool selects_all_columns(std::span<const expr::Selection> selections) noexcept;

/// The first item `reference` denotes: by output name when it is unqualified; when qualified, a
/// plain column of that name whose qualifiers are absent or end with the reference's. Never a
/// `*` reference.
std::optional<std::size_t> selection_position(std::span<const expr::Selection> selections,
                                              const expr::ColumnRef& reference) noexcept;

/// Rewrites `reference` to name the subquery's output column: the output name of the item it
/// denotes, or its own name without qualifiers when the list selects all columns; otherwise it
/// stays as it is.
void resolve_aggregate_column(std::span<const expr::Selection> selections, expr::ColumnRef& reference);

/// Gives every item that repeats an earlier item's output name a fresh alias
/// "halvern_aggregate_{n}", skipping names some item had, so the subquery's columns are unique.
void unique_output_names(std::vector<expr::Selection>& selections);

/// "halvern_aggregate_{counter}".
std::string aggregate_alias(std::uint64_t counter);

/// The rows of a one-row insert.
std::vector<Values> single_row(Values row);

}  // namespace halvern::db::builder::execute

/*
 * Helpers for creating a model row. One picks how the insert gets the new row back. One words the
 * error that lists columns a create can't do without. Another builds the query that reads a new
 * row back by its key.
 */
#include <halvern/model/create.hpp>

#include <halvern/db/literal.hpp>

#include <fmt/format.h>

namespace halvern::model::create::detail {

InsertPlan insert_plan(db::backend::Dialect dialect, bool row_sets_key) noexcept {
    // A dialect with RETURNING gets the row from the insert itself; otherwise row_sets_key chooses
    // between the two read-back plans.
    if (db::backend::supports_returning(dialect)) return InsertPlan::returning_row;
    return row_sets_key ? InsertPlan::insert_then_read : InsertPlan::insert_key_then_read;
}

std::string missing_columns_message(std::string_view model, std::span<const MissingColumn> missing,
                                    std::span<const std::string> left_out) {
    std::vector<std::string> items;
    items.reserve(missing.size());
    for (const MissingColumn& column : missing) {
        if (column.relations.empty()) {
            items.push_back(fmt::format("`{}`", column.column));
        } else {
            // A column owner_id with relations owner and team reads as `owner_id` (or `owner` or
            // `team`).
            items.push_back(fmt::format("`{}` (or `{}`)", column.column, fmt::join(column.relations, "` or `")));
        }
    }
    std::string message = fmt::format("can't create a `{}` without {}", model, db::literal::join_list(items));
    // With no left-out fields, the message ends after the column list.
    if (left_out.empty()) return message;
    std::vector<std::string> fields;
    fields.reserve(left_out.size());
    for (const std::string& field : left_out) fields.push_back(fmt::format("`{}`", field));
    return fmt::format(
        "{}; the request left out the `Sometimes` field for {}, so declare a field that a create needs without `Sometimes`",
        message, db::literal::join_list(fields));
}

error::Error cant_read_back(std::string_view model, std::source_location location) {
    return error::Error::msg(fmt::format("can't read the new `{}` back by its key", model), location);
}

error::Error create_lost(std::source_location location) {
    return error::Error::internal("the transaction ran the create", location);
}

db::builder::Builder read_back_query(db::builder::Builder query, std::string_view table, std::string_view key_column,
                                     db::builder::expr::Expr key) {
    query = std::move(query).filter(db::builder::expr::qualified_col(table, key_column).eq(std::move(key)));
    // Filtered on the table-qualified key column and limited, so the read-back yields at most one
    // row.
    query.query().limit = 1;
    return query;
}

}  // namespace halvern::model::create::detail

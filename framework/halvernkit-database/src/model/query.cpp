/*
 * Supplies small pieces that model queries assemble: the model's own-column selection, the
 * not-found error with its optional key, and a connection choice built from an optional name.
 */
#include <halvern/model/query.hpp>

namespace halvern::model::query::detail {

void select_own_columns(db::Select& select, std::string_view table) {
    // Inserting at the front keeps the model's `table.*` ahead of any columns already selected.
    auto own = db::builder::expr::parse_column(std::string(table) + ".*");
    select.columns.insert(select.columns.begin(), db::builder::expr::Selection(db::builder::expr::Expr(std::move(own))));
}

error::Error not_found(std::string_view model, std::optional<std::string> key, std::source_location location) {
    return error::Error::make(ModelNotFound{std::move(key), model}, location);
}

db::builder::ConnectionChoice connection_of(std::optional<std::string_view> connection) {
    // With no name the query uses the default connection; otherwise it uses the named one.
    if (!connection) return db::builder::ConnectionChoice{db::builder::ConnectionChoice::Default{}};
    return db::builder::ConnectionChoice{db::builder::ConnectionChoice::Named{std::string(*connection)}};
}

}  // namespace halvern::model::query::detail

/*
 * Builds the database store's statements as backend-neutral Operations over a table given by name,
 * plus the table's definition. Reads, updates and deletes start from over(), whose connection
 * choice is discarded, while inserts name their table directly. The insert-ignore and upsert forms
 * rely on the unique (name, scope) key that define_table declares.
 */
#include "feature/store/statements.hpp"

#include <halvern/db/builder.hpp>
#include <halvern/db/builder/expr.hpp>

namespace halvern::feature::store::statements {

namespace {

namespace expr = db::builder::expr;
using db::builder::Builder;
using db::builder::Values;

// Only the select is taken from the builder; the connection is the caller's.
Builder over(std::string_view table) {
    return Builder::make(db::builder::ConnectionChoice{db::builder::ConnectionChoice::Default{}},
                         expr::Source::table(table));
}

// name = ? and scope = ?, the condition that picks at most one row under the unique key.
expr::Condition pair_is(std::string_view name, std::string_view scope) {
    return expr::col("name").eq(expr::Expr(name)).and_(expr::col("scope").eq(expr::Expr(scope)));
}

// A new row gets now as both created_at and updated_at.
Values row_of(std::string_view name, std::string_view scope, std::string_view value, db::neutral::Timestamp now) {
    return Values()
        .set("name", expr::Expr(name))
        .set("scope", expr::Expr(scope))
        .set("value", expr::Expr(value))
        .set("created_at", expr::Expr(now))
        .set("updated_at", expr::Expr(now));
}

std::vector<Values> one_row(Values row) {
    std::vector<Values> rows;
    rows.push_back(std::move(row));
    return rows;
}

}  // namespace

// The two in-lists filter independently, so a row comes back for every stored combination of a
// listed name and a listed scope, each as (name, scope, value).
Operation select_values(std::string_view table, std::span<const std::string_view> names,
                        std::span<const std::string_view> scopes) {
    Builder select = over(table)
                         .select({"name", "scope", "value"})
                         .filter(expr::Expr::in_list(expr::col("name"), names))
                         .filter(expr::Expr::in_list(expr::col("scope"), scopes));
    return Operation::Select{std::move(select.query())};
}

Operation insert_if_absent(std::string_view table, std::string_view name, std::string_view scope,
                           std::string_view value, db::neutral::Timestamp now) {
    // Ignoring the conflict is what lets the caller read zero affected rows as a row that already
    // exists.
    return Operation::Insert{expr::Source::table(table), one_row(row_of(name, scope, value, now)),
                             db::builder::execute::Conflict{db::builder::execute::Conflict::Ignore{}},
                             db::builder::execute::Returning{db::builder::execute::Returning::None{}}};
}

Operation select_value(std::string_view table, std::string_view name, std::string_view scope) {
    // limit 1 loses nothing, since the unique key allows one match at most; the shared lock covers
    // the row being read.
    Builder select = over(table).select("value").filter(pair_is(name, scope)).limit(1).shared_lock();
    return Operation::Select{std::move(select.query())};
}

Operation upsert_value(std::string_view table, std::string_view name, std::string_view scope,
                       std::string_view value, db::neutral::Timestamp now) {
    // An existing row keeps its created_at.
    db::builder::execute::Conflict upsert{db::builder::execute::Conflict::Upsert{
        {expr::col("name"), expr::col("scope")},
        Values().set("value", expr::excluded("value")).set("updated_at", expr::excluded("updated_at"))}};
    // The conflict target must match the unique key that define_table declares.
    return Operation::Insert{expr::Source::table(table), one_row(row_of(name, scope, value, now)), std::move(upsert),
                             db::builder::execute::Returning{db::builder::execute::Returning::None{}}};
}

Operation update_all_scopes(std::string_view table, std::string_view name, std::string_view value,
                            db::neutral::Timestamp now) {
    Builder rows = over(table).filter(expr::col("name").eq(expr::Expr(name)));
    // created_at is left alone here as well.
    return Operation::Update{std::move(rows.query()),
                             Values().set("value", expr::Expr(value)).set("updated_at", expr::Expr(now))};
}

Operation delete_value(std::string_view table, std::string_view name, std::string_view scope) {
    Builder rows = over(table).filter(pair_is(name, scope));
    return Operation::Delete{std::move(rows.query())};
}

Operation delete_names(std::string_view table, std::span<const std::string_view> names) {
    Builder rows = over(table).filter(expr::Expr::in_list(expr::col("name"), names));
    return Operation::Delete{std::move(rows.query())};
}

Operation select_names(std::string_view table) {
    Builder select = over(table).select("name");
    // distinct is set on the query itself, so each name comes back once however many scopes it
    // has.
    select.query().distinct = true;
    return Operation::Select{std::move(select.query())};
}

void define_table(db::schema::blueprint::Blueprint& table) {
    table.string("name");
    table.string("scope");
    table.text("value");
    table.timestamp("created_at");
    table.timestamp("updated_at");
    // This unique key gives the conflicts that the insert-ignore and upsert statements depend on.
    table.unique({"name", "scope"});
}

}  // namespace halvern::feature::store::statements

/*
 * Builder gathers one query's source, filters, joins, ordering, selection, lock and model settings
 * through chained calls on an rvalue, each handing the builder on. A terminal call such as exists,
 * count, insert, update or delete first resolves the connection into a StatementTarget. It then
 * compiles the operation for that connection's dialect into an AnyQuery with its values bound and
 * passes it to a coroutine that runs it and converts the answer into the result type. Failures
 * from resolving or compiling are carried inside the AnyQuery rather than thrown.
 */
#include <halvern/db/builder.hpp>

#include <halvern/db/backend/dialect.hpp>
#include <halvern/db/builder/compile.hpp>
#include <halvern/db/builder/execute.hpp>
#include <halvern/db/manager.hpp>
#include <halvern/db/neutral/query.hpp>

#include <fmt/format.h>

namespace halvern::db::builder {

using execute::Conflict;
using execute::Operation;
using execute::Returning;

// A named choice is looked up by name, a given connection is returned as held, and any other
// choice uses the default connection.
Result<AnyConnection> ConnectionChoice::resolve(std::source_location location) const {
    if (const auto* named = std::get_if<Named>(&kind)) return db::connection(named->name, location);
    if (const auto* given = std::get_if<Given>(&kind)) return given->connection;
    return db::default_connection(location);
}

Builder Builder::make(ConnectionChoice connection, expr::Source source) {
    return Builder(std::move(connection), std::move(source));
}

Builder Builder::table(std::string_view name) { return make(ConnectionChoice{ConnectionChoice::Default{}}, expr::Source::table(name)); }

// A pinned location replaces each terminal call's caller location, both for connection lookup and
// for the statement.
Builder Builder::at(std::source_location location) && {
    location_ = location;
    return std::move(*this);
}

Builder Builder::connection(std::string name) && {
    connection_ = ConnectionChoice{ConnectionChoice::Named{std::move(name)}};
    return std::move(*this);
}

Builder Builder::connection(ConnectionChoice choice) && {
    connection_ = std::move(choice);
    return std::move(*this);
}

Builder Builder::write(bool write) && {
    write_ = write;
    return std::move(*this);
}

Builder Builder::for_model(std::string table, model::Timestamps timestamps) && {
    model_table_ = std::move(table);
    timestamps_ = std::move(timestamps);
    return std::move(*this);
}

// The new entry is offered to the existing ones in order. The first that can merge it is replaced
// by the merged entry, and only when none merges is it appended.
Builder Builder::eager_load(std::shared_ptr<const EagerLoad> entry) && {
    for (auto& existing : eager_) {
        if (auto combined = existing->merge(*entry)) {
            existing = std::move(combined);
            return std::move(*this);
        }
    }
    eager_.push_back(std::move(entry));
    return std::move(*this);
}

Builder Builder::filter(expr::Condition condition) && {
    select_.filter.push_back(std::move(condition));
    return std::move(*this);
}

// An empty optional adds no filter, so a condition can be passed whether or not it applies.
Builder Builder::filter(std::optional<expr::Condition> condition) && {
    if (condition) select_.filter.push_back(std::move(*condition));
    return std::move(*this);
}

Builder Builder::order_by(expr::Order order) && {
    select_.order_by.push_back(std::move(order));
    return std::move(*this);
}

Builder Builder::order_by(std::string_view column) && { return std::move(*this).order_by(expr::Order::from(column)); }

Builder Builder::join(expr::Source source, expr::Condition on) && {
    // Every join added here is an inner join.
    select_.joins.push_back(Join{std::move(source), JoinKind::inner(std::move(on))});
    return std::move(*this);
}

Builder Builder::join(std::string_view table, expr::Condition on) && {
    return std::move(*this).join(expr::Source::table(table), std::move(on));
}

Builder Builder::limit(std::uint64_t count) && {
    select_.limit = count;
    return std::move(*this);
}

Builder Builder::lock(Lock::Strength strength, Lock::Wait wait) && {
    select_.lock = Lock{strength, wait};
    return std::move(*this);
}

Builder Builder::shared_lock() && { return std::move(*this).lock(Lock::Strength::share, Lock::Wait::block); }

// Each select overload replaces the selection rather than adding to it.
Builder Builder::select(std::string_view column) && {
    select_.columns.clear();
    select_.columns.push_back(expr::Selection::from(column));
    return std::move(*this);
}

Builder Builder::select(std::initializer_list<std::string_view> columns) && {
    select_.columns.clear();
    select_.columns.reserve(columns.size());
    for (std::string_view column : columns) select_.columns.push_back(expr::Selection::from(column));
    return std::move(*this);
}

Builder Builder::select(std::vector<expr::Selection> columns) && {
    select_.columns = std::move(columns);
    return std::move(*this);
}

// Works on a copy, leaving this builder unchanged.
Builder Builder::cast() const& { return Builder(*this).cast(); }

// Keeps the connection, the location, the write flag and the whole select, source included, since
// the moved select overwrites the empty raw source. The model table, timestamps and eager loads
// are not carried over.
Builder Builder::cast() && {
    Builder out(std::move(connection_), expr::Source(expr::Raw::sql("")));
    out.select_ = std::move(select_);
    out.location_ = location_;
    out.write_ = write_;
    return out;
}

// Starts from a clone, then replaces its select with an empty one over the new source, so filters,
// joins, ordering and selection are dropped.
Builder Builder::from(expr::Source source) const {
    Builder out = clone();
    out.select_ = Select(std::move(source));
    return out;
}

Builder Builder::from(std::string_view table) const { return from(expr::Source::table(table)); }

// The current select, as it stands now, becomes an aliased subquery source of a fresh select.
Builder Builder::from_subquery(std::string alias) const {
    return from(expr::Source(expr::Source::Subquery{expr::SharedSelect(select_), std::move(alias)}));
}

// A pinned location wins over the caller's. The statement is marked as a write when write was
// requested or the select locks rows, so shared_lock alone turns a read into a write.
Result<StatementTarget> Builder::target(std::source_location caller) const {
    auto connection = connection_.resolve(location_.value_or(caller));
    if (!connection) return std::unexpected(std::move(connection).error());
    return StatementTarget{std::move(*connection), location_.value_or(caller), write_ || select_.lock.has_value()};
}

// A failed target becomes an AnyQuery holding the error. Compile errors are tagged with the
// target's location, values are bound in the order the compiler produced them, and the write flag
// is applied last.
AnyQuery Builder::compile_statement(Result<StatementTarget> target, Operation operation) {
    if (!target) return AnyQuery(std::move(target).error());
    auto dialect = static_cast<backend::Dialect>(target->connection.dialect());
    auto compiled = compile::compile(dialect, std::move(operation));
    if (!compiled) return AnyQuery(std::move(compiled).error().at(target->location));
    AnyQuery query = target->connection.query(std::move(compiled->sql), target->location).at(target->location);
    for (auto& value : compiled->values) query = std::move(query).bind(std::move(value));
    if (target->write) query = std::move(query).write();
    return query;
}

AnyQuery Builder::statement(Operation operation, std::source_location caller) const {
    return compile_statement(target(caller), std::move(operation));
}

namespace {

task::Task<Result<bool>> run_exists(AnyQuery query) {
    auto found = co_await std::move(query).fetch_scalar<std::optional<bool>>();
    if (!found) co_return std::unexpected(std::move(found).error());
    // No row, or a NULL, is false.
    const std::optional<std::optional<bool>>& value = *found;
    co_return value.has_value() && value->value_or(false);
}

// The query is awaited first because build_aggregate may run describe queries before it exists. If
// no row comes back, the count is 0.
task::Task<Result<std::uint64_t>> run_count(task::Task<Result<AnyQuery>> built) {
    auto query = co_await std::move(built);
    if (!query) co_return std::unexpected(std::move(query).error());
    auto counted = co_await std::move(*query).fetch_scalar<std::uint64_t>();
    if (!counted) co_return std::unexpected(std::move(counted).error());
    co_return counted->value_or(0);
}

task::Task<Result<std::uint64_t>> run_insert(AnyQuery query) {
    auto done = co_await std::move(query).execute_insert();
    if (!done) co_return std::unexpected(std::move(done).error());
    co_return done->rows_affected;
}

// A driver that returns no id turns into an error naming the expected column.
task::Task<Result<std::int64_t>> run_insert_returning(AnyQuery query, std::string missing, std::source_location location) {
    auto id = co_await std::move(query).insert_returning_id();
    if (!id) co_return std::unexpected(std::move(id).error());
    if (!*id) co_return std::unexpected(error::Error::msg(std::move(missing), location));
    co_return **id;
}

// An insert that returns nothing is an error, not an empty result.
task::Task<Result<ReturnedRow>> run_insert_returning_row(AnyQuery query, std::source_location location) {
    auto row = co_await std::move(query).fetch_optional_returning();
    if (!row) co_return std::unexpected(std::move(row).error());
    if (!*row) co_return std::unexpected(error::Error::msg("the insert returned no row", location));
    co_return std::move(**row);
}

task::Task<Result<std::uint64_t>> run_update(AnyQuery query) { co_return co_await std::move(query).execute_update(); }

task::Task<Result<std::uint64_t>> run_delete(AnyQuery query) { co_return co_await std::move(query).execute_delete(); }

}  // namespace

// Ordering cannot change whether a row exists, so it is cleared. A grouped select with nothing
// selected selects its group expressions instead.
task::Task<Result<bool>> Builder::exists(std::source_location caller) && {
    select_.order_by.clear();
    if (select_.columns.empty()) {
        for (const expr::Expr& group : select_.group_by) select_.columns.emplace_back(group);
    }
    auto where = target(caller);
    return run_exists(compile_statement(std::move(where), Operation::Exists{std::move(select_)}));
}

// Counts `*` through build_aggregate. The model table is passed so a distinct count covers whole
// model rows.
task::Task<Result<std::uint64_t>> Builder::count(std::source_location caller) && {
    auto where = target(caller);
    return run_count(execute::build_aggregate(std::move(select_), expr::AggregateFn::count, expr::col("*"),
                                              std::move(where), std::move(model_table_)));
}

// The row gets the model's insert timestamps before it is sent, with no conflict handling.
task::Task<Result<std::uint64_t>> Builder::insert(Values row, std::source_location caller) && {
    std::vector<Values> rows = execute::single_row(std::move(row));
    timestamps_.touch_insert(rows, model_table_);
    return std::move(*this).insert_rows(std::move(rows), Conflict{Conflict::None{}}, caller);
}

// Timestamps are applied twice: insert timestamps on the new row and upsert timestamps on the
// update assignments used when the row already exists.
task::Task<Result<std::uint64_t>> Builder::upsert(Values row, std::vector<expr::Expr> unique_by, Values update,
                                                  std::source_location caller) && {
    std::vector<Values> rows = execute::single_row(std::move(row));
    timestamps_.touch_insert(rows, model_table_);
    timestamps_.touch_upsert(update, model_table_);
    return std::move(*this).insert_rows(std::move(rows), Conflict{Conflict::Upsert{std::move(unique_by), std::move(update)}},
                                        caller);
}

task::Task<Result<std::uint64_t>> Builder::insert_rows(std::vector<Values> rows, Conflict conflict,
                                                       std::source_location caller) && {
    // No rows returns 0 at once, without resolving a connection or running a query.
    if (rows.empty()) return execute::ready<std::uint64_t>(std::uint64_t{0});
    auto where = target(caller);
    return run_insert(compile_statement(
        std::move(where), Operation::Insert{std::move(select_.from), std::move(rows), std::move(conflict), Returning{Returning::None{}}}));
}

// The missing-column message is built before the column name is moved into the operation.
task::Task<Result<std::int64_t>> Builder::insert_returning(std::vector<Values> rows, std::string column,
                                                           std::source_location caller) && {
    auto where = target(caller);
    std::string missing = fmt::format("the insert didn't return `{}`", column);
    return run_insert_returning(
        compile_statement(std::move(where), Operation::Insert{std::move(select_.from), std::move(rows), Conflict{Conflict::None{}},
                                                              Returning{Returning::Column{std::move(column)}}}),
        std::move(missing), location_.value_or(caller));
}

task::Task<Result<ReturnedRow>> Builder::insert_returning_row(std::vector<Values> rows, std::source_location caller) && {
    auto where = target(caller);
    return run_insert_returning_row(
        compile_statement(std::move(where), Operation::Insert{std::move(select_.from), std::move(rows), Conflict{Conflict::None{}},
                                                              Returning{Returning::All{}}}),
        location_.value_or(caller));
}

// Update timestamps are added to the assignments, and the select's filters limit which rows
// change.
task::Task<Result<std::uint64_t>> Builder::update(Values assignments, std::source_location caller) && {
    timestamps_.touch_update(assignments, model_table_);
    auto where = target(caller);
    return run_update(compile_statement(std::move(where), Operation::Update{std::move(select_), std::move(assignments)}));
}

task::Task<Result<std::uint64_t>> Builder::delete_(std::source_location caller) && {
    auto where = target(caller);
    return run_delete(compile_statement(std::move(where), Operation::Delete{std::move(select_)}));
}

}  // namespace halvern::db::builder

namespace halvern::db {

// Returns a builder over the table that uses this connection as a given choice instead of a name
// lookup.
builder::Builder AnyConnection::table(std::string_view name) const {
    return builder::Builder::make(builder::ConnectionChoice{builder::ConnectionChoice::Given{*this}}, builder::expr::Source::table(name));
}

}  // namespace halvern::db

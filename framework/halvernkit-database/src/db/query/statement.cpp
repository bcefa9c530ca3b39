/*
 * Turns a built SQL statement into awaitable database work. A Statement holds its SQL text, its
 * encoded bind arguments (or the first error met while building them), a target that is a
 * connection or a transaction, and the call site. Each terminal method consumes the statement as
 * an rvalue and hands it to run, together with a RunMode and a lambda that calls one
 * sqlite::Connection method. Runs in write_if mode also get a predicate over the result. Small
 * coroutine adapters then reshape the result: affected keeps only the row count, first_returned
 * keeps the first RETURNING row, and returned_id reads a single integer column from that row.
 */
#include <halvern/db/query/statement.hpp>

#include "db/query/run.hpp"

#include <halvern/db/connection_entry.hpp>

namespace halvern::db::query {

// arguments_ starts as an empty argument list, so a statement with no bindings is valid; encode
// and set_sql can later replace the list with an error message.
Statement::Statement(Target target, std::string sql, std::source_location location)
    : arguments_(sqlite::Arguments{}), sql_(std::move(sql)), target_(std::move(target)), location_(location) {}

// Appends one encoded argument. On failure the whole argument list is replaced by a message that
// names the argument by the current size of log_, so with two logged entries it reads "$2".
void Statement::encode(std::expected<sqlite::Argument, std::string> argument) {
    if (!argument) {
        arguments_ = std::unexpected(fmt::format("Encoding argument ${} failed: {}", log_.size(), argument.error()));
        return;
    }
    arguments_->push_back(std::move(*argument));
}

Statement Statement::set_sql(std::string sql, bool empty_expansion) && {
    sql_ = std::move(sql);
    // An expansion with no values or rows can't form valid SQL, so the statement keeps the new
    // text but carries this error in place of its arguments.
    if (empty_expansion) arguments_ = std::unexpected(std::string("SQL expansion requires at least one value or row"));
    return std::move(*this);
}

const std::shared_ptr<ConnectionEntry>& Statement::entry() const noexcept {
    // A ConnectionTarget supplies the entry of its connection; any other target is read as a
    // TransactionTarget and its own entry is returned.
    if (const auto* connection = std::get_if<ConnectionTarget>(&target_)) return connection->connection.entry();
    return std::get<TransactionTarget>(target_).entry;
}

const std::shared_ptr<const std::string>& Statement::connection_name() const noexcept { return entry()->shared_name(); }

std::uint8_t Statement::time_precision() const noexcept { return entry()->settings().time_precision; }

namespace {

using Rows = std::vector<neutral::row::Row>;

// Predicates handed to run with RunMode::write_if: changed_rows holds once at least one row was
// affected, always holds for every result, and returned_changed copies the flag that
// fetch_returning reported.
bool changed_rows(const sqlite::ExecResult& result) { return result.rows_affected > 0; }
bool always(const sqlite::ExecResult&) { return true; }
bool returned_changed(const sqlite::Returned& returned) { return returned.changed; }

}  // namespace

task::Task<Result<Rows>> Statement::fetch_all() && {
    return run<Rows>(std::move(*this), RunMode::read,
                     [](sqlite::Connection& c, const std::string& sql, const sqlite::Arguments& args) {
                         return c.fetch(sql, args);
                     });
}

task::Task<Result<std::optional<neutral::row::Row>>> Statement::fetch_optional() && {
    return run<std::optional<neutral::row::Row>>(
        std::move(*this), RunMode::read,
        [](sqlite::Connection& c, const std::string& sql, const sqlite::Arguments& args) { return c.fetch_first(sql, args); });
}

task::Task<Result<sqlite::ExecResult>> Statement::execute() && {
    return run<sqlite::ExecResult>(std::move(*this), RunMode::write,
                                   [](sqlite::Connection& c, const std::string& sql, const sqlite::Arguments& args) {
                                       return c.execute(sql, args);
                                   });
}

// Inserts take the same write path as execute.
task::Task<Result<sqlite::ExecResult>> Statement::execute_insert() && { return std::move(*this).execute(); }

task::Task<Result<sqlite::ExecResult>> Statement::execute_unprepared() && {
    // The unprepared call receives only the SQL text, so recorded bindings would be dropped
    // without notice; such statements are refused before they reach the database.
    if (!log_.empty()) {
        return refuse<sqlite::ExecResult>(error::Error::internal("unprepared database statements don't accept bindings", location_));
    }
    return run<sqlite::ExecResult>(
        std::move(*this), RunMode::write_if,
        [](sqlite::Connection& c, const std::string& sql, const sqlite::Arguments&) { return c.execute_unprepared(sql); },
        &always);
}

namespace {
// Awaits an execute result and keeps only rows_affected, passing an error through unchanged.
task::Task<Result<std::uint64_t>> affected(task::Task<Result<sqlite::ExecResult>> run) {
    auto result = co_await std::move(run);
    if (!result) co_return std::unexpected(std::move(result).error());
    co_return result->rows_affected;
}
}  // namespace

task::Task<Result<std::uint64_t>> Statement::execute_affected() && {
    return affected(run<sqlite::ExecResult>(
        std::move(*this), RunMode::write_if,
        [](sqlite::Connection& c, const std::string& sql, const sqlite::Arguments& args) { return c.execute(sql, args); },
        &changed_rows));
}

// Deletes report their affected row count exactly as execute_affected does.
task::Task<Result<std::uint64_t>> Statement::execute_delete() && { return std::move(*this).execute_affected(); }

task::Task<Result<sqlite::Returned>> Statement::fetch_returning(std::size_t limit, bool writes) && {
    auto op = [limit](sqlite::Connection& c, const std::string& sql, const sqlite::Arguments& args) {
        return c.fetch_returning(sql, args, limit);
    };
    // A caller that declares the statement writes gets RunMode::write unconditionally; otherwise
    // write_if is used, with the changed flag of the returned rows as its predicate.
    if (writes) return run<sqlite::Returned>(std::move(*this), RunMode::write, op);
    return run<sqlite::Returned>(std::move(*this), RunMode::write_if, op, &returned_changed);
}

namespace {
// Yields an empty optional when the RETURNING clause produced no rows; otherwise only the first
// row is moved out.
task::Task<Result<std::optional<neutral::row::Row>>> first_returned(task::Task<Result<sqlite::Returned>> run) {
    auto returned = co_await std::move(run);
    if (!returned) co_return std::unexpected(std::move(returned).error());
    if (returned->rows.empty()) co_return std::optional<neutral::row::Row>();
    co_return std::optional<neutral::row::Row>(std::move(returned->rows.front()));
}

task::Task<Result<std::optional<std::int64_t>>> returned_id(task::Task<Result<std::optional<neutral::row::Row>>> run) {
    auto row = co_await std::move(run);
    if (!row) co_return std::unexpected(std::move(row).error());
    // A missing returned row gives an empty optional, not an error.
    if (!*row) co_return std::optional<std::int64_t>();
    // A RETURNING list with two columns, or with none, is reported as an internal error instead of
    // guessing which column holds the id.
    if ((*row)->column_count() != 1) {
        co_return std::unexpected(error::Error::internal("an insert returning ID must return exactly one column"));
    }
    // The id is read as a 64-bit integer whatever the column's declared type says, so ids above
    // 16 bits never fail after their row was written.
    auto id = (*row)->get<std::int64_t>(std::size_t{0});
    if (!id) co_return std::unexpected(std::move(id).error());
    co_return std::optional<std::int64_t>(*id);
}
}  // namespace

task::Task<Result<std::optional<neutral::row::Row>>> Statement::fetch_optional_returning() && {
    // A limit of 1 asks the connection for at most one returned row, and writes=true selects
    // RunMode::write.
    return first_returned(std::move(*this).fetch_returning(1, true));
}

task::Task<Result<std::optional<std::int64_t>>> Statement::insert_returning_id() && {
    return returned_id(std::move(*this).fetch_optional_returning());
}

task::Task<Result<std::vector<std::string>>> Statement::column_names() && {
    // Column names depend only on the SQL text, so bound arguments are ignored and the statement
    // runs in read mode.
    return run<std::vector<std::string>>(
        std::move(*this), RunMode::read,
        [](sqlite::Connection& c, const std::string& sql, const sqlite::Arguments&) { return c.column_names(sql); });
}

}  // namespace halvern::db::query

/*
 * Provides the Schema entry points, which wrap table operations as SchemaChange tasks, and the
 * code that runs them. run_change compiles a ChangePlan into steps for the executor's dialect. For
 * other dialects each statement runs on its own. For SQLite the steps go through run_sqlite_steps,
 * inside the caller's transaction when the schema came from one, or else in a new transaction with
 * foreign-key enforcement switched off and checked before commit. A Schema wraps either a
 * transaction object or a connection, and each accessor asks whichever one it holds.
 */
#include <halvern/db/schema/schema.hpp>

#include <halvern/config/database.hpp>
#include <halvern/db/neutral/transaction.hpp>
#include <halvern/db/schema/inspect.hpp>
#include <halvern/db/schema/sqlite/rebuild.hpp>
#include <halvern/panic.hpp>

#include <fmt/format.h>

namespace halvern::db {

// A schema from a transaction runs its steps on that transaction; one from a connection runs them
// on the connection.
schema::Schema AnyTransaction::schema() const { return schema::Schema(Executor::object(*this)); }

schema::Schema AnyConnection::schema() const { return schema::Schema(Executor::connection(*this)); }

backend::Dialect AnyTransaction::dialect() const { return static_cast<backend::Dialect>(connection().dialect()); }

std::uint8_t AnyTransaction::time_precision() const { return connection().options().time_precision; }

AnyQuery AnyTransaction::statement(std::string sql) const { return query(std::move(sql)); }

}  // namespace halvern::db

namespace halvern::db::schema {

using identifier::TableName;

namespace {

// The errors a procedure makes itself point at the change, not at the framework's own lines.
error::Error located(error::Error error, std::source_location location) {
    return std::move(error).with_location(location);
}

// Only Statement steps carry SQL; any other kind reaching here panics rather than returning an
// error.
const std::string& statement_sql(const compile::PlanStep& step) {
    const auto* statement = step.as<compile::PlanStep::Statement>();
    // The compiler makes SQLite-only steps for SQLite alone.
    if (statement == nullptr) halvern::panic("a non-SQLite dialect was given an SQLite-only schema step");
    return statement->sql;
}

// Drops the query's result, keeping only success or the error.
task::Task<Result<>> execute(AnyQuery query) {
    auto done = co_await std::move(query).execute();
    if (!done) co_return std::unexpected(std::move(done).error());
    co_return Result<>{};
}

// Steps for a dialect other than SQLite: each on its own, so those before a failure stay applied.
task::Task<Result<>> run_plain_steps(Schema schema, std::vector<compile::PlanStep> steps, std::source_location location) {
    for (const compile::PlanStep& step : steps) {
        // Every statement carries the change's location, and the first failure ends the loop.
        auto done = co_await execute(schema.statement(statement_sql(step)).at(location));
        if (!done) co_return done;
    }
    co_return Result<>{};
}

}  // namespace

SchemaChange::SchemaChange(ChangePlan plan, const Schema& schema, std::source_location location)
    : task::Task<Result<>>(run_change(std::move(plan), schema, location)) {}

// The blueprint receives the executor's configured time precision.
blueprint::Blueprint Schema::start(std::string_view table) const {
    return blueprint::Blueprint(TableName::parse(table), time_precision());
}

SchemaChange Schema::drop(std::string_view table, std::source_location location) const {
    // The false/true flag in Drop is the only thing that separates drop from drop_if_exists.
    return SchemaChange(ChangePlan{ChangePlan::Drop{TableName::parse(table), false}}, *this, location);
}

SchemaChange Schema::drop_if_exists(std::string_view table, std::source_location location) const {
    return SchemaChange(ChangePlan{ChangePlan::Drop{TableName::parse(table), true}}, *this, location);
}

SchemaChange Schema::rename(std::string_view from, std::string_view to, std::source_location location) const {
    return SchemaChange(ChangePlan{ChangePlan::Rename{TableName::parse(from), TableName::parse(to)}}, *this, location);
}

SchemaChange Schema::create_vector_extension(std::source_location location) const {
    return SchemaChange(ChangePlan{ChangePlan::VectorExtension{}}, *this, location);
}

task::Task<Result<bool>> Schema::has_table(std::string_view table, std::source_location location) const {
    return inspect::has_table(*this, TableName::parse(table), location);
}

// When no object is held the connection pointer is dereferenced, so an executor must hold one of
// the two.
std::uint8_t Schema::time_precision() const {
    if (const auto* object = executor_.as_object()) return object->time_precision();
    return executor_.as_connection()->options().time_precision;
}

backend::Dialect Schema::dialect() const {
    if (const auto* object = executor_.as_object()) return object->dialect();
    return static_cast<backend::Dialect>(executor_.as_connection()->dialect());
}

// Connection queries get write() applied; transaction statements are used as the object returns
// them.
AnyQuery Schema::statement(std::string sql) const {
    if (const auto* object = executor_.as_object()) return object->statement(std::move(sql));
    return executor_.as_connection()->query(std::move(sql)).write();
}

// Compile errors carry the caller's location. The steps are moved into the mutable lambda, so the
// work may be run only once.
task::Task<Result<>> run_change(ChangePlan plan, Schema schema, std::source_location location) {
    const backend::Dialect dialect = schema.dialect();
    auto steps = compile::compile(std::move(plan), dialect);
    if (!steps) co_return std::unexpected(located(std::move(steps).error(), location));
    if (dialect != backend::Dialect::sqlite) co_return co_await run_plain_steps(schema, std::move(*steps), location);
    if (const SchemaExecutor* object = schema.executor().as_object()) {
        co_return co_await run_sqlite_steps(*object, std::move(*steps), location);
    }
    auto work = [steps = std::move(*steps), location](AnyTransaction& tx) mutable {
        return run_sqlite_steps(tx, std::move(steps), location);
    };
    co_return co_await run_with_foreign_keys_off(*schema.executor().as_connection(), std::move(work), location);
}

task::Task<Result<>> run_sqlite_steps(const SchemaExecutor& executor, std::vector<compile::PlanStep> steps,
                                      std::source_location location) {
    // Reading the catalogue first makes SQLite load the schema inside this transaction, so the
    // steps that read table definitions see the current ones.
    auto read = co_await executor.statement("select count(*) from sqlite_master").at(location).fetch_scalar<std::int64_t>();
    if (!read) co_return std::unexpected(std::move(read).error());
    // Statement steps run as SQL, every other kind goes to sqlite::run_step, and the first failure
    // stops the loop with earlier steps left to the enclosing transaction.
    for (compile::PlanStep& step : steps) {
        Result<> done;
        if (const auto* statement = step.as<compile::PlanStep::Statement>()) {
            done = co_await execute(executor.statement(statement->sql).at(location));
        } else {
            done = co_await sqlite::run_step(std::move(step), executor, location);
        }
        if (!done) co_return done;
    }
    co_return Result<>{};
}

// Only the first violating row is reported, by its table and parent; if either column can't be
// read, that error is returned instead.
task::Task<Result<>> check_foreign_keys(const AnyTransaction& transaction, std::source_location location) {
    auto rows = co_await transaction.query("pragma foreign_key_check", location).fetch_all();
    if (!rows) co_return std::unexpected(std::move(rows).error());
    if (rows->empty()) co_return Result<>{};
    const auto& row = rows->front();
    auto table = row.get<std::string>("table");
    if (!table) co_return std::unexpected(located(std::move(table).error(), location));
    auto parent = row.get<std::string>("parent");
    if (!parent) co_return std::unexpected(located(std::move(parent).error(), location));
    co_return std::unexpected(error::Error::msg(
        fmt::format("the change leaves rows in `{}` that reference missing rows in `{}`", *table, *parent), location));
}

// Order matters. The work runs in the transaction scope, and then, only when the guard actually
// holds a switched-off setting, violations are checked before commit. A failure from either rolls
// back and keeps the original error unless the rollback itself fails. The transaction is reset
// before enforcement is restored, since SQLite changes that setting only outside a transaction.
task::Task<Result<>> run_with_foreign_keys_off(AnyConnection connection, TransactionWork work,
                                               std::source_location location) {
    auto begun = co_await begin_without_foreign_keys(connection, location);
    if (!begun) co_return std::unexpected(located(std::move(begun).error(), location));
    const bool switched_off = begun->guard.holds();
    std::optional<AnyTransaction> tx(std::move(begun->transaction));
    Result<> outcome = co_await tx->scope(work(*tx));
    if (outcome && switched_off) {
        outcome = co_await check_foreign_keys(*tx, location);
    }
    Result<> result;
    if (outcome) {
        auto committed = co_await std::move(*tx).commit(location);
        if (!committed) result = std::unexpected(located(std::move(committed).error(), location));
    } else {
        auto rolled = co_await std::move(*tx).rollback(outcome.error(), location);
        result = rolled ? std::move(outcome) : std::unexpected(located(std::move(rolled).error(), location));
    }
    tx.reset();
    // Enforcement goes back on in every case; its failure is reported only when all else went well.
    auto restored = co_await transaction::restore_foreign_keys(std::move(begun->guard));
    if (result && !restored) result = std::unexpected(located(std::move(restored).error(), location));
    co_return result;
}

}  // namespace halvern::db::schema

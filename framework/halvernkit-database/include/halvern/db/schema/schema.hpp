#pragma once

#include <halvern/db/executor.hpp>
#include <halvern/db/neutral/query.hpp>
#include <halvern/db/schema/compile.hpp>
#include <halvern/db/schema/executor.hpp>
#include <halvern/error/error.hpp>
#include <halvern/task/task.hpp>

#include <concepts>
#include <cstdint>
#include <functional>
#include <source_location>
#include <string>
#include <string_view>
#include <vector>

namespace halvern::db {
class AnyTransaction;
}

namespace halvern::db::schema {

class Schema;

/// A pending schema change: nothing runs until it is awaited, and a change dropped unawaited
/// leaves the database untouched. Awaiting compiles it for the executor's dialect and runs its
/// steps; every statement it runs and every error it returns carry the location of the call
/// that made it. It is the task itself, so `co_await schema.create(...)` works directly.
class [[nodiscard]] SchemaChange : public task::Task<Result<>> {
public:
    SchemaChange(ChangePlan plan, const Schema& schema, std::source_location location);

    /// The task that runs the change.
    task::Task<Result<>> into_future() && { return std::move(static_cast<task::Task<Result<>>&>(*this)); }
};

/// The handle through which migrations change tables (`tx.schema()`, or over a connection with
/// `Executor::connection`). Cheap to copy; borrows an executor object for as long as any of its
/// changes exists. Table texts are parsed with `TableName::parse` ("schema.table").
class Schema {
public:
    explicit Schema(Executor executor) noexcept : executor_(std::move(executor)) {}

    template <class F>
        requires std::invocable<F&, blueprint::Blueprint&>
    SchemaChange create(std::string_view table, F fill,
                        std::source_location location = std::source_location::current()) const {
        blueprint::Blueprint blueprint = start(table);
        fill(blueprint);
        return SchemaChange(ChangePlan{ChangePlan::Create{std::move(blueprint).build()}}, *this, location);
    }
    /// `create`, leaving a table that already exists as it is: a process may make its tables on first
    /// use, beside another doing the same. Only unique keys and plain indexes may be declared.
    template <class F>
        requires std::invocable<F&, blueprint::Blueprint&>
    SchemaChange create_if_not_exists(std::string_view table, F fill,
                                      std::source_location location = std::source_location::current()) const {
        blueprint::Blueprint blueprint = start(table);
        fill(blueprint);
        return SchemaChange(ChangePlan{ChangePlan::Create{std::move(blueprint).build(), true}}, *this, location);
    }
    template <class F>
        requires std::invocable<F&, blueprint::Blueprint&>
    SchemaChange alter(std::string_view table, F fill,
                       std::source_location location = std::source_location::current()) const {
        blueprint::Blueprint blueprint = start(table);
        fill(blueprint);
        return SchemaChange(ChangePlan{ChangePlan::Alter{std::move(blueprint).build()}}, *this, location);
    }
    SchemaChange drop(std::string_view table, std::source_location location = std::source_location::current()) const;
    SchemaChange drop_if_exists(std::string_view table,
                                std::source_location location = std::source_location::current()) const;
    SchemaChange rename(std::string_view from, std::string_view to,
                        std::source_location location = std::source_location::current()) const;
    SchemaChange create_vector_extension(std::source_location location = std::source_location::current()) const;

    /// Whether the table exists (never a view); a failed query is an error, never false.
    task::Task<Result<bool>> has_table(std::string_view table,
                                       std::source_location location = std::source_location::current()) const;

    std::uint8_t time_precision() const;
    backend::Dialect dialect() const;
    /// A statement on the executor; on a connection, one that runs on the write connection.
    AnyQuery statement(std::string sql) const;

    const Executor& executor() const noexcept { return executor_; }

private:
    blueprint::Blueprint start(std::string_view table) const;

    Executor executor_;
};

/// Compiles `plan` for the executor's dialect and runs its steps (see `SchemaChange`).
task::Task<Result<>> run_change(ChangePlan plan, Schema schema, std::source_location location);

/// Runs SQLite steps on `executor`, inside its transaction: first a read of the catalogue, then
/// each step in order; the first error ends the run and the transaction decides what stays.
task::Task<Result<>> run_sqlite_steps(const SchemaExecutor& executor, std::vector<compile::PlanStep> steps,
                                      std::source_location location);

/// The work of `run_with_foreign_keys_off`, given the open transaction.
using TransactionWork = std::function<task::Task<Result<>>(AnyTransaction&)>;

/// Runs `work` in a transaction on `connection` with SQLite's foreign-key enforcement switched off
/// (when it was on and no transaction is open there in this task), checks the foreign keys before
/// committing, rolls back on any failure, and switches enforcement back on after the transaction.
/// The errors of the procedure itself carry `location`; the work's own errors are kept as they are.
task::Task<Result<>> run_with_foreign_keys_off(AnyConnection connection, TransactionWork work,
                                               std::source_location location = std::source_location::current());

/// Fails with "the change leaves rows in `{}` that reference missing rows in `{}`" for the first
/// row "pragma foreign_key_check" reports on the transaction.
task::Task<Result<>> check_foreign_keys(const AnyTransaction& transaction, std::source_location location);

}  // namespace halvern::db::schema

#pragma once

#include <halvern/db/callbacks/current.hpp>
#include <halvern/db/connection.hpp>
#include <halvern/db/diagnostics.hpp>
#include <halvern/db/manager.hpp>
#include <halvern/db/neutral/query.hpp>
#include <halvern/db/schema/executor.hpp>
#include <halvern/db/transaction.hpp>
#include <halvern/error/error.hpp>
#include <halvern/task/task.hpp>

#include <concepts>
#include <functional>
#include <optional>
#include <source_location>
#include <string>
#include <type_traits>
#include <utility>

namespace halvern::db::schema {
class Schema;
}

namespace halvern::db {

/// An open transaction level on one connection: nested levels are savepoints on the outermost
/// level's connection. `commit` and `rollback` consume it; dropping it open rolls it back. As a
/// schema executor its statements run inside the level.
class AnyTransaction final : public schema::SchemaExecutor {
public:
    explicit AnyTransaction(transaction::Transaction level) noexcept : level_(std::move(level)) {}
    AnyTransaction(AnyTransaction&&) noexcept = default;
    AnyTransaction& operator=(AnyTransaction&&) = delete;
    ~AnyTransaction() override = default;

    /// The schema handle whose changes run inside this level (defined with the handle,
    /// <halvern/db/schema/schema.hpp>); it borrows the transaction.
    schema::Schema schema() const;
    backend::Dialect dialect() const override;
    std::uint8_t time_precision() const override;
    AnyQuery statement(std::string sql) const override;

    /// A statement inside this level.
    AnyQuery query(std::string sql, std::source_location location = std::source_location::current()) const;
    /// Runs `work` inside this level: its statements on the connection join it, and its
    /// after-commit work lands on this level.
    template <class T>
    task::Task<T> scope(task::Task<T> work) const {
        return callbacks::with_scope(level_.scope(), std::move(work));
    }
    std::size_t depth() const noexcept { return level_.level(); }
    const AnyConnection& connection() const noexcept { return level_.handle(); }
    const transaction::Transaction& level() const noexcept { return level_; }

    /// Commits; for the outermost level the result includes its after-commit work.
    task::Task<Result<>> commit(std::source_location location = std::source_location::current()) && {
        return transaction::Transaction::commit(std::move(level_), location);
    }
    /// Rolls back; `cause` is the error that made the caller give up.
    task::Task<Result<>> rollback(std::optional<error::Error> cause = std::nullopt,
                                  std::source_location location = std::source_location::current()) && {
        return transaction::Transaction::rollback(std::move(level_), std::move(cause), location);
    }

private:
    transaction::Transaction level_;
};

/// Begins a level on `connection`: a savepoint inside the task's open transaction there, else an
/// outermost transaction on a fresh lease (retried once on fresh pools after a lost connection).
task::Task<Result<AnyTransaction>> begin(AnyConnection connection,
                                         std::source_location location = std::source_location::current());

/// A begin with foreign keys switched off for the transaction (outside one only), for table
/// rebuilds; `restore_foreign_keys` the guard after the commit.
struct TransactionWithoutForeignKeys {
    AnyTransaction transaction;
    transaction::ForeignKeysGuard guard;
};
task::Task<Result<TransactionWithoutForeignKeys>> begin_without_foreign_keys(
    AnyConnection connection, std::source_location location = std::source_location::current());

namespace detail {
template <class F>
using ClosureResult = typename std::invoke_result_t<F&, const AnyTransaction&>::value_type;

template <class T, class F>
task::Task<T> run_transaction(AnyConnection connection, F closure, std::source_location location) {
    auto begun = co_await begin(connection, location);
    if (!begun) co_return std::unexpected(std::move(begun).error());
    std::optional<AnyTransaction> open(std::move(*begun));
    std::optional<T> outcome;
    {
        auto work = callbacks::with_scope(open->level().scope(), closure(std::as_const(*open)));
        outcome.emplace(co_await std::move(work));
    }
    if (*outcome) {
        auto committed = co_await std::move(*open).commit(location);
        if (!committed) co_return std::unexpected(std::move(committed).error());
        co_return std::move(*outcome);
    }
    auto rolled = co_await std::move(*open).rollback(std::nullopt, location);
    if (!rolled) co_return std::unexpected(std::move(rolled).error());
    co_return std::move(*outcome);
}
}  // namespace detail

/// Runs `closure(const AnyTransaction&)` -> `Task<Result<T>>` in a transaction on `connection`:
/// committed when it succeeds (its after-commit work then runs), rolled back when it fails. (The
/// transaction closure is `run_in_transaction` because `halvern::db::transaction` is the module.)
template <class F>
    requires std::invocable<F&, const AnyTransaction&>
task::Task<detail::ClosureResult<F>> run_in_transaction(AnyConnection connection, F closure,
                                                 std::source_location location = std::source_location::current()) {
    return detail::run_transaction<detail::ClosureResult<F>>(std::move(connection), std::move(closure), location);
}

namespace detail {
template <class T, class F>
task::Task<T> run_attempts(AnyConnection connection, std::size_t attempts, F closure, std::source_location location) {
    for (std::size_t attempt = 1;; ++attempt) {
        auto outcome = co_await run_transaction<T>(connection, std::ref(closure), location);
        // A nested level shares its outermost level's snapshot, so only an outermost one can retry.
        if (outcome || attempt >= attempts || connection.in_transaction() || !diagnostics::is_busy(outcome.error())) {
            co_return outcome;
        }
    }
}
}  // namespace detail

/// `run_in_transaction`, run again from a fresh begin while it fails because SQLite was busy or
/// locked (another connection wrote first), up to `attempts` runs in all. Inside an open
/// transaction on the connection it runs once, as a savepoint can't retry on its own.
template <class F>
    requires std::invocable<F&, const AnyTransaction&>
task::Task<detail::ClosureResult<F>> transaction_with_attempts(
    AnyConnection connection, std::size_t attempts, F closure,
    std::source_location location = std::source_location::current()) {
    return detail::run_attempts<detail::ClosureResult<F>>(std::move(connection), attempts, std::move(closure), location);
}

namespace detail {
template <class T, class F>
task::Task<T> run_on_default(Result<AnyConnection> connection, F closure, std::source_location location) {
    if (!connection) co_return std::unexpected(std::move(connection).error());
    co_return co_await run_transaction<T>(std::move(*connection), std::move(closure), location);
}
}  // namespace detail

/// The same on the default connection, looked up at the call; its look-up error when it has none,
/// and the closure never runs.
template <class F>
    requires std::invocable<F&, const AnyTransaction&>
task::Task<detail::ClosureResult<F>> run_in_transaction(F closure,
                                                        std::source_location location = std::source_location::current()) {
    return detail::run_on_default<detail::ClosureResult<F>>(default_connection(location), std::move(closure), location);
}

}  // namespace halvern::db

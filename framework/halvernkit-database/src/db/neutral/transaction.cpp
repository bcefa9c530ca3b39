/*
 * Starts database transactions for the calling task, either nesting into a level the task already
 * has open on the connection or leasing a connection and beginning a new outermost level.
 * open_level asks which task owns any open transaction on the connection's entry and turns
 * ownership by another task into an error. Both begin functions run diagnostics::check_begin
 * before beginning. begin retries once after a lost connection, while begin_without_foreign_keys
 * switches foreign keys off on the leased connection before its transaction begins and returns the
 * guard along with it.
 */
#include <halvern/db/neutral/transaction.hpp>

#include "db/query/run.hpp"

#include <halvern/db/connection_entry.hpp>
#include <halvern/db/diagnostics.hpp>

#include <fmt/format.h>

namespace halvern::db {

namespace {

// The message names the connection and lists ways to keep the query within the owning task.
error::Error other_task_error(const AnyConnection& connection, std::source_location location) {
    return error::Error::internal(
        fmt::format("database connection `{}` has a transaction open in another task, such as the one that spawned "
                    "this task, and {} can't join it from here; await the work inside the transaction instead of "
                    "spawning it, spawn it after the transaction, or use `task::background` to run it outside the "
                    "transaction",
                    connection.name(), "this query"),
        location);
}

// The task's open level on `connection`, an ownership error, or nothing.
Result<std::optional<transaction::OpenLevel>> open_level(const AnyConnection& connection, std::source_location location) {
    // When is_outside_transaction holds, no open level is reported and no owner is looked up.
    if (connection.is_outside_transaction()) return std::optional<transaction::OpenLevel>();
    // Ownership is looked up by the connection entry's id.
    auto owner = callbacks::transaction_owner(static_cast<std::uintptr_t>(connection.entry()->id()));
    if (owner.owner == callbacks::TransactionOwner::other_task) return std::unexpected(other_task_error(connection, location));
    if (owner.owner == callbacks::TransactionOwner::none) return std::optional<transaction::OpenLevel>();
    // Owned by this task: the open level is found from the owner's scope.
    return transaction::find_open_level(owner.scope);
}

task::Task<Result<transaction::Transaction>> begin_nested(AnyConnection connection, transaction::OpenLevel open,
                                                          std::source_location location) {
    // The check is given one less than the open level's number; the nested transaction then shares
    // the open level's connection and scope.
    if (auto checked = diagnostics::check_begin(*connection.entry(), open.level - 1); !checked) {
        co_return std::unexpected(std::move(checked).error());
    }
    co_return co_await transaction::Transaction::begin(std::move(connection), std::move(open.connection), open.level,
                                                       std::move(open.scope), location);
}

}  // namespace

AnyQuery AnyTransaction::query(std::string sql, std::source_location location) const {
    // Statements from this handle run on this level's connection, level number and entry.
    query::TransactionTarget target{false, level_.connection(), level_.level(), level_.handle().entry()};
    return AnyQuery(query::Statement(std::move(target), std::move(sql), location));
}

task::Task<Result<AnyTransaction>> begin(AnyConnection connection, std::source_location location) {
    auto open = open_level(connection, location);
    if (!open) co_return std::unexpected(std::move(open).error());
    // When the task already has a level open, the new transaction nests inside it and no lease is
    // taken.
    if (*open) {
        auto nested = co_await begin_nested(connection, std::move(**open), location);
        if (!nested) co_return std::unexpected(std::move(nested).error());
        co_return AnyTransaction(std::move(*nested));
    }
    if (auto checked = diagnostics::check_begin(*connection.entry(), 0); !checked) {
        co_return std::unexpected(std::move(checked).error());
    }
    for (int attempt = 0;; ++attempt) {
        auto lease = co_await connection.acquire();
        // A failed lease is returned with the caller's location added.
        if (!lease) co_return std::unexpected(std::move(lease).error().at(location));
        // Each attempt wraps a fresh lease in a shared TransactionConnection; level 0 with a null
        // scope begins the outermost level.
        auto shared = std::make_shared<transaction::TransactionConnection>(connection, std::move(*lease));
        auto begun = co_await transaction::Transaction::begin(connection, std::move(shared), 0, nullptr, location);
        if (begun) co_return AnyTransaction(std::move(*begun));
        // One more begin on fresh pools after a lost connection, and never a third.
        if (attempt == 0 && diagnostics::is_lost_connection(begun.error())) {
            connection.reset_pools();
            continue;
        }
        co_return std::unexpected(std::move(begun).error());
    }
}

task::Task<Result<TransactionWithoutForeignKeys>> begin_without_foreign_keys(AnyConnection connection,
                                                                              std::source_location location) {
    auto open = open_level(connection, location);
    if (!open) co_return std::unexpected(std::move(open).error());
    // A nested begin returns an empty guard, so foreign keys are not switched for it.
    if (*open) {
        auto nested = co_await begin_nested(connection, std::move(**open), location);
        if (!nested) co_return std::unexpected(std::move(nested).error());
        co_return TransactionWithoutForeignKeys{AnyTransaction(std::move(*nested)), {}};
    }
    if (auto checked = diagnostics::check_begin(*connection.entry(), 0); !checked) {
        co_return std::unexpected(std::move(checked).error());
    }
    // There is no retry on a lost connection here, unlike begin.
    auto lease = co_await connection.acquire();
    if (!lease) co_return std::unexpected(std::move(lease).error().at(location));
    auto shared = std::make_shared<transaction::TransactionConnection>(connection, std::move(*lease));
    // Foreign keys go off on the leased connection before the transaction begins; if begin then
    // fails, the error is returned and the guard goes out of scope.
    auto guard = co_await transaction::foreign_keys_off(shared);
    if (!guard) co_return std::unexpected(std::move(guard).error());
    auto begun = co_await transaction::Transaction::begin(connection, std::move(shared), 0, nullptr, location);
    if (!begun) co_return std::unexpected(std::move(begun).error());
    co_return TransactionWithoutForeignKeys{AnyTransaction(std::move(*begun)), std::move(*guard)};
}

}  // namespace halvern::db

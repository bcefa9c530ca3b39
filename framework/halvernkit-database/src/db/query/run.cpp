/*
 * Prepares a statement for its run by moving its SQL, binding log and arguments into a
 * StatementContext. A statement on a connection is redirected into the current task's open
 * transaction there, and one opened by another task is refused. Statement checks follow, then any
 * deferred binding error is reported. routing_record fetches the current context's routing state
 * for a connection entry.
 */
#include "db/query/run.hpp"

#include <halvern/context/context.hpp>

#include <fmt/format.h>

namespace halvern::db::query {

std::shared_ptr<routing::RoutingState> routing_record(const ConnectionEntry& entry) {
    auto context = context::Context::try_current();
    // Outside a context there is no record, and the caller then marks nothing.
    if (!context) return nullptr;
    return context->db_routing(static_cast<std::uintptr_t>(entry.id()));
}

Result<PreparedRun> check_before_run(Statement& statement, bool read_only) {
    std::shared_ptr<ConnectionEntry> entry = statement.entry();
    StatementContext context;
    context.connection_name = entry->name();
    // The SQL is moved out here, so errors built from context still carry it after the statement
    // is emptied.
    context.sql = StatementAccess::take_sql(statement);
    context.dialect = 3;
    context.bindings = StatementAccess::take_log(statement);
    context.location = statement.location();
    context.read_only = read_only;

    Target& target = StatementAccess::target(statement);
    // Only a ConnectionTarget that is inside a transaction is inspected; any other target passes
    // through unchanged.
    if (auto* on_connection = std::get_if<ConnectionTarget>(&target); on_connection && !on_connection->connection.is_outside_transaction()) {
        auto owner = callbacks::transaction_owner(static_cast<std::uintptr_t>(entry->id()));
        if (owner.owner == callbacks::TransactionOwner::other_task) {
            return std::unexpected(diagnostics::locate(
                context, error::Error::internal(fmt::format(
                             "database connection `{}` has a transaction open in another task, such as the one that "
                             "spawned this task, and {} can't join it from here; await the work inside the transaction "
                             "instead of spawning it, spawn it after the transaction, or use `task::background` to run "
                             "it outside the transaction",
                             entry->name(), fmt::format("the query `{}`", context.sql)))));
        }
        if (owner.owner == callbacks::TransactionOwner::current_task) {
            if (auto level = transaction::find_open_level(owner.scope)) {
                // The target is rewritten in place, so the caller reading the same statement's
                // target afterwards runs on the transaction; when no open level is found it stays
                // a ConnectionTarget.
                target = TransactionTarget{true, std::move(level->connection), level->level, entry};
            }
        }
    }
    if (const auto* in_tx = std::get_if<TransactionTarget>(&target)) context.joined_transaction = in_tx->joined;

    // Runs after the rewrite, so the checks see joined_transaction.
    if (auto checked = diagnostics::check_statement(*entry, context); !checked) {
        return std::unexpected(std::move(checked).error());
    }
    auto arguments = StatementAccess::take_arguments(statement);
    // A binding error deferred until now is reported here, wrapped as a driver error with the
    // statement's context.
    if (!arguments) return std::unexpected(diagnostics::query_error(context, sqlite::DriverError::encode(arguments.error())));
    return PreparedRun{std::move(context), std::move(entry), std::move(*arguments)};
}

}  // namespace halvern::db::query

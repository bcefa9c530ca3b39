#pragma once

#include "db/pools/pool_set.hpp"

#include <halvern/db/callbacks/current.hpp>
#include <halvern/db/connection_entry.hpp>
#include <halvern/db/diagnostics.hpp>
#include <halvern/db/query/span.hpp>
#include <halvern/db/query/statement.hpp>
#include <halvern/db/transaction.hpp>
#include <halvern/task/blocking.hpp>
#include <halvern/trace/instrument.hpp>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace halvern::db::query {

/// What a successful pre-run check hands the run.
struct PreparedRun {
    StatementContext context;
    std::shared_ptr<ConnectionEntry> entry;
    sqlite::Arguments arguments;
};

struct StatementAccess {
    static Target& target(Statement& s) noexcept { return s.target_; }
    static BindingLog take_log(Statement& s) noexcept { return std::exchange(s.log_, {}); }
    /// The SQL text, moved out: from here on the run's context holds it.
    static std::string take_sql(Statement& s) noexcept { return std::exchange(s.sql_, {}); }
    static std::expected<sqlite::Arguments, std::string> take_arguments(Statement& s) {
        return std::exchange(s.arguments_, sqlite::Arguments{});
    }
};

/// The checks before a run: joins the task's open transaction on the connection (or refuses one
/// of another task), asks the statement checks, and reports a deferred binding error.
Result<PreparedRun> check_before_run(Statement& statement, bool read_only);

/// The context's routing record of `entry`, none outside a context.
std::shared_ptr<routing::RoutingState> routing_record(const ConnectionEntry& entry);

template <class Out>
using DriverOp = std::function<sqlite::Expected<Out>(sqlite::Connection&, const std::string&, const sqlite::Arguments&)>;
template <class Out>
using Inspector = bool (*)(const Out&);

namespace detail {

/// Runs `op` on the blocking pool with a share of the lease, so a caller that stops waiting never
/// frees a connection the call still uses. Marks the lease reusable when the connection is known
/// to be healthy afterwards. The call owns `sql` while it runs and hands it back into `sql` (the
/// run's context), so the text is never copied for the trip.
/// A write's turn at its file's gate, when it holds one, goes back as soon as the call is over,
/// on the blocking thread, so the next writer's wait doesn't include this task's trip back.
template <class Out>
task::Task<sqlite::Expected<Out>> on_lease(pools::Lease& lease, std::string& sql, sqlite::Arguments arguments,
                                           const DriverOp<Out>& op, bool mark = true,
                                           std::optional<pools::WriteTurn> turn = std::nullopt) {
    struct Done {
        sqlite::Expected<Out> out;
        std::string sql;
    };
    // The call lets go of its share as it ends, so a released lease goes back as soon as the call
    // is over, not whenever the pool thread drops the job.
    auto call = [state = lease.share(), sql = std::move(sql), arguments = std::move(arguments), op,
                 turn = std::move(turn)]() mutable {
        Done done{op(pools::connection_of(*state), sql, arguments), std::move(sql)};
        turn.reset();
        state.reset();
        return done;
    };
    auto done = co_await task::spawn_blocking(std::move(call));
    sql = std::move(done.sql);
    if (mark && diagnostics::connection_reusable(done.out ? nullptr : &done.out.error())) lease.mark_reusable();
    co_return std::move(done.out);
}

/// How long a read may run on its task's own thread before it goes to the blocking pool instead.
inline constexpr std::chrono::microseconds kReadBudget{500};

/// Runs a read on the task's own thread on a budget (`sqlite::Connection::Budget`): a cached read
/// takes microseconds, less than the trip to the blocking pool and back. None when the connection
/// takes no budget, or when the read ran past it or met a lock: the caller then runs it on the
/// pool as if for the first time, and a read once past the budget goes there for a while.
template <class Out>
std::optional<sqlite::Expected<Out>> within_budget(pools::Lease& lease, const std::string& sql,
                                                   const sqlite::Arguments& arguments, const DriverOp<Out>& op) {
    sqlite::Connection& connection = lease.connection();
    if (!connection.takes_budget()) return std::nullopt;
    std::optional<sqlite::Expected<Out>> out;
    {
        sqlite::Connection::Budget budget(connection, kReadBudget);
        out.emplace(op(connection, sql, arguments));
        if (budget.spent()) return std::nullopt;
    }
    if (diagnostics::connection_reusable(*out ? nullptr : &out->error())) lease.mark_reusable();
    return out;
}

/// A statement inside a transaction: claims its connection, runs, and records a lost connection.
template <class Out>
task::Task<Result<Out>> in_transaction(TransactionTarget target, StatementContext& context, sqlite::Arguments arguments,
                                       const DriverOp<Out>& op) {
    auto location = context.location.value_or(std::source_location::current());
    auto claim = co_await transaction::claim_connection(target.transaction, target.level, location);
    if (!claim) co_return std::unexpected(diagnostics::locate(context, std::move(claim).error()));
    auto& connection = *target.transaction;
    connection.health = transaction::Health::query_canceled;
    connection.canceled_at = location;
    auto start = std::chrono::steady_clock::now();
    auto out = co_await on_lease<Out>(connection.lease(), context.sql, std::move(arguments), op, false);
    context.elapsed += std::chrono::steady_clock::now() - start;
    if (connection.health == transaction::Health::query_canceled) connection.health = transaction::Health::healthy;
    if (out) co_return std::move(*out);
    auto error = diagnostics::explain_sqlite_busy(diagnostics::query_error(context, std::move(out).error()),
                                                  diagnostics::BusyContext::in_transaction);
    if (diagnostics::is_lost_connection(error)) {
        connection.health = transaction::Health::query_failed;
        connection.failure = error;
    }
    co_return std::unexpected(std::move(error));
}

template <class Out>
task::Task<Result<Out>> attempt(Statement statement, RunMode mode, DriverOp<Out> op, Inspector<Out> inspect) {
    auto prepared = check_before_run(statement, mode == RunMode::read);
    if (!prepared) co_return std::unexpected(std::move(prepared).error());
    Target& target = StatementAccess::target(statement);
    StatementContext& context = prepared->context;
    auto record = routing_record(*prepared->entry);
    const auto mark_written = [&] {
        if (record) record->first_flag.store(true, std::memory_order_release);
    };

    if (auto* in_tx = std::get_if<TransactionTarget>(&target)) {
        if (mode == RunMode::write) mark_written();
        auto out = co_await in_transaction<Out>(*in_tx, context, std::move(prepared->arguments), op);
        if (!out) co_return out;
        if (mode == RunMode::write_if && inspect != nullptr && inspect(*out)) mark_written();
        diagnostics::dispatch_event(*prepared->entry, context);
        co_return out;
    }

    const AnyConnection& handle = std::get<ConnectionTarget>(target).connection;
    std::optional<sqlite::Arguments> retry_copy;
    if (statement.is_retryable()) retry_copy = prepared->arguments;
    const auto lease_for = [&]() {
        return mode == RunMode::read ? handle.acquire_for(statement.is_write()) : handle.acquire();
    };
    // A write outside a transaction waits for its turn at the file's gate before it takes a
    // connection; past the gate's patience it goes on without one.
    std::optional<pools::WriteTurn> turn;
    if (mode != RunMode::read || statement.is_write()) {
        if (pools::WriteGate gate = pools::write_gate(*prepared->entry); gate.turns) {
            auto waiting = gate.turns->acquire_until(pools::Clock::now() + gate.patience);
            auto permit = co_await std::move(waiting);
            if (permit) turn.emplace(pools::WriteTurn{std::move(gate.turns), std::move(*permit)});
        }
    }
    std::optional<sqlite::Expected<Out>> first;
    {
        // A parked connection is taken at once, without the waits of a full acquire.
        std::optional<Result<pools::Lease>> lease;
        if (auto parked = pools::try_acquire_parked(*prepared->entry)) {
            lease.emplace(std::move(*parked));
        } else {
            lease.emplace(co_await lease_for());
        }
        if (!*lease) co_return std::unexpected(diagnostics::locate(context, std::move(*lease).error()));
        if (mode == RunMode::write) mark_written();
        auto start = std::chrono::steady_clock::now();
        // A read runs here when it fits its budget; a write, or a read past it, on the pool.
        if (mode == RunMode::read && !statement.is_write()) {
            first = within_budget<Out>(**lease, context.sql, prepared->arguments, op);
        }
        if (!first) {
            auto running = on_lease<Out>(**lease, context.sql, std::move(prepared->arguments), op, true, std::move(turn));
            first.emplace(co_await std::move(running));
        }
        context.elapsed = std::chrono::steady_clock::now() - start;
    }
    sqlite::Expected<Out> out = std::move(*first);
    if (!out && diagnostics::is_lost_connection(out.error())) {
        handle.reset_pools();
        if (!retry_copy) co_return std::unexpected(diagnostics::statement_error(context, std::move(out).error()));
        auto again = co_await lease_for();
        if (!again) co_return std::unexpected(diagnostics::locate(context, std::move(again).error()));
        auto start = std::chrono::steady_clock::now();
        out = co_await on_lease<Out>(*again, context.sql, std::move(*retry_copy), op);
        context.elapsed += std::chrono::steady_clock::now() - start;
    }
    if (!out) co_return std::unexpected(diagnostics::statement_error(context, std::move(out).error()));
    if (mode == RunMode::write_if && inspect != nullptr && inspect(*out)) mark_written();
    diagnostics::dispatch_event(*prepared->entry, context);
    co_return std::move(*out);
}

template <class Out>
task::Task<Result<Out>> traced(trace::Span span, task::Task<Result<Out>> inner) {
    auto out = co_await trace::instrument(span, std::move(inner));
    if (!out) span.record("otel.status_code", "error");
    co_return out;
}

template <class Out>
task::Task<Result<Out>> failed(error::Error error) {
    co_return std::unexpected(std::move(error));
}

}  // namespace detail

/// Runs `statement` in `mode`, traced as one span, with the driver operation `op`.
template <class Out>
task::Task<Result<Out>> run(Statement statement, RunMode mode, DriverOp<Out> op, Inspector<Out> inspect = nullptr) {
    trace::Span span = statement_span(3, statement.sql());
    if (span.is_disabled()) return detail::attempt<Out>(std::move(statement), mode, std::move(op), inspect);
    return detail::traced<Out>(span, detail::attempt<Out>(std::move(statement), mode, std::move(op), inspect));
}

/// A run refused before it started.
template <class Out>
task::Task<Result<Out>> refuse(error::Error error) {
    return detail::failed<Out>(std::move(error));
}

}  // namespace halvern::db::query

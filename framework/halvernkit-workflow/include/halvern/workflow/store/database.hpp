#pragma once

#include <halvern/config/workflow.hpp>
#include <halvern/db/schema/schema.hpp>
#include <halvern/workflow/store/store.hpp>

#include <atomic>
#include <memory>
#include <optional>
#include <string>

namespace halvern::db {
class DatabaseManager;
}

// The store of the "database" driver: runs, their journal entries, token registrations,
// delivered values and attributes in five tables of one connection.
namespace halvern::workflow::store::database {

/// The five tables' names, in the order they are checked.
struct Tables {
    std::string runs;
    std::string steps;
    std::string waits;
    std::string resumes;
    std::string attributes;

    [[nodiscard]] static Tables of(const config::workflow::WorkflowDatabaseStore& settings);
};

/// Runs in database tables, reached through the query builder on `connection` (the default
/// connection for none), resolved anew for every statement. Keeps nothing between operations but
/// the knowledge that this process has made the tables: its first operation creates every table
/// that is missing (`create_tables`), since no migration makes them.
///
/// Every write under a lease carries the lease condition inside its own statement (an insert from
/// a select over the run's row, an update or delete with an EXISTS test), so a stale advance can't
/// write into a run another advance holds, nor into a finished or deleted one; a write that
/// changed nothing is told apart by an EXISTS over the lease. A delivered value is numbered inside
/// its insert. Statements run on their own except `set_attributes`' delete and insert, which share
/// a transaction begun by the delete. The lease clock is `clock::system_now`.
class DatabaseStore final : public Store {
public:
    /// The store over the tables of `settings`; "the workflow table `{}` must be letters, digits
    /// and underscores, optionally schema-qualified" (status 500) names the first bad table name.
    /// Touches no database.
    [[nodiscard]] static Result<std::shared_ptr<DatabaseStore>> make(std::shared_ptr<db::DatabaseManager> databases,
                                                                     const config::workflow::WorkflowDatabaseStore& settings);

    struct Private {};
    DatabaseStore(Private, std::shared_ptr<db::DatabaseManager> databases, Tables tables,
                  std::optional<std::string> connection);

    task::Task<Result<Created>> create(NewRun run) override;
    task::Task<Result<Claimed>> claim(RunId id, std::chrono::seconds lease) override;
    task::Task<Result<bool>> record(RunId id, std::string lease, run::Entry entry) override;
    task::Task<Result<Waited>> wait(RunId id, std::string lease, std::string token, std::uint32_t number) override;
    task::Task<Result<bool>> unwait(RunId id, std::string lease, std::string token) override;
    task::Task<Result<Resumed>> resume(std::string token, std::string value) override;
    task::Task<Result<std::optional<RunId>>> waiter(std::string token) override;
    task::Task<Result<bool>> set_attributes(RunId id, std::string lease, Attributes attributes) override;
    task::Task<Result<bool>> extend_lease(RunId id, std::string lease, std::chrono::seconds duration) override;
    task::Task<Result<bool>> release(RunId id, std::string lease, Release outcome, Timestamp now) override;
    task::Task<Result<std::optional<StoredRun>>> load(RunId id) override;
    task::Task<Result<std::optional<std::vector<run::Entry>>>> entries(RunId id) override;
    task::Task<Result<std::vector<StoredRun>>> list(Filter filter) override;
    task::Task<Result<bool>> cancel(RunId id, std::optional<std::string> reason, Timestamp now) override;
    task::Task<Result<bool>> retry(RunId id, Timestamp now) override;
    task::Task<Result<std::vector<StoredRun>>> overdue(Timestamp now) override;
    task::Task<Result<std::uint64_t>> prune(Timestamp cutoff) override;

    [[nodiscard]] const Tables& tables() const noexcept { return tables_; }
    [[nodiscard]] const std::optional<std::string>& connection() const noexcept { return connection_; }
    [[nodiscard]] const std::shared_ptr<db::DatabaseManager>& databases() const noexcept { return databases_; }

    /// Makes the missing tables, once per store: every operation calls it first, and later calls
    /// return at once.
    task::Task<Result<>> ready();

private:
    std::shared_ptr<db::DatabaseManager> databases_;
    Tables tables_;
    std::optional<std::string> connection_;
    std::atomic<bool> ready_{false};
};

/// Creates each of the five tables that is missing, with its keys and indexes: runs (id primary;
/// unique_key unique; indexes on (status, wake_at) and finished_at), steps (an increasing id;
/// (run_id, kind, name) unique), waits (token primary; index on run_id), resumes ((run_id, token,
/// number) primary) and attributes (indexes on run_id and (name, value)). Timestamps take the
/// connection's time precision. Tables that exist are left as they are.
[[nodiscard]] task::Task<Result<>> create_tables(db::schema::Schema schema, Tables tables);

}  // namespace halvern::workflow::store::database

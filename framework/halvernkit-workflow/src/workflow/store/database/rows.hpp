#pragma once

#include <halvern/db/builder.hpp>
#include <halvern/db/builder/execute.hpp>
#include <halvern/db/neutral/civil.hpp>
#include <halvern/workflow/store/database.hpp>

#include <optional>
#include <source_location>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

// What the database store's operations share: the connection and table builders, the encodings
// of IDs and times, the lease condition, the run loader, entry decoding and finishing a run.
// The database package's tests repeat every statement of this store and its tables with the
// builder (tests/support/workflow_store_cases.cpp, `workflow_store_tables`), to run them on
// PostgreSQL and MariaDB: a statement changed here changes there too.
namespace halvern::workflow::store::database::rows {

namespace expr = db::builder::expr;
using db::builder::Builder;
using db::builder::Values;

/// The statuses of a run that hasn't finished.
inline constexpr std::string_view kUnfinished[] = {"pending", "waiting", "running"};
/// The most run IDs one statement lists.
inline constexpr std::size_t kBatch = 200;
/// How often a registration, a numbering or a keyed insert is tried against concurrent writers.
inline constexpr int kAttempts = 10;

db::neutral::Timestamp to_db(Timestamp at);
Timestamp from_db(const db::neutral::Timestamp& at);
std::optional<db::neutral::Timestamp> to_db(const std::optional<Timestamp>& at);
/// The application clock's now (which tests freeze).
Timestamp now();
/// `now() + duration`, the latest instant when that overflows.
db::neutral::Timestamp expiry(std::chrono::seconds duration);

/// A run ID's column text, and the ID a column holds.
std::string id_text(const RunId& id);
Result<RunId> parse_id(std::string_view text);

/// The store's view of one operation: its connection and builders over its five tables.
struct Access {
    db::AnyConnection connection;
    const Tables& tables;

    /// A builder over `table` whose reads run on the write connection.
    Builder table(const std::string& table, std::source_location location = std::source_location::current()) const;
    Builder runs(std::source_location location = std::source_location::current()) const;
    /// runs WHERE id = the run.
    Builder run(const RunId& id, std::source_location location = std::source_location::current()) const;
    /// The run's row while it is running under `lease`.
    expr::Condition lease_held(const RunId& id, const std::string& lease) const;
    /// The run's row while it is unfinished.
    expr::Condition unfinished(const std::string& id) const;

    /// Whether the run is running under `lease`.
    task::Task<Result<bool>> holds_lease(RunId id, std::string lease) const;
    /// Runs `operation` built on `source`'s target and answers the rows it changed.
    static task::Task<Result<std::uint64_t>> execute(const Builder& source, db::builder::execute::Operation operation,
                                                     std::source_location location = std::source_location::current());
};

/// The connection of `store`, or its look-up error.
Result<Access> access(const DatabaseStore& store, std::source_location location = std::source_location::current());
/// `access` once the store's tables are made.
task::Task<Result<Access>> open(DatabaseStore& store);

/// `column IN (select run_id from … where …)` and `column IN (the texts)`.
expr::Condition in_query(std::string_view column, Builder query);
expr::Condition in_texts(std::string_view column, std::span<const std::string> texts);

/// The run loader: the 13 run columns with `query`'s filter and order, each row decoded, then their
/// attributes read 200 runs a statement.
task::Task<Result<std::vector<StoredRun>>> load_runs(Access access, Builder query);
task::Task<Result<std::vector<run::Entry>>> load_entries(Access access, RunId id);
/// The run loader over one run.
task::Task<Result<std::optional<StoredRun>>> load_one(Access access, RunId id);
/// A finished run's data as a purge leaves it: input "null", context "{}", no output or error.
void purge(StoredRun& run);

/// The new attribute rows of a run.
std::vector<Values> attribute_rows(const std::string& id, const Attributes& attributes);

/// Who owns a registered token: none, the given run, or another.
struct NoOwner {};
struct Owner {
    std::string run;
};
using TokenOwner = std::variant<NoOwner, Owner>;
/// The token's registered run while it is unfinished; a finished or deleted owner's row is deleted.
task::Task<Result<TokenOwner>> live_owner(Access access, std::string token);

/// Registering a token: done, held by another run, or (under a lease) the lease is gone.
struct Registered {};
struct TakenBy {
    RunId run;
};
struct NoLease {};
using Registration = std::variant<Registered, TakenBy, NoLease>;
/// Registers `token` to the run, waiting for value `number` when given; with a lease, only while
/// the run holds it (inside each write).
task::Task<Result<Registration>> register_token(Access access, RunId id, std::string token,
                                                std::optional<std::uint32_t> number, std::optional<std::string> lease);

/// Ends a run: the record's status, output, error and finish time, the lease and unique key
/// cleared, and when it purges its data, its input and context too, in one update allowed from
/// `allowed` (and under `lease`, when given); then its journal purged, its registrations and
/// (unless it failed unpurged) its values deleted. False when the update matched no row.
task::Task<Result<bool>> finish(Access access, StoredRun record, std::vector<std::string_view> allowed,
                                std::optional<std::string> lease);

}  // namespace halvern::workflow::store::database::rows

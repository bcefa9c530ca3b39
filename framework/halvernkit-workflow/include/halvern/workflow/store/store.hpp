#pragma once

#include <halvern/error/error.hpp>
#include <halvern/str/random.hpp>
#include <halvern/task/task.hpp>
#include <halvern/workflow/run/entry.hpp>
#include <halvern/workflow/status.hpp>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace halvern::workflow {

/// A run's ID: a version-7 UUID, so that ID order is creation order.
using RunId = str::random::Uuid;
/// ID order: byte order, which for version-7 UUIDs is the order of creation.
struct RunIdLess {
    bool operator()(const RunId& left, const RunId& right) const noexcept { return left.bytes < right.bytes; }
};
/// A run's attributes, by name.
using Attributes = std::map<std::string, std::string>;

}  // namespace halvern::workflow

namespace halvern::workflow::store {

/// A run as `create` stores it.
struct NewRun {
    RunId id{};
    std::string workflow{};
    std::string input{};    ///< JSON text
    std::string context{};  ///< the captured context values, JSON text
    std::string connection{};
    std::string queue{};
    std::vector<std::string> tokens{};  ///< resume tokens registered from the start
    std::optional<std::string> unique_key{};
    Attributes attributes{};
    Timestamp created_at{};
    Timestamp wake_at{};
    bool purge_data = false;
};

/// A run as stores read it back.
struct StoredRun {
    RunId id{};
    std::string workflow{};
    std::string input{};
    std::string context{};
    std::string connection{};
    std::string queue{};
    Status status = Status::pending;
    std::optional<std::string> output{};
    std::optional<std::string> error{};
    std::optional<Timestamp> wake_at{};
    Timestamp created_at{};
    std::optional<Timestamp> finished_at{};
    Attributes attributes{};
    bool purge_data = false;

    bool operator==(const StoredRun&) const = default;
};

/// A claimed run: the run, its journal and the new lease token.
struct Claim {
    StoredRun run;
    std::vector<run::Entry> entries{};
    std::string lease{};
};

/// `claim`'s answer: the claim; `Busy` (another holder's lease hasn't expired); `Missing` (no such
/// run, or it has finished).
struct Busy {
    bool operator==(const Busy&) const = default;
};
struct Missing {
    bool operator==(const Missing&) const = default;
};
using Claimed = std::variant<Claim, Busy, Missing>;

/// `create`'s answer.
struct New {
    RunId id{};
    bool operator==(const New&) const = default;
};
struct Existing {
    RunId id{};  ///< the unfinished run that holds the unique key
    bool operator==(const Existing&) const = default;
};
struct TokenTaken {
    std::string token{};
    RunId run{};
    bool operator==(const TokenTaken&) const = default;
};
using Created = std::variant<New, Existing, TokenTaken>;

/// How `release` ends an advance's turn.
struct Waiting {
    std::optional<Timestamp> wake_at{};  ///< none: only a resume wakes the run
};
struct Completed {
    std::string output{};  ///< JSON text
};
struct Failed {
    std::string error{};
};
using Release = std::variant<Waiting, Completed, Failed>;

/// `wait`'s answer: the delivered value; registered (the run must park); the token belongs to
/// `run`; the lease is gone.
namespace waited {
struct Value {
    std::string value{};
    bool operator==(const Value&) const = default;
};
struct Waiting {
    bool operator==(const Waiting&) const = default;
};
struct TokenTaken {
    RunId run{};
    bool operator==(const TokenTaken&) const = default;
};
struct LeaseLost {
    bool operator==(const LeaseLost&) const = default;
};
}  // namespace waited
using Waited = std::variant<waited::Value, waited::Waiting, waited::TokenTaken, waited::LeaseLost>;

/// `resume`'s answer: no run holds the token (the value was dropped); kept for `run`; kept, and
/// `run` now has what it waits for.
namespace resumed {
struct Unknown {
    bool operator==(const Unknown&) const = default;
};
struct Stored {
    RunId run{};
    bool operator==(const Stored&) const = default;
};
struct Wake {
    RunId run{};
    bool operator==(const Wake&) const = default;
};
}  // namespace resumed
using Resumed = std::variant<resumed::Unknown, resumed::Stored, resumed::Wake>;

/// What `list` keeps: every given criterion must hold.
struct Filter {
    std::optional<Status> status{};
    std::optional<std::string> workflow{};
    Attributes attributes{};  ///< each present with exactly that value
    std::size_t limit = 50;
};

/// The run store. Every operation may be called from any task at any time. A lost lease, a
/// missing run and a run in the wrong status are answers, never errors: only storage failures
/// are. "Under the lease" means the run exists, is running and holds exactly the given token.
/// The lease operations read the store's own clock; every other time is the caller's.
class Store {
public:
    virtual ~Store() = default;

    /// Stores a pending run, registers its tokens and indexes its unique key; `Existing` when an
    /// unfinished run holds the key, `TokenTaken` when a token belongs to another run.
    virtual task::Task<Result<Created>> create(NewRun run) = 0;
    /// Takes the lease of an unfinished run whose lease is absent or expired.
    virtual task::Task<Result<Claimed>> claim(RunId id, std::chrono::seconds lease) = 0;
    /// Under the lease, replaces the entry with the same kind and name in its place (keeping its
    /// first `started_at`), or appends it.
    virtual task::Task<Result<bool>> record(RunId id, std::string lease, run::Entry entry) = 0;
    /// Under the lease, answers the value numbered `number` (from 1) delivered to `token`, or
    /// registers the run as waiting for it.
    virtual task::Task<Result<Waited>> wait(RunId id, std::string lease, std::string token, std::uint32_t number) = 0;
    /// Under the lease, the run no longer waits on `token`; false only when the lease is lost.
    virtual task::Task<Result<bool>> unwait(RunId id, std::string lease, std::string token) = 0;
    /// Delivers `value` (JSON text) to the run registered for `token`.
    virtual task::Task<Result<Resumed>> resume(std::string token, std::string value) = 0;
    /// The run registered for `token` while it waits on it.
    virtual task::Task<Result<std::optional<RunId>>> waiter(std::string token) = 0;
    virtual task::Task<Result<bool>> set_attributes(RunId id, std::string lease, Attributes attributes) = 0;
    /// Under the lease, the lease runs `duration` from now, even when it had already expired.
    virtual task::Task<Result<bool>> extend_lease(RunId id, std::string lease, std::chrono::seconds duration) = 0;
    /// Under the lease, ends the advance's turn and clears the lease.
    virtual task::Task<Result<bool>> release(RunId id, std::string lease, Release outcome, Timestamp now) = 0;
    virtual task::Task<Result<std::optional<StoredRun>>> load(RunId id) = 0;
    /// The journal; none (or empty) for a run that doesn't exist.
    virtual task::Task<Result<std::optional<std::vector<run::Entry>>>> entries(RunId id) = 0;
    /// Matching runs, newest first, at most `filter.limit`.
    virtual task::Task<Result<std::vector<StoredRun>>> list(Filter filter) = 0;
    /// Cancels an unfinished run (no lease needed); false when missing or finished.
    virtual task::Task<Result<bool>> cancel(RunId id, std::optional<std::string> reason, Timestamp now) = 0;
    /// Takes a failed, unpurged run back to pending, dropping its failed entries.
    virtual task::Task<Result<bool>> retry(RunId id, Timestamp now) = 0;
    /// Runs due again, oldest first.
    virtual task::Task<Result<std::vector<StoredRun>>> overdue(Timestamp now) = 0;
    /// Deletes finished runs whose `finished_at` is before `cutoff`; answers how many.
    virtual task::Task<Result<std::uint64_t>> prune(Timestamp cutoff) = 0;
};

}  // namespace halvern::workflow::store

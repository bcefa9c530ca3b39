/*
 * Implements the workflow store in process memory: runs, unique keys, token registrations and
 * delivered resume values all live in state_. Each public coroutine takes mutex_ for its whole
 * body and calls a *_locked helper, so those helpers assume the lock is held. A claim hands out a
 * lease string from the run's claim counter, and the lease blocks other claims until leased_until
 * passes. Lease-gated calls compare only the lease string and status through leased(). Ending a
 * run through release or cancel calls finish(), which drops the run's unique key, token
 * registrations and most stored values; prune later removes old finished runs entirely.
 */
#include <halvern/workflow/store/memory.hpp>

#include <algorithm>
#include <iterator>
#include <set>
#include <utility>

namespace halvern::workflow::store::memory {
namespace {

// Purging replaces input with the JSON text null and context with an empty JSON object, and drops
// output and error.
void purge_run_data(StoredRun& run) {
    run.input = "null";
    run.context = "{}";
    run.output.reset();
    run.error.reset();
}

// Unset status and workflow filters match any run; an empty attribute list matches too, since
// all_of over nothing is true.
bool matches(const StoredRun& run, const Filter& filter) {
    if (filter.status && run.status != *filter.status) return false;
    if (filter.workflow && run.workflow != *filter.workflow) return false;
    return std::ranges::all_of(filter.attributes, [&](const auto& wanted) {
        auto found = run.attributes.find(wanted.first);
        return found != run.attributes.end() && found->second == wanted.second;
    });
}

}  // namespace

MemoryStore::MemoryStore(MonotonicNow now) : now_(std::move(now)) {}

// Checks status and lease string only, not expiry: an expired lease keeps working until a new
// claim replaces the string, after which the old holder gets nullptr.
RunRecord* MemoryStore::leased(const RunId& id, const std::string& lease) {
    auto found = state_.runs.find(id);
    if (found == state_.runs.end()) return nullptr;
    RunRecord& record = found->second;
    if (record.run.status != Status::running || record.lease != lease) return nullptr;
    return &record;
}

// A run with no leased_until is never held; the comparison is strict, so a lease ending exactly at
// now is already free.
bool MemoryStore::is_lease_held(const RunRecord& record) const {
    return record.leased_until && *record.leased_until > now_();
}

// The unique key is erased only if it still maps to this run, leaving untouched a key now held by
// another run.
void MemoryStore::finish(RunRecord& record) {
    if (record.unique_key) {
        auto held = state_.unique_keys.find(*record.unique_key);
        if (held != state_.unique_keys.end() && held->second == record.run.id) state_.unique_keys.erase(held);
    }
    if (record.run.purge_data) {
        for (run::Entry& entry : record.entries) {
            entry.output.reset();
            entry.error.reset();
        }
    }
    // Every registration owned by the run goes, waiting or not, freeing its tokens for other runs.
    std::erase_if(state_.registrations, [&](const auto& item) { return item.second.run == record.run.id; });
    // Values survive only for a failed, unpurged run, the one case retry_locked accepts.
    if (record.run.status != Status::failed || record.run.purge_data) state_.values.erase(record.run.id);
}

// Both the unique key and every token are checked before anything is written, so an Existing or
// TakenBy result leaves state unchanged.
Created MemoryStore::create_locked(NewRun run) {
    if (run.unique_key) {
        auto held = state_.unique_keys.find(*run.unique_key);
        if (held != state_.unique_keys.end()) return Existing{held->second};
    }
    // A token already registered to this same id is not a conflict.
    for (const std::string& token : run.tokens) {
        auto registered = state_.registrations.find(token);
        if (registered != state_.registrations.end() && registered->second.run != run.id) {
            return TokenTaken{token, registered->second.run};
        }
    }
    if (run.unique_key) state_.unique_keys.insert_or_assign(*run.unique_key, run.id);
    // Tokens start registered with no count: owned by the run but not waiting, so resume stores
    // values without waking it.
    for (const std::string& token : run.tokens) state_.registrations.insert_or_assign(token, Registration{run.id, {}});
    RunRecord record{
        .run = StoredRun{.id = run.id,
                         .workflow = std::move(run.workflow),
                         .input = std::move(run.input),
                         .context = std::move(run.context),
                         .connection = std::move(run.connection),
                         .queue = std::move(run.queue),
                         .status = Status::pending,
                         .wake_at = run.wake_at,
                         .created_at = run.created_at,
                         .attributes = std::move(run.attributes),
                         .purge_data = run.purge_data},
        .unique_key = std::move(run.unique_key),
    };
    // insert_or_assign replaces any earlier record under the same id.
    state_.runs.insert_or_assign(run.id, std::move(record));
    return New{run.id};
}

Claimed MemoryStore::claim_locked(const RunId& id, std::chrono::seconds lease) {
    auto found = state_.runs.find(id);
    // Finished runs report Missing, the same as absent ones.
    if (found == state_.runs.end() || is_finished(found->second.run.status)) return Missing{};
    RunRecord& record = found->second;
    // An unexpired lease blocks the claim; an expired one may be taken over even while the run is
    // still running.
    if (is_lease_held(record)) return Busy{};
    record.run.status = Status::running;
    record.leased_until = now_() + lease;
    record.claims += 1;
    // The lease is the claim count as text: the first claim gets "1", a takeover after expiry "2",
    // so the first holder's lease then fails leased().
    record.lease = std::to_string(record.claims);
    return Claim{record.run, record.entries, *record.lease};
}

bool MemoryStore::record_locked(const RunId& id, const std::string& lease, run::Entry entry) {
    RunRecord* record = leased(id, lease);
    if (record == nullptr) return false;
    // Entries are keyed by kind and name; a repeat replaces the earlier entry rather than
    // appending.
    auto same = std::ranges::find_if(record->entries, [&](const run::Entry& held) {
        return held.kind == entry.kind && held.name == entry.name;
    });
    if (same == record->entries.end()) {
        record->entries.push_back(std::move(entry));
    } else {
        // The entry keeps its place and the time it was first recorded, so its duration reads true.
        entry.started_at = same->started_at;
        *same = std::move(entry);
    }
    return true;
}

Waited MemoryStore::wait_locked(const RunId& id, const std::string& lease, const std::string& token,
                                std::uint32_t number) {
    if (leased(id, lease) == nullptr) return waited::LeaseLost{};
    auto registered = state_.registrations.find(token);
    // A token registered by another run is refused before anything changes.
    if (registered != state_.registrations.end() && registered->second.run != id) {
        return waited::TokenTaken{registered->second.run};
    }
    std::optional<std::string> value;
    // number is a 1-based index into values already delivered for this run and token; 0 never
    // reads them.
    if (number > 0) {
        auto run_values = state_.values.find(id);
        if (run_values != state_.values.end()) {
            auto delivered = run_values->second.find(token);
            // Example: number 2 with three values delivered returns the second value at index 1;
            // with only one delivered the run keeps waiting.
            if (delivered != run_values->second.end() && delivered->second.size() >= number) {
                value = delivered->second[number - 1];
            }
        }
    }
    // The count is stored only while still waiting; an empty count means the token is owned but
    // not waiting, which waiter and overdue treat as idle.
    Registration registration{id, value ? std::nullopt : std::optional<std::uint32_t>(number)};
    state_.registrations.insert_or_assign(token, registration);
    if (value) return waited::Value{std::move(*value)};
    return waited::Waiting{};
}

Resumed MemoryStore::resume_locked(const std::string& token, std::string value) {
    auto registered = state_.registrations.find(token);
    if (registered == state_.registrations.end()) return resumed::Unknown{};
    const Registration& registration = registered->second;
    // operator[] creates the run and token lists on demand, so values pile up even while the
    // registration isn't waiting.
    std::vector<std::string>& delivered = state_.values[registration.run][token];
    delivered.push_back(std::move(value));
    // Example: with number 2, the first resume returns Stored and the second returns Wake.
    if (registration.number && delivered.size() >= *registration.number) return resumed::Wake{registration.run};
    return resumed::Stored{registration.run};
}

bool MemoryStore::release_locked(const RunId& id, const std::string& lease, Release outcome, Timestamp now) {
    RunRecord* record = leased(id, lease);
    if (record == nullptr) return false;
    StoredRun& run = record->run;
    // The outcome is one of Waiting, Completed or Failed; any alternative other than the first two
    // is read as Failed.
    if (auto* waiting = std::get_if<Waiting>(&outcome)) {
        run.status = Status::waiting;
        run.wake_at = waiting->wake_at;
    } else if (auto* completed = std::get_if<Completed>(&outcome)) {
        run.status = Status::completed;
        run.output = std::move(completed->output);
    } else {
        run.status = Status::failed;
        run.error = std::move(std::get<Failed>(outcome).error);
    }
    if (is_finished(run.status)) {
        run.wake_at.reset();
        run.finished_at = now;
        if (run.purge_data) purge_run_data(run);
    }
    // The lease is cleared for every outcome, so the next claim is never Busy and a waiting run's
    // old lease stops working.
    record->leased_until.reset();
    record->lease.reset();
    if (is_finished(run.status)) finish(*record);
    return true;
}

bool MemoryStore::cancel_locked(const RunId& id, std::optional<std::string> reason, Timestamp now) {
    auto found = state_.runs.find(id);
    // Cancel needs no lease and works from pending, running or waiting; finished runs report
    // false.
    if (found == state_.runs.end() || is_finished(found->second.run.status)) return false;
    RunRecord& record = found->second;
    record.run.status = Status::cancelled;
    record.run.wake_at.reset();
    record.run.finished_at = now;
    if (record.run.purge_data) purge_run_data(record.run);
    // The reason is set after purging, so it survives even when the run's data is purged.
    record.run.error = std::move(reason);
    record.leased_until.reset();
    record.lease.reset();
    finish(record);
    return true;
}

bool MemoryStore::retry_locked(const RunId& id, Timestamp now) {
    auto found = state_.runs.find(id);
    if (found == state_.runs.end()) return false;
    RunRecord& record = found->second;
    // Only failed runs whose data wasn't purged can be retried, since purging would have dropped
    // what a rerun needs.
    if (record.run.status != Status::failed || record.run.purge_data) return false;
    record.run.status = Status::pending;
    record.run.error.reset();
    // wake_at set to now makes the run due at the next overdue scan.
    record.run.wake_at = now;
    record.run.finished_at.reset();
    // Completed entries are kept so a rerun can reuse them; only failed ones are dropped.
    std::erase_if(record.entries, [](const run::Entry& entry) { return entry.status == run::EntryStatus::failed; });
    return true;
}

std::vector<StoredRun> MemoryStore::overdue_locked(Timestamp now) {
    std::set<RunId, RunIdLess> deliverable;
    // A run is deliverable when some waiting registration already has at least its count of values
    // delivered.
    for (const auto& [token, registration] : state_.registrations) {
        if (!registration.number) continue;
        auto run_values = state_.values.find(registration.run);
        if (run_values == state_.values.end()) continue;
        auto delivered = run_values->second.find(token);
        if (delivered != run_values->second.end() && delivered->second.size() >= *registration.number) {
            deliverable.insert(registration.run);
        }
    }
    std::vector<StoredRun> due;
    for (const auto& [id, record] : state_.runs) {
        const StoredRun& run = record.run;
        const bool wake_come = run.wake_at && *run.wake_at <= now;
        // Pending runs are due when their wake time has come, running runs when their lease has
        // lapsed, and waiting runs when woken by time or by delivered values.
        const bool is_due = (run.status == Status::pending && wake_come) ||
                            (run.status == Status::running && !is_lease_held(record)) ||
                            (run.status == Status::waiting && (wake_come || deliverable.contains(id)));
        if (is_due) due.push_back(run);
    }
    return due;
}

std::uint64_t MemoryStore::prune_locked(Timestamp cutoff) {
    // Ids are gathered first because erasing from state_.runs while iterating it would break the
    // loop.
    std::vector<RunId> doomed;
    for (const auto& [id, record] : state_.runs) {
        if (is_finished(record.run.status) && record.run.finished_at && *record.run.finished_at < cutoff) {
            doomed.push_back(id);
        }
    }
    for (const RunId& id : doomed) {
        state_.runs.erase(id);
        state_.values.erase(id);
        // Registrations are swept again here even though finish() already dropped them when the
        // run ended.
        std::erase_if(state_.registrations, [&](const auto& item) { return item.second.run == id; });
    }
    return doomed.size();
}

task::Task<Result<Created>> MemoryStore::create(NewRun run) {
    // The body has no co_await, so the lock is taken and released within one uninterrupted run of
    // it; the other public methods follow the same pattern.
    std::lock_guard lock(mutex_);
    co_return create_locked(std::move(run));
}

task::Task<Result<Claimed>> MemoryStore::claim(RunId id, std::chrono::seconds lease) {
    std::lock_guard lock(mutex_);
    co_return claim_locked(id, lease);
}

task::Task<Result<bool>> MemoryStore::record(RunId id, std::string lease, run::Entry entry) {
    std::lock_guard lock(mutex_);
    co_return record_locked(id, lease, std::move(entry));
}

task::Task<Result<Waited>> MemoryStore::wait(RunId id, std::string lease, std::string token, std::uint32_t number) {
    std::lock_guard lock(mutex_);
    co_return wait_locked(id, lease, token, number);
}

task::Task<Result<bool>> MemoryStore::unwait(RunId id, std::string lease, std::string token) {
    std::lock_guard lock(mutex_);
    // Returns true whenever the lease holds, even if the token isn't registered to this run.
    if (leased(id, lease) == nullptr) co_return false;
    auto registered = state_.registrations.find(token);
    // Clearing the count stops the wait but keeps the registration, so the token stays owned by
    // the run.
    if (registered != state_.registrations.end() && registered->second.run == id) registered->second.number.reset();
    co_return true;
}

task::Task<Result<Resumed>> MemoryStore::resume(std::string token, std::string value) {
    std::lock_guard lock(mutex_);
    co_return resume_locked(token, std::move(value));
}

task::Task<Result<std::optional<RunId>>> MemoryStore::waiter(std::string token) {
    std::lock_guard lock(mutex_);
    auto registered = state_.registrations.find(token);
    // A registration with no count isn't waiting, so it reports no waiter.
    if (registered == state_.registrations.end() || !registered->second.number) co_return std::optional<RunId>{};
    co_return std::optional<RunId>(registered->second.run);
}

task::Task<Result<bool>> MemoryStore::set_attributes(RunId id, std::string lease, Attributes attributes) {
    std::lock_guard lock(mutex_);
    RunRecord* record = leased(id, lease);
    if (record == nullptr) co_return false;
    record->run.attributes = std::move(attributes);
    co_return true;
}

task::Task<Result<bool>> MemoryStore::extend_lease(RunId id, std::string lease, std::chrono::seconds duration) {
    std::lock_guard lock(mutex_);
    RunRecord* record = leased(id, lease);
    if (record == nullptr) co_return false;
    // The new expiry counts from now, not from the old expiry.
    record->leased_until = now_() + duration;
    co_return true;
}

task::Task<Result<bool>> MemoryStore::release(RunId id, std::string lease, Release outcome, Timestamp now) {
    std::lock_guard lock(mutex_);
    co_return release_locked(id, lease, std::move(outcome), now);
}

task::Task<Result<std::optional<StoredRun>>> MemoryStore::load(RunId id) {
    std::lock_guard lock(mutex_);
    auto found = state_.runs.find(id);
    if (found == state_.runs.end()) co_return std::optional<StoredRun>{};
    co_return std::optional<StoredRun>(found->second.run);
}

task::Task<Result<std::optional<std::vector<run::Entry>>>> MemoryStore::entries(RunId id) {
    std::lock_guard lock(mutex_);
    auto found = state_.runs.find(id);
    if (found == state_.runs.end()) co_return std::optional<std::vector<run::Entry>>{};
    co_return std::optional<std::vector<run::Entry>>(found->second.entries);
}

task::Task<Result<std::vector<StoredRun>>> MemoryStore::list(Filter filter) {
    std::lock_guard lock(mutex_);
    std::vector<StoredRun> kept;
    // Walks runs in reverse key order and stops at limit matches; a limit of 0 returns nothing.
    for (auto item = state_.runs.rbegin(); item != state_.runs.rend() && kept.size() < filter.limit; ++item) {
        if (matches(item->second.run, filter)) kept.push_back(item->second.run);
    }
    co_return kept;
}

task::Task<Result<bool>> MemoryStore::cancel(RunId id, std::optional<std::string> reason, Timestamp now) {
    std::lock_guard lock(mutex_);
    co_return cancel_locked(id, std::move(reason), now);
}

task::Task<Result<bool>> MemoryStore::retry(RunId id, Timestamp now) {
    std::lock_guard lock(mutex_);
    co_return retry_locked(id, now);
}

task::Task<Result<std::vector<StoredRun>>> MemoryStore::overdue(Timestamp now) {
    std::lock_guard lock(mutex_);
    co_return overdue_locked(now);
}

task::Task<Result<std::uint64_t>> MemoryStore::prune(Timestamp cutoff) {
    std::lock_guard lock(mutex_);
    co_return prune_locked(cutoff);
}

}  // namespace halvern::workflow::store::memory

#pragma once

#include <halvern/workflow/store/store.hpp>

#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace halvern::workflow::store::memory {

/// The monotonic clock the store's leases run on; tests pass one they can step.
using MonotonicNow = std::function<std::chrono::steady_clock::time_point()>;

/// A resume token's owner; `number` is the value the run waits for, none when it doesn't wait now.
struct Registration {
    RunId run{};
    std::optional<std::uint32_t> number{};
};

struct RunRecord {
    StoredRun run{};
    std::vector<run::Entry> entries{};
    std::optional<std::string> unique_key{};
    std::optional<std::string> lease{};
    std::optional<std::chrono::steady_clock::time_point> leased_until{};
    std::uint64_t claims = 0;  ///< the lease token is this count's decimal text
};

struct State {
    std::map<std::string, Registration> registrations;
    /// Values delivered, by run and then by token, in delivery order (the n-th is numbered n).
    std::map<RunId, std::map<std::string, std::vector<std::string>>, RunIdLess> values;
    std::map<std::string, RunId> unique_keys;
    std::map<RunId, RunRecord, RunIdLess> runs;
};

/// Every run of the process, in memory behind one lock; the reference behaviour of `Store`. Each
/// operation holds the lock for its whole body, never awaits while holding it, and never fails.
/// Nothing survives the process.
class MemoryStore final : public Store {
public:
    explicit MemoryStore(MonotonicNow now = &std::chrono::steady_clock::now);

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

private:
    // The synchronous bodies, each called with the lock held.
    Created create_locked(NewRun run);
    Claimed claim_locked(const RunId& id, std::chrono::seconds lease);
    bool record_locked(const RunId& id, const std::string& lease, run::Entry entry);
    Waited wait_locked(const RunId& id, const std::string& lease, const std::string& token, std::uint32_t number);
    Resumed resume_locked(const std::string& token, std::string value);
    bool release_locked(const RunId& id, const std::string& lease, Release outcome, Timestamp now);
    bool cancel_locked(const RunId& id, std::optional<std::string> reason, Timestamp now);
    bool retry_locked(const RunId& id, Timestamp now);
    std::vector<StoredRun> overdue_locked(Timestamp now);
    std::uint64_t prune_locked(Timestamp cutoff);

    RunRecord* leased(const RunId& id, const std::string& lease);
    bool is_lease_held(const RunRecord& record) const;
    void finish(RunRecord& record);

    std::mutex mutex_;
    State state_;
    MonotonicNow now_;
};

}  // namespace halvern::workflow::store::memory

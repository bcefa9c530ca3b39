#pragma once

#include <halvern/cache/store.hpp>

#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>

// The cache store of the `memory` driver: entries and locks in this process's memory.
namespace halvern::cache::memory {

/// An entry or a lock (whose value is its owner); no expiry: never expires.
struct Entry {
    std::string value;
    std::optional<std::chrono::system_clock::time_point> expires_at;
};

/// What one memory store holds. Expired items leave on lookup, at `prune` and at a sweep, which
/// runs once the writes since the last sweep reach the larger of 64 and the number of items that
/// sweep left.
struct State {
    std::unordered_map<std::string, Entry> entries;
    std::unordered_map<std::string, Entry> locks;
    std::uint64_t writes = 0;
    std::uint64_t left_by_sweep = 0;

    /// The live entry (or lock) under `key`; an expired one is removed first.
    Entry* live_entry(const std::string& key, std::chrono::system_clock::time_point now);
    Entry* live_lock(const std::string& key, std::chrono::system_clock::time_point now);
    /// The one write path of entries, with the sweep.
    void insert(const std::string& key, std::string value, store::Ttl ttl, std::chrono::system_clock::time_point now);
    /// Removes every expired entry and lock.
    void remove_expired(std::chrono::system_clock::time_point now);
};

/// Every operation holds one mutex for its synchronous body and completes without suspending;
/// only the increments can fail (`UnusableValue`). Thread-safe.
class MemoryStore final : public store::CacheStore {
public:
    task::Task<Result<std::optional<std::string>>> get(std::string key) override;
    task::Task<Result<>> put(std::string key, std::string value, store::Ttl ttl) override;
    task::Task<Result<bool>> add(std::string key, std::string value, store::Ttl ttl) override;
    task::Task<Result<std::optional<std::int64_t>>> increment(std::string key, std::int64_t amount) override;
    task::Task<Result<bool>> forget(std::string key) override;
    task::Task<Result<>> flush() override;
    task::Task<Result<std::int64_t>> increment_or_put(std::string key, std::int64_t amount, store::Ttl ttl) override;
    task::Task<Result<bool>> put_if_current(std::string key, std::optional<std::string> expected, std::string value,
                                            store::Ttl ttl) override;
    task::Task<Result<bool>> touch(std::string key, store::Ttl ttl) override;
    task::Task<Result<std::vector<std::optional<std::string>>>> many(std::vector<std::string> keys) override;
    task::Task<Result<>> put_many(std::vector<store::Pair> pairs, store::Ttl ttl) override;
    /// Always true.
    task::Task<Result<bool>> prune() override;
    task::Task<Result<bool>> acquire_lock(std::string key, std::string owner, store::Ttl ttl) override;
    task::Task<Result<bool>> release_lock(std::string key, std::string owner) override;
    task::Task<Result<>> force_release_lock(std::string key) override;
    task::Task<Result<bool>> refresh_lock(std::string key, std::string owner, store::Ttl ttl) override;
    task::Task<Result<std::optional<std::string>>> lock_owner(std::string key) override;

    /// How many entries and locks are held, expired ones included (for tests of the sweep).
    [[nodiscard]] std::size_t held() const;

private:
    Result<std::int64_t> add_to(Entry& entry, const std::string& key, std::int64_t amount);

    mutable std::mutex mutex_;
    State state_;
};

}  // namespace halvern::cache::memory

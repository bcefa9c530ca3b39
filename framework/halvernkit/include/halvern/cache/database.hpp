#pragma once

#include <halvern/cache/store.hpp>
#include <halvern/config/cache.hpp>
#include <halvern/container/services/builder.hpp>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace halvern::db {
class DatabaseManager;
class AnyConnection;
}  // namespace halvern::db
namespace halvern::db::neutral {
struct Timestamp;
}

// The cache store of the `database` driver: entries and locks in two tables that every process
// using the database shares.
namespace halvern::cache::database {

/// The instant `ttl` after the application clock's now, raised to a whole unit of `precision`
/// fractional digits; beyond the timestamp range, 9999-12-30T22:00:00.999999999Z.
[[nodiscard]] db::neutral::Timestamp expiration_after(store::Ttl ttl, std::uint8_t precision);

/// Entries in the cache table and locks in the lock table, through the query builder. No state
/// in memory but the second the next background prune is due; every coordination lies in the
/// tables' keys and conditional statements. `many` and `put_many` run in statements of at most
/// 1,000 keys. Thread-safe; shared.
class DatabaseStore final : public store::CacheStore {
public:
    /// The store of `settings` over the application's database manager: "the database cache store
    /// needs the database manager" (500) without one; "the cache table `{}` must be letters, digits
    /// and underscores, optionally schema-qualified" (500) for a table name that isn't one.
    [[nodiscard]] static Result<std::shared_ptr<store::CacheStore>> create(container::services::Builder services,
                                                                          const config::cache::DatabaseCache& settings);
    [[nodiscard]] static Result<std::shared_ptr<DatabaseStore>> make(std::shared_ptr<db::DatabaseManager> databases,
                                                                     const config::cache::DatabaseCache& settings);

    task::Task<Result<std::optional<std::string>>> get(std::string key) override;
    task::Task<Result<>> put(std::string key, std::string value, store::Ttl ttl) override;
    task::Task<Result<bool>> add(std::string key, std::string value, store::Ttl ttl) override;
    task::Task<Result<std::optional<std::int64_t>>> increment(std::string key, std::int64_t amount) override;
    task::Task<Result<bool>> forget(std::string key) override;
    task::Task<Result<>> flush() override;
    task::Task<Result<bool>> put_if_current(std::string key, std::optional<std::string> expected, std::string value,
                                            store::Ttl ttl) override;
    task::Task<Result<bool>> touch(std::string key, store::Ttl ttl) override;
    task::Task<Result<std::vector<std::optional<std::string>>>> many(std::vector<std::string> keys) override;
    task::Task<Result<>> put_many(std::vector<store::Pair> pairs, store::Ttl ttl) override;
    /// Deletes the expired rows of both tables, 1,000 keys a statement; true.
    task::Task<Result<bool>> prune() override;
    task::Task<Result<bool>> acquire_lock(std::string key, std::string owner, store::Ttl ttl) override;
    task::Task<Result<bool>> release_lock(std::string key, std::string owner) override;
    task::Task<Result<>> force_release_lock(std::string key) override;
    task::Task<Result<bool>> refresh_lock(std::string key, std::string owner, store::Ttl ttl) override;
    task::Task<Result<std::optional<std::string>>> lock_owner(std::string key) override;

    /// Starts a prune in the background when one is due (at most once per interval in this
    /// process, and once per interval among processes through a lock).
    void prune_in_background();
    /// How many automatic prunes this store started (for tests).
    [[nodiscard]] std::uint64_t prunes_started() const noexcept { return prunes_started_.load(); }

    struct Private;
    DatabaseStore(Private, std::shared_ptr<db::DatabaseManager> databases, const config::cache::DatabaseCache& settings);

private:
    Result<db::AnyConnection> cache_connection() const;
    Result<db::AnyConnection> lock_connection() const;
    task::Task<Result<>> delete_expired() const;
    static task::Task<Result<>> prune_with_lock(std::shared_ptr<DatabaseStore> store);

    std::optional<std::string> connection_;
    std::string table_;
    std::optional<std::string> lock_connection_;
    std::string lock_table_;
    std::optional<std::chrono::seconds> prune_interval_;
    std::shared_ptr<db::DatabaseManager> databases_;
    std::weak_ptr<DatabaseStore> self_;
    std::atomic<std::int64_t> next_prune_at_{0};
    std::atomic<std::uint64_t> prunes_started_{0};
};

}  // namespace halvern::cache::database

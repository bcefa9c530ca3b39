#pragma once

#include <halvern/error/error.hpp>
#include <halvern/task/task.hpp>

#include <fmt/format.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// The contract every cache store keeps, and the store that keeps nothing.
namespace halvern::cache::store {

/// A time to live. Its largest value, `Ttl::max()`, is the "never expires" duration: a write
/// whose expiry lies beyond the clock's range keeps the item without expiry.
using Ttl = std::chrono::nanoseconds;

/// A (key, value) pair of `put_many`.
using Pair = std::pair<std::string, std::string>;

/// A stored value that exists but can't serve the operation (not an integer, an increment that
/// overflows): the data's fault, not the store's, so the failover store never fails over on it.
/// Status 500.
struct UnusableValue {
    std::string text;
};

/// The framework error of an `UnusableValue` with `text`.
[[nodiscard]] error::Error unusable(std::string text, std::source_location location = std::source_location::current());
/// Whether the error's cause is an `UnusableValue`, held directly or boxed.
[[nodiscard]] bool is_unusable(const error::Error& error) noexcept;

/// The new integer of `key` after adding `amount` to its stored `value`: the value must be a
/// signed 64-bit decimal ("+" or "-", then digits, nothing else). Fails with the `UnusableValue`s
/// "the cached value of `{key}` isn't an integer" and "incrementing the cached value of `{key}`
/// overflows".
[[nodiscard]] Result<std::int64_t> incremented(std::string_view key, std::string_view value, std::int64_t amount);

/// The items of a cache store: text keys and text values with times to live. An item whose expiry
/// is at or before now is treated as absent. Shared between tasks and threads through
/// `std::shared_ptr`; every implementation guards its own state. Every operation suspends and
/// answers a framework error when the store fails. The stores take their arguments by value, so a
/// call may outlive the caller's variables.
class ItemStore {
public:
    virtual ~ItemStore() = default;

    /// The live entry's value.
    virtual task::Task<Result<std::optional<std::string>>> get(std::string key) = 0;
    /// Stores the value, replacing any entry.
    virtual task::Task<Result<>> put(std::string key, std::string value, Ttl ttl) = 0;
    /// Writes only when there is no live entry; whether it wrote.
    virtual task::Task<Result<bool>> add(std::string key, std::string value, Ttl ttl) = 0;
    /// Adds to a live entry's integer, keeping its expiry; none without a live entry.
    virtual task::Task<Result<std::optional<std::int64_t>>> increment(std::string key, std::int64_t amount) = 0;
    /// Removes the entry; true when it was live.
    virtual task::Task<Result<bool>> forget(std::string key) = 0;
    /// Removes every entry; locks stay.
    virtual task::Task<Result<>> flush() = 0;
    /// `increment`, or creates the entry with the amount. Default: three rounds of `increment`
    /// then `add`, then "the cached value of `{}` kept changing while it was incremented".
    virtual task::Task<Result<std::int64_t>> increment_or_put(std::string key, std::int64_t amount, Ttl ttl);
    /// Compare-and-put: writes when the live value equals `expected` (none: no live entry).
    virtual task::Task<Result<bool>> put_if_current(std::string key, std::optional<std::string> expected,
                                                    std::string value, Ttl ttl) = 0;
    /// A new expiry for a live entry. Default: `get`, then `put` of the value.
    virtual task::Task<Result<bool>> touch(std::string key, Ttl ttl);
    /// One answer per key, in order. Default: `get` of each key in turn.
    virtual task::Task<Result<std::vector<std::optional<std::string>>>> many(std::vector<std::string> keys);
    /// `put` of every pair with one time to live. Default: `put` of each pair in turn.
    virtual task::Task<Result<>> put_many(std::vector<Pair> pairs, Ttl ttl);
    /// Deletes expired entries and locks; false (the default) for a store that expires them itself.
    virtual task::Task<Result<bool>> prune();
};

/// The locks of a cache store, in a key space of their own, under the same rules as its items.
class LockStore {
public:
    virtual ~LockStore() = default;

    /// Takes the lock when no live lock holds the key, even for the same owner.
    virtual task::Task<Result<bool>> acquire_lock(std::string key, std::string owner, Ttl ttl) = 0;
    /// Removes the lock only when it is live and held by `owner`.
    virtual task::Task<Result<bool>> release_lock(std::string key, std::string owner) = 0;
    /// Removes the lock whoever holds it, live or expired.
    virtual task::Task<Result<>> force_release_lock(std::string key) = 0;
    /// A new expiry for a live lock held by `owner`.
    virtual task::Task<Result<bool>> refresh_lock(std::string key, std::string owner, Ttl ttl) = 0;
    /// The owner of the live lock.
    virtual task::Task<Result<std::optional<std::string>>> lock_owner(std::string key) = 0;
};

/// A cache store: its items and its locks.
class CacheStore : public ItemStore, public LockStore {};

/// Keeps nothing: reads miss, `add` is refused, every lock is granted and no owner is ever seen.
/// Never fails, never waits.
class DiscardStore final : public CacheStore {
public:
    task::Task<Result<std::optional<std::string>>> get(std::string key) override;
    task::Task<Result<>> put(std::string key, std::string value, Ttl ttl) override;
    task::Task<Result<bool>> add(std::string key, std::string value, Ttl ttl) override;
    task::Task<Result<std::optional<std::int64_t>>> increment(std::string key, std::int64_t amount) override;
    task::Task<Result<bool>> forget(std::string key) override;
    task::Task<Result<>> flush() override;
    /// The amount, as if the entry had just been made.
    task::Task<Result<std::int64_t>> increment_or_put(std::string key, std::int64_t amount, Ttl ttl) override;
    /// True only when `expected` is none.
    task::Task<Result<bool>> put_if_current(std::string key, std::optional<std::string> expected, std::string value,
                                            Ttl ttl) override;
    task::Task<Result<bool>> acquire_lock(std::string key, std::string owner, Ttl ttl) override;
    task::Task<Result<bool>> release_lock(std::string key, std::string owner) override;
    task::Task<Result<>> force_release_lock(std::string key) override;
    task::Task<Result<bool>> refresh_lock(std::string key, std::string owner, Ttl ttl) override;
    task::Task<Result<std::optional<std::string>>> lock_owner(std::string key) override;
};

/// The instant `ttl` after `now`, or none when that lies beyond the clock's range.
[[nodiscard]] std::optional<std::chrono::system_clock::time_point> expiry_after(
    std::chrono::system_clock::time_point now, Ttl ttl) noexcept;

}  // namespace halvern::cache::store

template <>
struct fmt::formatter<halvern::cache::store::UnusableValue> : fmt::formatter<std::string_view> {
    auto format(const halvern::cache::store::UnusableValue& value, fmt::format_context& ctx) const {
        return fmt::formatter<std::string_view>::format(value.text, ctx);
    }
};

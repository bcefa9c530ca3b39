#pragma once

#include <halvern/cache/store.hpp>

#include <memory>
#include <optional>
#include <string>

// Atomic locks kept in a cache store.
namespace halvern::cache::lock {

/// A new owner text: 32 random characters.
[[nodiscard]] std::string random_owner();

/// A lock on `key` in `store`, held by `owner` for `duration` once acquired. Holds no state of
/// its own: two values with the same key and owner are the same lock. Immutable; dropping it
/// releases nothing. Each operation is one store call, inside the application ("halvern::cache").
class CacheLock {
public:
    /// Without an owner, `random_owner` gives one.
    CacheLock(std::shared_ptr<store::LockStore> store, std::string name, std::string key, store::Ttl duration,
              std::optional<std::string> owner = std::nullopt);

    [[nodiscard]] const std::string& name() const noexcept { return name_; }
    [[nodiscard]] const std::string& key() const noexcept { return key_; }
    [[nodiscard]] const std::string& owner() const noexcept { return owner_; }
    [[nodiscard]] store::Ttl duration() const noexcept { return duration_; }

    /// True when this owner now holds the lock; "the cache lock `{}` needs a duration longer than
    /// zero" (status 500) for a zero duration, without calling the store.
    [[nodiscard]] task::Task<Result<bool>> acquire() const;
    /// True when this owner's live lock was removed; another owner's lock stays.
    [[nodiscard]] task::Task<Result<bool>> release() const;
    /// Removes the lock whoever holds it.
    [[nodiscard]] task::Task<Result<>> force_release() const;
    /// Whether anyone holds the lock now.
    [[nodiscard]] task::Task<Result<bool>> is_held() const;

private:
    std::string name_;
    std::string key_;
    std::string owner_;
    store::Ttl duration_;
    std::shared_ptr<store::LockStore> store_;
};

}  // namespace halvern::cache::lock

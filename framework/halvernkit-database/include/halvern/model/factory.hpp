#pragma once

#include <halvern/error/error.hpp>
#include <halvern/task/async_mutex.hpp>
#include <halvern/task/locals.hpp>
#include <halvern/task/spawn.hpp>
#include <halvern/task/task.hpp>

#include <atomic>
#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

// Model factories make many rows in tests and seeders. Hashing a password is the slow part of a
// factory-made user, so while a factory scope is open the application hashes each password once
// and hands every later caller the same hash.
namespace halvern::model::factory {

/// The one hash of a password, computed by the first caller; concurrent callers wait for it. A
/// failed computation leaves the cell empty, so the next caller tries again.
class PasswordCell {
public:
    /// The stored hash, or the hash of `plain` made and stored now.
    task::Task<Result<std::string>> get_or_hash(std::string plain);

private:
    task::AsyncMutex mutex_;
    std::optional<std::string> hash_;  // guarded by mutex_
};

/// The application's password cache, one of its built-in services. Keys are HMACs of the
/// passwords under a random key of this registry, so no plain password stays in memory; the
/// cache empties when the last factory scope on it closes.
class Factories {
public:
    Factories();
    Factories(const Factories&) = delete;
    Factories& operator=(const Factories&) = delete;

    /// The cell for `plain`, created empty when absent; none when the system had no random bytes
    /// for the key (hashing then goes uncached).
    std::shared_ptr<PasswordCell> password_cell(std::string_view plain);
    /// How many passwords the cache holds.
    std::size_t cached() const;

private:
    friend class ScopeEntry;
    void scope_opened();
    void scope_closed();

    std::optional<std::string> key_;
    mutable std::mutex mutex_;
    std::unordered_map<std::string, std::shared_ptr<PasswordCell>> cells_;  // guarded by mutex_
    std::size_t open_scopes_ = 0;                                           // guarded by mutex_
};

/// One factory scope: it holds the current application's `Factories`, if any, from its opening
/// until `close` (or its end, whichever comes first).
class ScopeEntry {
public:
    ScopeEntry();
    ~ScopeEntry() { close(); }
    ScopeEntry(const ScopeEntry&) = delete;
    ScopeEntry& operator=(const ScopeEntry&) = delete;

    [[nodiscard]] bool is_open() const noexcept { return open_.load(std::memory_order_acquire); }
    /// Ends the scope; the first call only.
    void close() noexcept;

private:
    std::shared_ptr<Factories> factories_;
    std::atomic<bool> open_{true};
};

namespace detail {
/// A new scope entry and the current locals with it in the factory scope's slot.
struct OpenScope {
    std::shared_ptr<ScopeEntry> entry;
    task::LocalsPtr locals;
};
OpenScope open_scope();

struct CloseScope {
    ScopeEntry& entry;
    ~CloseScope() { entry.close(); }
};
}  // namespace detail

/// Runs `operation` inside a factory scope: the `hash_password` calls it makes, and those of the
/// tasks it spawns while it runs, share one hash per password. Scopes nest. The scope follows the
/// task rather than a thread, as a task resumes on whichever worker is free; it closes when
/// `operation` ends, even if a spawned task still carries it.
template <class T>
task::Task<T> scoped(task::Task<T> operation) {
    auto open = detail::open_scope();
    detail::CloseScope close{*open.entry};
    co_return co_await task::scope(std::move(open.locals), std::move(operation));
}

/// Whether the current task runs inside a factory scope.
[[nodiscard]] bool in_scope() noexcept;

/// The hash of a plain password for a model attribute: `halvern::hash::make`'s, or, while a factory
/// scope is open on the calling thread inside an application, the application's cached hash of
/// the same text. The cache is looked up when called, not when awaited.
[[nodiscard]] task::Task<Result<std::string>> hash_password(std::string plain);

}  // namespace halvern::model::factory

/*
 * Wraps a `MemoryStore` behind the `CacheStore` interface for tests. Every override first calls
 * `failure`, which adds one to the call count and copies out the configured error under the mutex.
 * With an error set, the call returns it without touching the inner store; otherwise it forwards
 * its arguments to the inner store and passes its answer back. `add` and `put_if_current` also
 * answer false without forwarding once their lose switch is on. The switches take effect from the
 * next call.
 */
#pragma once

// A store over a memory store that counts its calls and can be made to fail every call, or to
// lose every compare-and-put, for the tests of what stands in front of a store.

#include <halvern/cache/memory.hpp>

#include <atomic>
#include <mutex>
#include <optional>

namespace halvern::cache::fakes {

class FlakyStore final : public store::CacheStore {
public:
    /// From now on every call fails with `error` (none: calls go through again).
    void fail_with(std::optional<error::Error> error) {
        // `failure` reads the error under the same mutex, so a call sees either the old error or
        // the new one whole.
        std::lock_guard lock(mutex_);
        error_ = std::move(error);
    }
    /// Every `put_if_current` answers false, as if another writer always came first.
    void lose_every_compare() { lose_ = true; }
    /// Every `add` answers false, as if another writer always made the entry first.
    void lose_every_add() { lose_adds_ = true; }
    // Counts every operation called, including those that failed or were lost, since counting
    // happens before either check.
    [[nodiscard]] int calls() const { return calls_.load(); }


    task::Task<Result<std::optional<std::string>>> get(std::string key) override {
        if (auto error = failure()) co_return std::unexpected(std::move(*error));
        auto operation = inner_.get(std::move(key));
        co_return co_await std::move(operation);
    }

    task::Task<Result<>> put(std::string key, std::string value, store::Ttl ttl) override {
        if (auto error = failure()) co_return std::unexpected(std::move(*error));
        auto operation = inner_.put(std::move(key), std::move(value), ttl);
        co_return co_await std::move(operation);
    }

    task::Task<Result<bool>> add(std::string key, std::string value, store::Ttl ttl) override {
        if (auto error = failure()) co_return std::unexpected(std::move(*error));
        // A lost add writes nothing, so the key stays empty and a retry, such as
        // increment_or_put's, finds it still missing.
        if (lose_adds_) co_return false;
        auto operation = inner_.add(std::move(key), std::move(value), ttl);
        co_return co_await std::move(operation);
    }

    task::Task<Result<std::optional<std::int64_t>>> increment(std::string key, std::int64_t amount) override {
        if (auto error = failure()) co_return std::unexpected(std::move(*error));
        auto operation = inner_.increment(std::move(key), amount);
        co_return co_await std::move(operation);
    }

    task::Task<Result<bool>> forget(std::string key) override {
        if (auto error = failure()) co_return std::unexpected(std::move(*error));
        auto operation = inner_.forget(std::move(key));
        co_return co_await std::move(operation);
    }

    task::Task<Result<>> flush() override {
        if (auto error = failure()) co_return std::unexpected(std::move(*error));
        auto operation = inner_.flush();
        co_return co_await std::move(operation);
    }

    task::Task<Result<bool>> put_if_current(std::string key, std::optional<std::string> expected, std::string value, store::Ttl ttl) override {
        if (auto error = failure()) co_return std::unexpected(std::move(*error));
        // Answers false even when `expected` matches the inner value, and nothing is written.
        if (lose_) co_return false;
        auto operation = inner_.put_if_current(std::move(key), std::move(expected), std::move(value), ttl);
        co_return co_await std::move(operation);
    }

    task::Task<Result<bool>> acquire_lock(std::string key, std::string owner, store::Ttl ttl) override {
        if (auto error = failure()) co_return std::unexpected(std::move(*error));
        auto operation = inner_.acquire_lock(std::move(key), std::move(owner), ttl);
        co_return co_await std::move(operation);
    }

    task::Task<Result<bool>> release_lock(std::string key, std::string owner) override {
        if (auto error = failure()) co_return std::unexpected(std::move(*error));
        auto operation = inner_.release_lock(std::move(key), std::move(owner));
        co_return co_await std::move(operation);
    }

    task::Task<Result<>> force_release_lock(std::string key) override {
        if (auto error = failure()) co_return std::unexpected(std::move(*error));
        auto operation = inner_.force_release_lock(std::move(key));
        co_return co_await std::move(operation);
    }

    task::Task<Result<bool>> refresh_lock(std::string key, std::string owner, store::Ttl ttl) override {
        if (auto error = failure()) co_return std::unexpected(std::move(*error));
        auto operation = inner_.refresh_lock(std::move(key), std::move(owner), ttl);
        co_return co_await std::move(operation);
    }

    task::Task<Result<std::optional<std::string>>> lock_owner(std::string key) override {
        if (auto error = failure()) co_return std::unexpected(std::move(*error));
        auto operation = inner_.lock_owner(std::move(key));
        co_return co_await std::move(operation);
    }

private:
    std::optional<error::Error> failure() {
        ++calls_;
        std::lock_guard lock(mutex_);
        // Returns a copy of the error, leaving it set for later calls until `fail_with` clears it.
        return error_;
    }

    // Holds all real data; the switches change only whether calls reach it, never what it stores.
    memory::MemoryStore inner_;
    std::atomic<int> calls_{0};
    std::atomic<bool> lose_{false};
    std::atomic<bool> lose_adds_{false};
    // Guards only `error_`; the counter and lose switches are atomics.
    std::mutex mutex_;
    std::optional<error::Error> error_;
};

}  // namespace halvern::cache::fakes

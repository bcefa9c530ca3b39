#pragma once

#include <halvern/cache/drivers.hpp>
#include <halvern/cache/store.hpp>
#include <halvern/container/lazy.hpp>

#include <memory>
#include <string>

// A store built on its first use.
namespace halvern::cache::lazy {

/// Stands for the store its factory builds on the first operation, in the application's services;
/// concurrent first operations share one build, and a failed or panicked build ("failed to create
/// cache store `{}`: …") is tried again by the next operation. Every operation forwards unchanged.
class LazyStore final : public store::CacheStore {
public:
    /// `label` is "cache store `{name}`".
    LazyStore(drivers::StoreRequest request, std::shared_ptr<const drivers::DriverFactory> factory,
              container::services::Builder services);

    [[nodiscard]] const std::string& label() const noexcept { return slot_.name(); }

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
    task::Task<Result<bool>> prune() override;
    task::Task<Result<bool>> acquire_lock(std::string key, std::string owner, store::Ttl ttl) override;
    task::Task<Result<bool>> release_lock(std::string key, std::string owner) override;
    task::Task<Result<>> force_release_lock(std::string key) override;
    task::Task<Result<bool>> refresh_lock(std::string key, std::string owner, store::Ttl ttl) override;
    task::Task<Result<std::optional<std::string>>> lock_owner(std::string key) override;

private:
    container::lazy::Lazy<store::CacheStore> slot_;
};

/// A factory that always fails with `message` (a driver this build lacks).
[[nodiscard]] std::shared_ptr<const drivers::DriverFactory> failing_factory(std::string message);

}  // namespace halvern::cache::lazy

#pragma once

#include <halvern/cache/drivers.hpp>
#include <halvern/cache/forwarding.hpp>
#include <halvern/cache/store.hpp>
#include <halvern/container/lazy.hpp>

#include <memory>
#include <string>

// A store built on its first use.
namespace halvern::cache::lazy {

/// Stands for the store its factory builds on the first operation, in the application's services;
/// concurrent first operations share one build, and a failed or panicked build ("failed to create
/// cache store `{}`: …") is tried again by the next operation. Every operation forwards unchanged.
class LazyStore final : public forwarding::ForwardingStore {
public:
    /// `label` is "cache store `{name}`".
    LazyStore(drivers::StoreRequest request, std::shared_ptr<const drivers::DriverFactory> factory,
              container::services::Builder services);

    [[nodiscard]] const std::string& label() const noexcept { return slot_.name(); }

protected:
    /// Builds the store, or joins its build.
    task::Task<Result<std::shared_ptr<store::CacheStore>>> target() override;

private:
    container::lazy::Lazy<store::CacheStore> slot_;
};

/// A factory that always fails with `message` (a driver this build lacks).
[[nodiscard]] std::shared_ptr<const drivers::DriverFactory> failing_factory(std::string message);

}  // namespace halvern::cache::lazy

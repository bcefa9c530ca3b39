#pragma once

// The application the cache tests run in: a configuration the test may change, a clock frozen at
// a whole second that the test moves, and the cache manager the framework would register.

#include <halvern/cache/cache_manager.hpp>
#include <halvern/clock/clock.hpp>
#include <halvern/config/config.hpp>
#include <halvern/container/services.hpp>
#include <halvern/context/app_state.hpp>
#include <halvern/context/context.hpp>
#include <halvern/testkit/run.hpp>

#include <chrono>
#include <memory>

namespace halvern::cache::fakes {

class CacheApp {
public:
    explicit CacheApp(config::Config config = {}, drivers::CacheDrivers drivers = {}) {
        auto shared = std::make_shared<const config::Config>(std::move(config));
        auto services = std::make_shared<container::services::Services>(container::services::Services::make({}, shared, {}));
        manager_ = std::make_shared<CacheManager>(shared->cache, std::move(drivers), services->handle());
        services->insert(manager_);
        state_ = std::make_shared<context::AppState>(
            context::AppState::Parts{.config = shared, .services = services, .clock = clock_});
        services->attach(state_);
        move_by(std::chrono::seconds(0));
    }

    /// Moves the frozen clock forward.
    void move_by(std::chrono::nanoseconds step) {
        at_ += step;
        clock_->freeze(clock::Instant(at_));
    }

    /// Runs `work` inside the application.
    template <class T>
    T run(task::Task<T> work) const {
        return testkit::run(context::Context::make(state_).scope(std::move(work)));
    }

    [[nodiscard]] CacheManager& manager() const { return *manager_; }
    [[nodiscard]] repository::Repository store(std::string_view name) const { return *manager_->store(name); }

private:
    std::chrono::nanoseconds at_ = std::chrono::seconds(1'800'000'000);
    std::shared_ptr<clock::Clock> clock_ = std::make_shared<clock::Clock>();
    std::shared_ptr<CacheManager> manager_;
    std::shared_ptr<context::AppState> state_;
};

}  // namespace halvern::cache::fakes

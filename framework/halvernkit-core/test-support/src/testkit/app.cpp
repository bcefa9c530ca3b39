/*
 * Builds a test application from its parts. The configuration is shared as const. The container is
 * made from the bindings' slots. A clock frozen at kFrozenAt is shared by the state and the manual
 * time source. Passed-in error handler and tracker are moved into the state, and missing ones get
 * defaults.
 */
#include <halvern/testkit/app.hpp>

#include <halvern/crypt/encrypter.hpp>
#include <halvern/errors/error_handler.hpp>
#include <halvern/lottery/lottery.hpp>

namespace halvern::testkit {

App::App(AppParts parts) {
    auto config = std::make_shared<const config::Config>(std::move(parts.config));
    auto services = std::make_shared<container::services::Services>(
        container::services::Services::make({}, config, std::move(parts.bindings).take_slots()));
    auto clock = std::make_shared<clock::Clock>();
    clock->freeze(kFrozenAt);
    // The time source holds the same clock as the state, so sleeps on it move the instant that
    // now() reads.
    time_ = std::make_shared<task::ManualTimeSource>(clock);
    state_ = std::make_shared<context::AppState>(context::AppState::Parts{
        .encrypter = crypt::Encrypter::from_config(config->app),
        .config = config,
        .services = services,
        .error_handler = parts.error_handler ? std::move(parts.error_handler) : std::make_shared<errors::ErrorHandler>(),
        .tracker = std::move(parts.tracker),
        .builtins = std::move(parts.builtins),
        .clock = std::move(clock),
        .lottery_override = std::make_shared<lottery::LotteryOverride>(),
        .time_source = time_,
    });
    // The container is built before the state, so the finished state is attached to it afterwards.
    services->attach(state_);
}

App::App(config::Config config) : App(AppParts{.config = std::move(config)}) {}

// Refreezes at now() plus step; a negative step moves the clock back.
void App::move_by(std::chrono::nanoseconds step) { freeze_at(now() + step); }

void App::freeze_at(clock::Instant at) { state_->clock().freeze(at); }

clock::Instant App::now() const noexcept {
    // The clock's time point is cast to nanoseconds to give an Instant.
    return std::chrono::time_point_cast<std::chrono::nanoseconds>(state_->clock().now());
}

context::Context App::context() const { return context::Context::make(state_); }

context::Context App::context(context::RequestScope::Fields fields) const {
    return context::Context::make(state_, std::make_shared<const context::RequestScope>(std::move(fields)));
}

}  // namespace halvern::testkit

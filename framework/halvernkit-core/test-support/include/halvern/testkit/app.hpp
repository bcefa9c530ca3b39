#pragma once

#include <halvern/clock/clock.hpp>
#include <halvern/config/config.hpp>
#include <halvern/container/bindings.hpp>
#include <halvern/container/services.hpp>
#include <halvern/context/app_state.hpp>
#include <halvern/context/context.hpp>
#include <halvern/context/request_scope.hpp>
#include <halvern/task/manual_time.hpp>
#include <halvern/task/task.hpp>
#include <halvern/testkit/run.hpp>

#include <chrono>
#include <memory>
#include <utility>

namespace halvern::errors {
class ErrorHandler;
}

namespace halvern::testkit {

/// The instant an application's clock is frozen at when it starts: a whole second.
inline constexpr clock::Instant kFrozenAt{std::chrono::seconds(1'800'000'000)};

/// What an application of the tests is made of; every part has the default an application built
/// from an empty configuration would have.
struct AppParts {
    config::Config config{};
    /// Registrations for the container (more can be inserted once the application exists).
    container::bindings::Bindings bindings{};
    context::Builtins builtins{};
    /// The error handler; left out, a new one with no reporters or renderers.
    std::shared_ptr<errors::ErrorHandler> error_handler{};
    foundation::shutdown::Tracker tracker{};
};

/// An application for tests: its state with a configuration, a container, an error handler, the
/// lottery override and the encrypter of the configuration's key, a clock frozen at `kFrozenAt`
/// that the test moves, and a manual time source (`time()`) that moves that clock along as the
/// loops' sleeps pass. `run` runs a task inside it, on a runtime of its own.
class App {
public:
    explicit App(AppParts parts = {});
    /// An application whose configuration is `config`, with the other parts' defaults.
    explicit App(config::Config config);

    [[nodiscard]] const std::shared_ptr<context::AppState>& state() const noexcept { return state_; }
    [[nodiscard]] const config::Config& config() const noexcept { return *state_->config(); }
    [[nodiscard]] container::services::Services& services() const noexcept { return state_->services(); }
    [[nodiscard]] clock::Clock& clock() const noexcept { return state_->clock(); }
    /// The loops' time source: sleeps on it take no wall time.
    [[nodiscard]] task::ManualTimeSource& time() const noexcept { return *time_; }

    /// Registers `service` in the container under `T`, replacing what was there.
    template <class T>
    const App& insert(std::shared_ptr<T> service) const {
        services().insert(std::move(service));
        return *this;
    }

    /// The frozen clock's instant, moved by `step` or set to `at`.
    void move_by(std::chrono::nanoseconds step);
    void freeze_at(clock::Instant at);
    /// The clock's instant (moved by the time source too).
    [[nodiscard]] clock::Instant now() const noexcept;

    /// A new context of the application, outside any request or inside one made of `fields`.
    [[nodiscard]] context::Context context() const;
    [[nodiscard]] context::Context context(context::RequestScope::Fields fields) const;

    /// Runs `work` to its end in a new context of the application and returns its value; what it
    /// throws is rethrown here.
    template <class T>
    T run(task::Task<T> work) const {
        return testkit::run(context().scope(std::move(work)));
    }

    /// Calls `work` in a new context of the application and returns what it returns.
    template <class F>
    decltype(auto) sync(F&& work) const {
        return context().sync_scope(std::forward<F>(work));
    }

private:
    std::shared_ptr<task::ManualTimeSource> time_;
    std::shared_ptr<context::AppState> state_;
};

}  // namespace halvern::testkit

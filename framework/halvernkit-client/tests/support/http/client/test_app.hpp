#pragma once

#include <halvern/clock/clock.hpp>
#include <halvern/config/config.hpp>
#include <halvern/container/bindings.hpp>
#include <halvern/container/services.hpp>
#include <halvern/context/app_state.hpp>
#include <halvern/context/context.hpp>
#include <halvern/http/client/fake.hpp>
#include <halvern/http/client/service.hpp>
#include <halvern/lottery/lottery.hpp>
#include <halvern/task/task.hpp>
#include <halvern/testkit/run.hpp>

#include <filesystem>
#include <memory>

namespace halvern::testing_client {

/// A bare application state for the client: a configuration with `base_path`, the built-in
/// stack of client fakes, a clock tests can freeze and a container holding `registered` when given.
struct TestApp {
    std::shared_ptr<clock::Clock> clock = std::make_shared<clock::Clock>();
    std::shared_ptr<http::client::fake::FakeStack> fakes = std::make_shared<http::client::fake::FakeStack>();
    std::shared_ptr<context::AppState> state;

    explicit TestApp(std::filesystem::path base_path = ".", std::shared_ptr<http::client::Client> registered = nullptr) {
        auto config = std::make_shared<config::Config>();
        config->app.base_path = std::move(base_path);
        container::bindings::Bindings bindings;
        if (registered) bindings.instance(std::move(registered));
        context::Builtins builtins;
        builtins.insert(fakes);
        state = std::make_shared<context::AppState>(context::AppState::Parts{
            .config = config,
            .services = std::make_shared<container::services::Services>(
                container::services::Services::make({}, config, std::move(bindings).take_slots())),
            .builtins = std::move(builtins),
            .clock = clock,
            .lottery_override = std::make_shared<lottery::LotteryOverride>(),
        });
    }

    /// Runs `task` inside this application, on a runtime of its own.
    template <class T>
    T run(task::Task<T> task) const {
        return testkit::run(context::Context::make(state).scope(std::move(task)));
    }
};

}  // namespace halvern::testing_client

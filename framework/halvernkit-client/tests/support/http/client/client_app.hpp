#pragma once

#include <halvern/http/client/fake.hpp>
#include <halvern/http/client/service.hpp>
#include <halvern/testkit/app.hpp>

#include <filesystem>
#include <memory>

namespace halvern::testing_client {

/// An application with the client's stack of fakes, as the framework's build inserts it, the
/// configuration's base path `base_path`, and `registered` in the container when given.
inline testkit::App client_app(std::filesystem::path base_path = ".",
                               std::shared_ptr<http::client::Client> registered = nullptr) {
    testkit::AppParts parts;
    parts.config.app.base_path = std::move(base_path);
    if (registered) parts.bindings.instance(std::move(registered));
    parts.builtins.insert(std::make_shared<http::client::fake::FakeStack>());
    return testkit::App(std::move(parts));
}

/// The application's stack of client fakes.
inline http::client::fake::FakeStack& fakes_of(const testkit::App& app) {
    return app.state()->builtin<http::client::fake::FakeStack>();
}

}  // namespace halvern::testing_client

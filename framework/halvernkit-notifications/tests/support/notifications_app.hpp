#pragma once

#include <halvern/config/config.hpp>
#include <halvern/crypt/base64.hpp>
#include <halvern/crypt/encrypter.hpp>
#include <halvern/http/client/fake.hpp>
#include <halvern/queue/attempt.hpp>
#include <halvern/queue/payload.hpp>
#include <halvern/testkit/app.hpp>

#include <memory>
#include <stdexcept>
#include <string>
#include <utility>

namespace halvern::testing_notifications {

/// An application key made of 32 bytes of `fill`.
inline std::string key_of(char fill) { return "base64:" + crypt::base64::encode(std::string(32, fill)); }

/// An application with the key of `fill`, the client's stack of fakes and `config` otherwise.
inline testkit::App notifications_app(config::Config config = {}, char fill = 'k') {
    testkit::AppParts parts;
    config.app.key = key_of(fill);
    parts.config = std::move(config);
    parts.builtins.insert(std::make_shared<http::client::fake::FakeStack>());
    return testkit::App(std::move(parts));
}

/// The encrypter of the key of `fill`.
inline crypt::Encrypter encrypter_of(char fill = 'k') {
    config::app::App app;
    app.key = key_of(fill);
    auto made = crypt::Encrypter::from_config(app);
    if (!made) throw std::runtime_error("no encrypter");
    return *made;
}

/// The application's stack of client fakes.
inline http::client::fake::FakeStack& client_fakes(const testkit::App& app) {
    return app.state()->builtin<http::client::fake::FakeStack>();
}

/// The first try of a delivery job named `name`, and whether its handler asked to fail it
/// without retry.
struct FirstTry {
    queue::payload::Payload payload;
    std::shared_ptr<queue::attempt::Attempt> attempt;

    explicit FirstTry(std::string name)
        : attempt(std::make_shared<queue::attempt::Attempt>(payload, std::move(name),
                                                             queue::payload::AttemptInfo{"database", "default", 1})) {}

    bool failed_without_retry() {
        auto state = attempt->take_state();
        return state.request && std::holds_alternative<queue::attempt::FailWithoutRetry>(*state.request);
    }
};

}  // namespace halvern::testing_notifications

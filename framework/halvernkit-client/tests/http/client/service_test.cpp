/*
 * Checks the client service: sending a request that isn't bound to a client goes through the
 * client registered on the app, or panics when none is registered. The registered client's request
 * hook and response listener also apply to such requests. A user agent that isn't valid surfaces
 * as the request's own error when it is sent.
 */
#include <halvern/http/client.hpp>
#include <halvern/panic.hpp>

#include "support/http/client/send.hpp"
#include "support/http/client/client_app.hpp"

#include <gtest/gtest.h>

namespace {

namespace client = halvern::http::client;
using client::Client;
using client::fake::FakeResponse;
using client::fake::Fakes;
using halvern::testing_client::send;
using halvern::testing_client::client_app;
using halvern::testing_client::fakes_of;
using halvern::testkit::App;

// The panic message must name the call site, so the expected line is taken just before `app.run`.
TEST(ClientService, PanicsWithoutARegisteredClient) {
    App app = client_app();
    int line = 0;
    try {
        // `__LINE__ + 1` points at the `app.run` call on the next line, which the panic message
        // must report.
        line = __LINE__ + 1;
        (void)app.run(client::pending::get("http://h/").send());
        ADD_FAILURE() << "no panic";
    } catch (const halvern::PanicException& panic) {
        EXPECT_TRUE(panic.message().starts_with("`halvern::http::client` needs `halvern::http::client::Client` registered "
                                                "with `app.instance(..)` (called at "))
            << panic.message();
        EXPECT_NE(panic.message().find(fmt::format("service_test.cpp:{}:", line)), std::string::npos) << panic.message();
    }
}

// The hook adds a header to every outgoing request, and the listener records each response body.
// Both must run even though the request was built without a client.
TEST(ClientService, SendsUnboundRequestsThroughTheRegisteredClient) {
    std::vector<std::string> heard;
    auto registered = std::make_shared<Client>(
        Client::make()
            .request_hook(std::make_shared<const std::function<client::pending::PendingRequest(client::pending::PendingRequest)>>(
                [](client::pending::PendingRequest request) { return std::move(request).header("x-hooked", "yes"); }))
            .response_listener(std::make_shared<const std::function<void(const client::Response&)>>(
                [&heard](const client::Response& response) { heard.push_back(response.body()); })));
    App app = client_app(".", registered);
    auto installed = fakes_of(app).install(Fakes{}.with("*", FakeResponse::fixed(200, "faked")));
    auto response = app.run(send(client::pending::get("http://h/")));
    ASSERT_TRUE(response) << response.error().to_string();
    EXPECT_EQ(heard, std::vector<std::string>{"faked"});
    // The installed fake's recordings are read under its entry's mutex.
    std::lock_guard lock(installed.entry()->mutex);
    EXPECT_EQ(installed.entry()->recording.recordings.at(0).request.headers.get("x-hooked"), "yes");
}

// Setting the bad user agent doesn't fail by itself; the send fails instead, with the header value
// error wrapped as an invalid request.
TEST(ClientService, ReportsABadUserAgentAsTheRequestsError) {
    App app = client_app();
    auto result = app.run(send(Client::make().user_agent("bad\nagent").get("http://h/")));
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().to_string(), "the HTTP request is invalid: the `user-agent` header's value isn't valid");
}

}  // namespace

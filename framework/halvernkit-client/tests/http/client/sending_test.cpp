/*
 * Checks how sending decides whether to retry and for how long to wait, how long each attempt may
 * take, and what the client's trace spans record. `retry_delay` combines the request's retry
 * policy, an optional predicate, the server's Retry-After, the per-attempt timeout and an overall
 * deadline into one delay or none. The span tests run requests through an app with fake responses
 * installed and a trace capture. They check that URLs lose their credentials, secret query values
 * and secret paths in messages, fields and errors.
 */
#include "http/client/sending.hpp"

#include <halvern/http/client.hpp>
#include <halvern/trace/capture.hpp>

#include "support/http/client/send.hpp"
#include "support/http/client/client_app.hpp"

#include <gtest/gtest.h>

namespace {

using namespace std::chrono_literals;
namespace client = halvern::http::client;
namespace sending = client::sending;
using client::Response;
using client::detail::OutgoingRequest;
using client::error::ConnectionError;
using client::error::Error;
using client::pending::RetryPolicy;
using sending::Clock;

// Builds a status error from a bare response, with a Retry-After header only when a value is
// given.
Error status_error(std::uint16_t status, std::optional<std::string> retry_after = std::nullopt) {
    client::Headers headers;
    if (retry_after) headers.insert("retry-after", *retry_after);
    return Error::status(Response(status, std::move(headers), "", "http://h/"));
}

// Attempt counts from 1, and retries stop once it reaches the policy's maximum. Exponential delay
// doubles per attempt, so attempt 3 with 100ms gives 400ms, and a huge base saturates. Invalid
// requests are never retried. Retry-After is read only for 429 and 503, and it is taken when it
// fits the timeout. With a zero timeout, a server wait longer than the policy delay stops retries,
// while a shorter one falls back to the policy delay. A delay that would pass the deadline stops
// retries.
TEST(RetryDelay, FollowsThePolicyTheServerAndTheBudget) {
    const Clock::time_point now{};
    struct Case {
        std::string name;
        std::optional<RetryPolicy> retry;
        std::chrono::nanoseconds timeout;
        Error error;
        std::uint32_t attempt;
        std::optional<Clock::time_point> deadline;
        std::optional<std::chrono::nanoseconds> delay;
    };
    const Error refused = ConnectionError::from_transport("http://h/", std::make_error_code(std::errc::connection_refused));
    const Case cases[] = {
        {"no policy", std::nullopt, 30s, refused, 1, std::nullopt, std::nullopt},
        {"fixed", RetryPolicy{3, 100ms, false}, 30s, refused, 2, std::nullopt, 100ms},
        {"attempts spent", RetryPolicy{3, 100ms, false}, 30s, refused, 3, std::nullopt, std::nullopt},
        {"exponential", RetryPolicy{4, 100ms, true}, 30s, refused, 3, std::nullopt, 400ms},
        {"saturating", RetryPolicy{100, std::chrono::nanoseconds::max() / 2, true}, 30s, refused, 40, std::nullopt,
         std::chrono::nanoseconds::max()},
        {"invalid never", RetryPolicy{3, 1ms, false}, 30s, client::error::InvalidRequest::make("x"), 1, std::nullopt, std::nullopt},
        {"server wait within the limit", RetryPolicy{3, 1s, false}, 30s, status_error(429, "5"), 1, std::nullopt, 5s},
        {"server wait past the limit", RetryPolicy{3, 1s, false}, 2s, status_error(429, "5"), 1, std::nullopt, std::nullopt},
        {"no limit and a longer server wait", RetryPolicy{3, 1s, false}, 0s, status_error(503, "5"), 1, std::nullopt, std::nullopt},
        {"no limit and a shorter server wait", RetryPolicy{3, 2s, false}, 0s, status_error(503, "1"), 1, std::nullopt, 2s},
        {"wait of other statuses ignored", RetryPolicy{3, 1s, false}, 2s, status_error(500, "5"), 1, std::nullopt, 1s},
        {"deadline too near", RetryPolicy{3, 3s, false}, 30s, refused, 1, now + 2s, std::nullopt},
        {"deadline far enough", RetryPolicy{3, 1s, false}, 30s, refused, 1, now + 2s, 1s},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        OutgoingRequest request;
        request.retry = c.retry;
        request.timeout = c.timeout;
        EXPECT_EQ(sending::retry_delay(request, c.error, c.attempt, c.deadline, now), c.delay);
    }
    // The predicate sees each attempt number, so with `attempt < 2` only the first failure is
    // retried, even though the policy allows three attempts.
    OutgoingRequest predicate;
    predicate.retry = RetryPolicy{3, 1ms, false};
    predicate.retry_predicate = std::make_shared<const std::function<bool(const Error&, std::uint32_t)>>(
        [](const Error&, std::uint32_t attempt) { return attempt < 2; });
    EXPECT_EQ(sending::retry_delay(predicate, refused, 1, std::nullopt, now), 1ms);
    EXPECT_EQ(sending::retry_delay(predicate, refused, 2, std::nullopt, now), std::nullopt);
}

// A zero timeout means no limit, so the deadline alone decides. A deadline already past gives 1ns
// rather than 0s, so it can't be read as "no limit".
TEST(AttemptLimit, TakesTheShorterOfTheTimeoutAndTheBudget) {
    const Clock::time_point now{};
    EXPECT_EQ(sending::attempt_limit(30s, std::nullopt, now), 30s);
    EXPECT_EQ(sending::attempt_limit(0s, std::nullopt, now), 0s);
    EXPECT_EQ(sending::attempt_limit(30s, now + 2s, now), 2s);
    EXPECT_EQ(sending::attempt_limit(1s, now + 2s, now), 1s);
    EXPECT_EQ(sending::attempt_limit(0s, now + 2s, now), 2s);
    EXPECT_EQ(sending::attempt_limit(30s, now - 1s, now), 1ns);
}

// The fake answers 503 and then 200, and the policy allows two attempts, so exactly two events are
// captured, one per attempt. PURGE isn't a standard method, so it is reported as `_OTHER`. The
// `token` value is redacted while `flag` stays. Only the second attempt carries a resend count.
TEST(ClientSpan, CarriesTheRequestWithoutItsSecrets) {
    halvern::testkit::App app = halvern::testing_client::client_app();
    auto installed = halvern::testing_client::fakes_of(app).install(client::fake::Fakes{}.with(
        "*", client::fake::FakeResponse::sequence(client::fake::ResponseSequence::of(
                 {client::fake::FakeResponse::fixed(503), client::fake::FakeResponse::fixed(200, "ok")}))));
    halvern::trace::fakes::Capture capture;
    auto done = app.run(halvern::testing_client::send(client::Client::make()
                                 .request("PURGE", "https://user:pw@h.example:8443/p?token=abc&flag")
                                 .error_for_status()
                                 .retry({2, 1ms, false})));
    ASSERT_TRUE(done);
    auto events = capture.events("halvern::http::client");
    ASSERT_EQ(events.size(), 2u);
    // The first 34 characters hold the method, the URL with no userinfo or query, and the status.
    EXPECT_EQ(events[0].message().substr(0, 34), "PURGE https://h.example:8443/p 503");
    std::vector<std::string> names;
    for (const auto& field : events[0].span_fields.back()) names.emplace_back(field.name);
    EXPECT_EQ(names, (std::vector<std::string>{"method", "url", "status", "otel.name", "otel.kind", "otel.status_code",
                                               "http.request.method", "http.request.method_original",
                                               "http.response.status_code", "url.full", "server.address", "server.port"}));
    // Finds a span field by name and gives its text, or its debug text when the value isn't text,
    // or "absent" when no field has that name.
    auto field = [](const halvern::trace::Fields& fields, std::string_view name) -> std::string {
        for (const auto& f : fields) {
            if (f.name != name) continue;
            const std::string* text = halvern::trace::text_of(f.value);
            return text != nullptr ? *text : halvern::trace::debug_text(f.value);
        }
        return "absent";
    };
    const auto& first = events[0].span_fields.back();
    const auto& second = events[1].span_fields.back();
    EXPECT_EQ(field(first, "url.full"), "https://h.example:8443/p?token=REDACTED&flag");
    EXPECT_EQ(field(first, "otel.name"), "HTTP");
    EXPECT_EQ(field(first, "http.request.method"), "_OTHER");
    EXPECT_EQ(field(first, "server.port"), "8443");
    EXPECT_EQ(field(first, "http.request.resend_count"), "absent");
    EXPECT_EQ(field(second, "http.request.resend_count"), "1");
    for (const auto& event : events) {
        for (const auto& fields : event.span_fields) {
            for (const auto& f : fields) EXPECT_EQ(halvern::trace::debug_text(f.value).find("abc"), std::string::npos);
        }
        EXPECT_EQ(event.message().find("pw"), std::string::npos);
    }
}

// Marking a URL secret replaces everything after the host with REDACTED, in the status error, in
// the response's URL, in a connection error and in every span field and message.
TEST(ClientSpan, ShowsTheSecretPathOfAMarkedUrlAsRedactedEverywhere) {
    halvern::testkit::App app = halvern::testing_client::client_app();
    auto installed = halvern::testing_client::fakes_of(app).install(
        client::fake::Fakes{}
            .with("https://hooks.example/services/*", client::fake::FakeResponse::fixed(500, "no"))
            .with("https://down.example/*", client::fake::FakeResponse::connection_failure()));
    halvern::trace::fakes::Capture capture;
    auto refused = app.run(halvern::testing_client::send(
        client::Client::make().post("https://hooks.example/services/T1/B2/xyz").secret_url().error_for_status()));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().to_string(), "the HTTP request to https://hooks.example/REDACTED returned 500 Internal Server Error: no");
    ASSERT_NE(refused.error().response(), nullptr);
    EXPECT_EQ(refused.error().response()->url(), "https://hooks.example/REDACTED");
    auto unsent = app.run(
        halvern::testing_client::send(client::Client::make().post("https://down.example/hook/xyz").secret_url()));
    ASSERT_FALSE(unsent);
    EXPECT_EQ(unsent.error().connection()->url, "https://down.example/REDACTED");
    auto events = capture.events("halvern::http::client");
    ASSERT_EQ(events.size(), 2u);
    for (const auto& event : events) {
        EXPECT_EQ(event.message().find("xyz"), std::string::npos) << event.message();
        for (const auto& f : event.span_fields.back()) {
            EXPECT_EQ(halvern::trace::debug_text(f.value).find("xyz"), std::string::npos) << f.name;
        }
    }
    EXPECT_TRUE(events[0].message().starts_with("POST https://hooks.example/REDACTED 500 ")) << events[0].message();
}

}  // namespace

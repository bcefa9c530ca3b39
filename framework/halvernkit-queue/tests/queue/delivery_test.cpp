/*
 * Tests the delivery helpers: the JobOptions builders and defaults, how is_refused sorts HTTP and
 * wrapped errors into permanent refusals or retryable failures, how a Rejection formats and
 * describes itself, and settle, which turns a delivery result into success, a retryable error or a
 * fail-without-retry request on the attempt. status_error builds an HTTP status error from a
 * response with no headers and an empty body.
 */
#include "support/queue_app.hpp"

#include <halvern/db/callbacks/after_commit.hpp>
#include <halvern/http/client/error.hpp>
#include <halvern/http/client/response.hpp>
#include <halvern/queue/attempt.hpp>
#include <halvern/queue/delivery.hpp>
#include <halvern/queue/options.hpp>
#include <halvern/queue/payload.hpp>

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

namespace halvern::queue {
namespace {

using namespace std::chrono_literals;

http::client::error::Error status_error(std::uint16_t status) {
    return http::client::error::Error::status(http::client::Response::make(status, {}, "", "https://sms.example/send"));
}

TEST(JobOptions, BuildersSetTheirFieldsAndBackoffReplacesTheList) {
    // tries(0) is stored as 1, so a job gets at least one try.
    EXPECT_EQ(job::JobOptions::make().tries(0).tries_, std::optional<std::uint32_t>(1));
    EXPECT_EQ(job::JobOptions::make().tries(10).tries_, std::optional<std::uint32_t>(10));
    // A second backoff call replaces the list instead of adding to it.
    auto replaced = job::JobOptions::make().backoff({1s, 2s}).backoff({10s, 60s});
    EXPECT_EQ(replaced.backoff_, (std::vector<std::chrono::nanoseconds>{10s, 60s}));
    EXPECT_TRUE(job::JobOptions::make().backoff({}).backoff_.empty());
    EXPECT_EQ(job::JobOptions::make().timeout(std::chrono::nanoseconds::max()).timeout_, std::chrono::nanoseconds::max());
    // The defaults are three tries with waits of 10 s, then 60 s.
    EXPECT_EQ(delivery::default_options(), job::JobOptions::make().tries(3).backoff({10s, 60s}));
}

TEST(DeliveryRefusal, IsPermanentForRefusalsAndClientErrorsButTooManyRequests) {
    struct Case {
        const char* label;
        error::Error error;
        bool refused;
    };
    auto rejection = [](std::uint16_t status) {
        return delivery::Rejection::make("Telnyx", "SMS", status_error(status), "no");
    };
    // 429 is retryable while the other listed 4xx codes are refusals. 5xx is retryable unless
    // marked refused(). Refused is found through two AfterCommitError layers, and a plain message
    // is never a refusal.
    std::vector<Case> cases = {
        {"429", error::Error::make(rejection(429)), false},
        {"400", error::Error::make(rejection(400)), true},
        {"403", error::Error::make(rejection(403)), true},
        {"404", error::Error::make(rejection(404)), true},
        {"422", error::Error::make(rejection(422)), true},
        {"500", error::Error::make(rejection(500)), false},
        {"503", error::Error::make(rejection(503)), false},
        {"503 refused", error::Error::make(rejection(503).refused()), true},
        {"refused two causes deep",
         error::Error::make(db::callbacks::AfterCommitError(
             error::Error::make(db::callbacks::AfterCommitError(error::Error::make(delivery::Refused{"blocked"}))))),
         true},
        {"plain", error::Error::msg("timed out"), false},
    };
    for (const Case& item : cases) {
        SCOPED_TRACE(item.label);
        EXPECT_EQ(delivery::is_refused(item.error), item.refused) << item.error.to_chain_string();
    }
    EXPECT_EQ(fmt::format("{}", rejection(422)), "Telnyx rejected the SMS with HTTP 422: no");
    // The description's type is the status code and its message omits the ": no" detail.
    auto described = delivery::describe(error::Error::make(rejection(422)).cause());
    ASSERT_TRUE(described);
    EXPECT_EQ(described->type, "422");
    EXPECT_EQ(described->message, "Telnyx rejected the SMS with HTTP 422");
}

TEST(DeliverySettle, TurnsARefusalIntoAFailureWithoutRetry) {
    payload::Payload payload;
    attempt::Attempt attempt(payload, "halvern.sms.deliver.v1", payload::AttemptInfo{"database", "default", 1});
    EXPECT_TRUE(delivery::settle(attempt, {}));
    // A 429 is not a refusal: settle returns the error and sets no request, leaving the job to its
    // normal retry.
    auto retried = delivery::settle(attempt, std::unexpected(error::Error::make(status_error(429))));
    EXPECT_FALSE(retried);
    EXPECT_FALSE(attempt.take_state().request);
    // A 404 is a refusal: settle reports success and records FailWithoutRetry on the attempt, so
    // the job fails without being retried.
    EXPECT_TRUE(delivery::settle(attempt, std::unexpected(error::Error::make(status_error(404)))));
    auto state = attempt.take_state();
    ASSERT_TRUE(state.request);
    EXPECT_TRUE(std::holds_alternative<attempt::FailWithoutRetry>(*state.request));
}

}  // namespace
}  // namespace halvern::queue

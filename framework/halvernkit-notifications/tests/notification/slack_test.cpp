/*
 * Tests ChannelDeliver<Slack>, the queued job that carries a sealed Slack payload: its
 * registration next to the sms job, reading its job data, and handling it. The handling test
 * points a webhook destination at a TestServer whose reply status each case sets, and seals one
 * payload inside the app. It then runs the job with a fresh first-try attempt per case and checks
 * the error, whether the attempt failed without retry, and the running count of posts.
 */
#include "support/notifications_app.hpp"

#include <halvern/json/parse.hpp>
#include <halvern/notification/seal.hpp>
#include <halvern/notification/slack.hpp>
#include <halvern/queue/job.hpp>
#include <halvern/testkit/test_server.hpp>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace halvern::notification {
namespace {

using Job = ChannelDeliver<Slack>;
using slack::channel::Destination;
using testing_notifications::notifications_app;

// Scans the whole registry and returns the first registration whose name matches, or nullptr; the
// pointer refers into the registry's own items.
const queue::job::JobRegistration* registration_named(std::string_view name) {
    for (const auto& registration : queue::JOB_REGISTRY().items()) {
        if (registration.name == name) return &registration;
    }
    return nullptr;
}

TEST(SlackDeliver, IsRegisteredUnderItsNameWithTheDeliveryOptions) {
    const queue::job::JobRegistration* slack = registration_named("halvern.slack.deliver.v1");
    ASSERT_NE(slack, nullptr);
    // The registered type name is the template __Deliver<Slack>, not the alias ChannelDeliver used
    // here.
    EXPECT_EQ(slack->type_name(), "halvern::notification::__Deliver<halvern::notification::Slack>");
    EXPECT_EQ(slack->options(), queue::delivery::default_options());
    const queue::job::JobRegistration* sms = registration_named("halvern.sms.deliver.v1");
    ASSERT_NE(sms, nullptr);
    EXPECT_EQ(sms->type_name(), "halvern::sms::pending::Deliver");
}

TEST(SlackDeliver, ReadsItsDataAsAnObjectOrAnArrayOfOne) {
    struct Case {
        const char* json;
        const char* error;  // empty: the payload "p"
    };
    // An unknown member is ignored and a one-element array is read positionally; an empty array
    // reports the expected length.
    for (Case item : {Case{R"({"payload":"p","more":[]})", ""}, Case{R"(["p"])", ""}, Case{"{}", "missing field `payload`"},
                      Case{"[]", "invalid length 0, expected struct __Deliver with 1 element"}}) {
        SCOPED_TRACE(item.json);
        json::Expected<Job> read = json::from_json<Job>(*json::parse(item.json));
        if (*item.error != '\0') {
            ASSERT_FALSE(read);
            EXPECT_EQ(read.error().text(), item.error);
            continue;
        }
        ASSERT_TRUE(read);
        EXPECT_EQ(read->payload, "p");
    }
}

TEST(SlackDeliver, DeliversTheSealedPayloadAndFailsARefusalWithoutRetry) {
    unsigned status = 200;
    // status is captured by reference, so each case sets the reply code before the job runs.
    testkit::TestServer server([&](const testkit::Seen&) { return testkit::Reply::text(status, "bad"); });
    testkit::App app = notifications_app();
    Slack::Payload payload{{Destination{Destination::Webhook{server.url("/hook")}}}, {"hello", {}, {}}};
    // Sealed inside the app, so it opens with the app's key during handling.
    std::string sealed = *app.sync([&] { return seal(payload); });
    struct Case {
        const char* name;
        unsigned status;
        std::string sealed;
        const char* error;  // empty: handled
        bool failed_without_retry;
    };
    std::vector<Case> cases = {
        {"delivered", 200, sealed, "", false},
        {"refused", 400, sealed, "", true},
        {"retried", 500, sealed, "Slack's webhook refused the message with HTTP 500: bad", false},
        {"other key", 200, testing_notifications::encrypter_of('o').encrypt_string("[]").value(), "The MAC is invalid.", false},
        {"not a payload", 200, testing_notifications::encrypter_of().encrypt_string(R"({"text":"x"})").value(),
         "Could not decrypt the data.", false},
    };
    std::size_t posts = 0;
    for (const Case& item : cases) {
        SCOPED_TRACE(item.name);
        status = item.status;
        testing_notifications::FirstTry attempt("halvern.slack.deliver.v1");
        Result<> handled = app.run(Job::handle(Job{item.sealed}, attempt.attempt));
        EXPECT_EQ(attempt.failed_without_retry(), item.failed_without_retry);
        if (*item.error == '\0') {
            EXPECT_TRUE(handled) << handled.error().to_string();
        } else {
            ASSERT_FALSE(handled);
            EXPECT_EQ(handled.error().to_string(), item.error);
        }
        // Only the good seal reaches the webhook; the other two cases fail before posting, so the
        // count stays flat for them.
        if (item.sealed == sealed) ++posts;
        EXPECT_EQ(server.seen().size(), posts);
    }
    // Only the message text is posted, since the payload's blocks and extra members are empty.
    EXPECT_EQ(server.seen().front().body, R"({"text":"hello"})");
}

}  // namespace
}  // namespace halvern::notification

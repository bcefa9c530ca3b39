/*
 * Tests the broadcast step that runs when an event type registered as broadcasting is dispatched.
 * A queued type becomes a delivery pushed to the recording queue, while an immediate type goes
 * straight to the configured connection. When broadcast fakes are installed, broadcasts are
 * recorded rather than sent or queued. Each test builds an application with `event_app`,
 * dispatches through `dispatch_one`, then inspects the queue's pushes, the captured trace events
 * or the fake's recording. The last test checks that the broadcasting settings report one problem
 * at a time.
 */
#include <halvern/broadcast/broadcast.hpp>
#include <halvern/broadcast/fake.hpp>
#include <halvern/config/broadcasting.hpp>
#include <halvern/event/dispatch.hpp>
#include <halvern/json/write.hpp>
#include <halvern/trace/capture.hpp>

#include "support/event_app.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace broadcast_test {

// Broadcasts on "a" and "b" (queued): with `socket` set by its message, none for `silent`, an
// error for `broken`, and `data` as its payload.
struct Announced {
    // Raw payload text: the queued JSON carries it as an escaped string, and the broadcast fake
    // parses it as JSON.
    std::string data = R"({"id":1})";
    bool silent = false;
    bool broken = false;

    halvern::Result<std::optional<halvern::broadcast::Message>> broadcast_message() const {
        // `broken` is checked before `silent`, so an event with both set fails rather than staying
        // quiet.
        if (broken) return std::unexpected(halvern::error::Error::msg("no message today"));
        if (silent) return std::nullopt;
        // The fourth member is the message's socket; the "1.1" never shows in the queued JSON,
        // which holds null or the dispatch options' socket instead.
        return halvern::broadcast::Message{"announced", {"a", "b"}, data, "1.1"};
    }
};

// Sent at once.
struct Flashed {
    std::string data = "{}";
    halvern::Result<std::optional<halvern::broadcast::Message>> broadcast_message() const {
        // No socket of its own, so the log connection writes no `socket_id` field unless the
        // dispatch options give one.
        return halvern::broadcast::Message{"flashed", {"a", "b"}, data, std::nullopt};
    }
};

}  // namespace broadcast_test

// The second argument follows the struct comments: false for the queued `Announced`, true for
// `Flashed`, which is sent at once.
HALVERN_BROADCASTS(broadcast_test::Announced, false)
HALVERN_BROADCASTS(broadcast_test::Flashed, true)

namespace halvern::broadcast {
namespace {

using broadcast_test::Announced;
using broadcast_test::Flashed;
using event::fakes::event_app;
using event::fakes::queue_of;
using event::fakes::broadcast_fakes_of;
using event::fakes::run_in;
using event::fakes::commit;

// `dispatch_with` is called inside the coroutine body, so it only runs once `app.run` drives the
// task within the application; a dispatch outside the application panics.
template <class E>
task::Task<Result<>> dispatch_one(E event, event::DispatchOptions options = {}) {
    auto dispatched = event::dispatch_with(std::move(event), std::move(options));
    co_return co_await std::move(dispatched);
}

// The counter is a `shared_ptr` so the lambda's copy, which travels with the dispatcher into the
// application, still updates the value the test reads.
struct Listened {
    std::shared_ptr<int> count = std::make_shared<int>(0);
    event::Dispatcher dispatcher() const {
        event::Dispatcher dispatcher;
        dispatcher.listen([count = count](std::shared_ptr<const Announced>) -> task::Task<void> {
            ++*count;
            co_return;
        });
        return dispatcher;
    }
};

// The broadcast step runs before the listeners: no message means nothing is queued and listeners
// still run, but a message error ends the dispatch first.
TEST(BroadcastStep, NoMessageLetsListenersRunAndAnErrorStopsThem) {
    Listened listened;
    testkit::App app = event_app(listened.dispatcher());
    ASSERT_TRUE(app.run(dispatch_one(Announced{.silent = true})));
    EXPECT_TRUE(queue_of(app).pushed().empty());
    EXPECT_EQ(*listened.count, 1);

    // The error text is passed up unchanged, and the count stays at 1 because the listener never
    // ran for the broken event.
    auto failed = app.run(dispatch_one(Announced{.broken = true}));
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().to_string(), "no message today");
    EXPECT_EQ(*listened.count, 1);
}

// In a default config the delivery names the "discard" connection. The destination comes from the
// recording queue's own defaults.
TEST(BroadcastStep, QueuesTheDeliveryUnderTheEventsTypeNameWithTheOptionsSocket) {
    Listened listened;
    testkit::App app = event_app(listened.dispatcher());
    ASSERT_TRUE(app.run(dispatch_one(Announced{})));
    event::DispatchOptions options;
    options.socket = "9.9";
    ASSERT_TRUE(app.run(dispatch_one(Announced{}, options)));
    auto pushed = queue_of(app).pushed();
    ASSERT_EQ(pushed.size(), 2u);
    // The message's own socket gives way to the options' (none by default).
    EXPECT_EQ(pushed[0].json, R"({"connection":"discard","message":{"name":"announced","channels":["a","b"],)"
                              R"("data":"{\"id\":1}","socket":null}})");
    // Only the second dispatch gave an options socket, so only its JSON carries "9.9".
    EXPECT_NE(pushed[1].json.find(R"("socket":"9.9")"), std::string::npos) << pushed[1].json;
    // The display name is the event type's fully qualified name.
    EXPECT_EQ(pushed[0].display_name, "broadcast_test::Announced");
    // Queueing the broadcast does not stop the listeners, so each of the two dispatches counts
    // once.
    EXPECT_EQ(*listened.count, 2);
}

TEST(BroadcastStep, PicksTheDestinationFromTheOptionsThenTheSettingsThenTheQueue) {
    struct Case {
        std::optional<std::string> option_connection, option_queue, section_connection, section_queue;
        QueueDestination expected;
    };
    // Connection and queue are chosen separately, options over settings over the queue's defaults.
    // For example, the last case takes "database" from the options and "high" from the settings.
    const Case cases[] = {
        {std::nullopt, std::nullopt, std::nullopt, std::nullopt, {"sync", "default"}},
        {std::nullopt, std::nullopt, "redis", "high", {"redis", "high"}},
        {"database", "low", "redis", "high", {"database", "low"}},
        {"database", std::nullopt, std::nullopt, "high", {"database", "high"}},
    };
    for (const Case& c : cases) {
        // Each case gets a fresh config and application, so the queue holds exactly that case's
        // one push.
        config::Config config;
        config.broadcasting.queue_connection = c.section_connection;
        config.broadcasting.queue = c.section_queue;
        testkit::App app = event_app({}, std::move(config));
        event::DispatchOptions options;
        options.queue_connection = c.option_connection;
        options.queue = c.option_queue;
        ASSERT_TRUE(app.run(dispatch_one(Announced{}, options)));
        auto pushed = queue_of(app).pushed();
        ASSERT_EQ(pushed.size(), 1u);
        EXPECT_EQ(pushed[0].destination.connection, c.expected.connection);
        EXPECT_EQ(pushed[0].destination.queue, c.expected.queue);
    }
    // The recording queue rejects the connection name "missing", and the dispatch fails with the
    // queue's own error text.
    testkit::App app = event_app();
    event::DispatchOptions missing;
    missing.queue_connection = "missing";
    auto failed = app.run(dispatch_one(Announced{}, missing));
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().to_string(), "queue connection `missing` isn't defined");
}

// `options.connection` picks the broadcast connection. `Flashed` is sent at once, so the unknown
// name fails during the dispatch itself, with status 500.
TEST(BroadcastStep, AnUnconfiguredConnectionIsAServerError) {
    testkit::App app = event_app();
    event::DispatchOptions options;
    options.connection = "nope";
    auto failed = app.run(dispatch_one(Flashed{}, options));
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().status(), 500);
    EXPECT_EQ(failed.error().to_string(), "broadcast connection `nope` isn't configured");
}

// The capture must exist before the dispatches so it collects their trace events. Only events
// under the "halvern::broadcast" target are counted: one per broadcast.
TEST(BroadcastStep, TheLogConnectionWritesOneInfoEvent) {
    config::Config config;
    config.broadcasting.default_ = "log";
    testkit::App app = event_app({}, std::move(config));
    trace::fakes::Capture capture;
    ASSERT_TRUE(app.run(dispatch_one(Flashed{})));
    event::DispatchOptions options;
    options.socket = "3.4";
    ASSERT_TRUE(app.run(dispatch_one(Flashed{}, options)));
    auto events = capture.events("halvern::broadcast");
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].level, trace::Level::info);
    EXPECT_EQ(events[0].message(), "Broadcasting event");
    ASSERT_TRUE(trace::text_of(events[0].field("event")));
    EXPECT_EQ(*trace::text_of(events[0].field("event")), "flashed");
    ASSERT_TRUE(trace::text_of(events[0].field("channels")));
    // The channels are written as one text joined by ", ".
    EXPECT_EQ(*trace::text_of(events[0].field("channels")), "a, b");
    ASSERT_TRUE(trace::text_of(events[0].field("payload")));
    EXPECT_EQ(*trace::text_of(events[0].field("payload")), "{}");
    // With no socket anywhere, the field is absent rather than null text.
    EXPECT_EQ(trace::text_of(events[0].field("socket_id")), nullptr);
    ASSERT_TRUE(trace::text_of(events[1].field("socket_id")));
    EXPECT_EQ(*trace::text_of(events[1].field("socket_id")), "3.4");
}

// `Flashed` is recorded during its dispatch, while the queued `Announced` inside the transaction
// is recorded only when the scope commits.
TEST(BroadcastFake, RecordsInsteadOfSendingOrQueueing) {
    testkit::App app = event_app();
    auto installed = broadcast_fakes_of(app).install();
    ASSERT_TRUE(app.run(dispatch_one(Flashed{})));
    auto scope = event::fakes::open_transaction();
    ASSERT_TRUE(run_in(app, scope, dispatch_one(Announced{})));
    // Queued broadcasts wait for the commit, as the queue's push would.
    ASSERT_EQ(installed.entry()->recording.broadcasts.size(), 1u);
    ASSERT_TRUE(commit(scope));
    const auto& broadcasts = installed.entry()->recording.broadcasts;
    ASSERT_EQ(broadcasts.size(), 2u);
    EXPECT_EQ(broadcasts[0].event_type, std::type_index(typeid(Flashed)));
    EXPECT_FALSE(broadcasts[0].recording.queued);
    EXPECT_TRUE(broadcasts[1].recording.queued);
    // The recording keeps the "discard" connection the delivery would have been queued for.
    EXPECT_EQ(broadcasts[1].recording.connection, "discard");
    EXPECT_EQ(broadcasts[1].recording.channels, (std::vector<std::string>{"a", "b"}));
    // The data was parsed into a JSON value; writing it back gives the compact text.
    EXPECT_EQ(json::write(broadcasts[1].recording.data), R"({"id":1})");
    // With the fake installed, nothing reaches the real queue.
    EXPECT_TRUE(queue_of(app).pushed().empty());

    // A discarded scope never runs its deferred work, so the fake records nothing more.
    auto rolled_back = event::fakes::open_transaction();
    ASSERT_TRUE(run_in(app, rolled_back, dispatch_one(Announced{})));
    db::callbacks::Scope::discard(rolled_back);
    EXPECT_EQ(broadcasts.size(), 2u);
}

// Before the fake is installed, the discard connection accepts non-JSON data. The fake parses the
// data, fails the dispatch and records nothing.
TEST(BroadcastFake, DataThatIsNotJsonFailsTheBroadcast) {
    testkit::App app = event_app();
    ASSERT_TRUE(app.run(dispatch_one(Flashed{.data = "not json"})));  // discarded for real
    auto installed = broadcast_fakes_of(app).install();
    auto failed = app.run(dispatch_one(Flashed{.data = "not json"}));
    ASSERT_FALSE(failed);
    EXPECT_TRUE(installed.entry()->recording.broadcasts.empty());
}

// `validate` returns the first problem as text, or none. The default connection is checked before
// the queue connection: the fourth case names "nope" for both, but only the broadcast connection
// is reported.
TEST(BroadcastSettings, ReportOneProblemConnectionFirst) {
    struct Case {
        const char* connection;
        std::optional<std::string> queue_connection;
        config::broadcasting::BrelicConnection brelic;
        std::optional<std::string> problem;
    };
    const config::broadcasting::BrelicConnection bad_id{"a b", "K", "secret"};
    const config::broadcasting::BrelicConnection good{"app1", "K", "secret"};
    // "discard" and "log" ignore the Brelic settings even with an ID containing a space. An empty
    // key and secret are refused only when "brelic" is the default.
    const Case cases[] = {
        {"discard", std::nullopt, bad_id, std::nullopt},
        {"log", std::nullopt, bad_id, std::nullopt},
        {"brelic", std::nullopt, good, std::nullopt},
        {"nope", "nope", good, "broadcast connection `nope` isn't configured"},
        {"brelic", std::nullopt, bad_id,
         "Brelic requires an application ID containing only ASCII letters, digits, underscores, or hyphens"},
        {"brelic", std::nullopt, config::broadcasting::BrelicConnection{"app1", "", ""},
         "Brelic requires an application key and secret"},
        {"discard", "nope", good, "broadcast queue connection `nope` isn't configured"},
        {"discard", "database", good, std::nullopt},
    };
    for (const Case& c : cases) {
        config::Config config;
        config.broadcasting.default_ = c.connection;
        config.broadcasting.queue_connection = c.queue_connection;
        // The Brelic entry is set in every case, so only the default connection decides whether
        // its settings are checked.
        config.broadcasting.connections["brelic"] = c.brelic;
        EXPECT_EQ(validate(config), c.problem) << c.connection;
    }
}

}  // namespace
}  // namespace halvern::broadcast

/*
 * Builds an application from an empty environment and dispatches an ExampleEvent with id 7 inside
 * a context made from the application's state. A trace capture then checks that the listener
 * logged exactly one info message carrying that id.
 */
#include "listeners/example.hpp"

#include <halvern/context/context.hpp>
#include <halvern/event/dispatch.hpp>
#include <halvern/foundation/application_builder.hpp>
#include <halvern/testkit/run.hpp>
#include <halvern/trace/capture.hpp>

#include <gtest/gtest.h>

#include <map>
#include <string>

namespace {

halvern::task::Task<halvern::Result<>> dispatch_example(std::uint64_t id) {
    auto dispatched = halvern::event::dispatch(app::listeners::ExampleEvent{id});
    co_return co_await std::move(dispatched);
}

TEST(ExampleListener, LogsEachDispatchedExampleEventWithItsId) {
    auto app = halvern::foundation::ApplicationBuilder::configure().with_env(halvern::config::env::Env(std::map<std::string, std::string>{})).build();
    ASSERT_TRUE(app) << app.error().report();
    // The capture is created before the dispatch runs, so it is in place when the listener logs;
    // its events are then filtered by the app::listeners target.
    halvern::trace::fakes::Capture capture;
    ASSERT_TRUE(halvern::testkit::run(halvern::context::Context::make(app->state()).scope(dispatch_example(7))));
    auto events = capture.events("app::listeners");
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].level, halvern::trace::Level::info);
    EXPECT_EQ(events[0].message(), "Example event received");
    EXPECT_EQ(halvern::trace::debug_text(events[0].field("id")), "7");
}

}  // namespace

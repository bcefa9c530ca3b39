/*
 * Checks that events dispatched inside a context reach the dispatcher of the application whose
 * state made that context. Two applications are built, each with one listener adding the event's
 * id to its own counter. Model lifecycle events and plain events are then run in each
 * application's context, and the totals show each event reached only its own application's
 * listener.
 */
#include <halvern/context/context.hpp>
#include <halvern/event/dispatch.hpp>
#include <halvern/event/dispatcher.hpp>
#include <halvern/foundation/application_builder.hpp>
#include <halvern/foundation/components.hpp>
#include <halvern/model/lifecycle/dispatch.hpp>
#include <halvern/testkit/run.hpp>

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>

namespace halvern::foundation {
namespace {

struct Saved {
    int id = 0;
};

// An application whose one listener counts the `Saved` events it hears into `heard`.
Application counting_app(std::shared_ptr<int> heard) {
    auto app = ApplicationBuilder::configure()
                   .with_env(config::env::Env(std::map<std::string, std::string>{}))
                   .with_registration([heard](Components& components, const config::Config&) {
                       // The listener receives the event as a shared pointer to const and adds its
                       // id to this application's counter.
                       components.dispatcher().listen([heard](std::shared_ptr<const Saved> saved) -> task::Task<void> {
                           *heard += saved->id;
                           co_return;
                       });
                   })
                   .build();
    // EXPECT rather than ASSERT, since gtest's ASSERT macros cannot be used in a function that
    // returns a value.
    EXPECT_TRUE(app) << app.error().report();
    return std::move(*app);
}

task::Task<Result<>> model_event(int id) {
    auto dispatched = model::lifecycle::dispatch(model::lifecycle::AnyEvent::of(Saved{id}));
    co_return co_await std::move(dispatched);
}

task::Task<Result<>> plain_event(int id) {
    auto dispatched = event::dispatch(Saved{id});
    co_return co_await std::move(dispatched);
}

TEST(ApplicationEvents, ModelEventsReachTheListenersOfTheApplicationThatWrites) {
    auto first_heard = std::make_shared<int>(0);
    auto second_heard = std::make_shared<int>(0);
    Application first = counting_app(first_heard);
    Application second = counting_app(second_heard);
    // The first application hears only id 1; the second hears 10 from a model event plus 100 from
    // a plain event, giving 110.
    ASSERT_TRUE(testkit::run(context::Context::make(first.state()).scope(model_event(1))));
    ASSERT_TRUE(testkit::run(context::Context::make(second.state()).scope(model_event(10))));
    ASSERT_TRUE(testkit::run(context::Context::make(second.state()).scope(plain_event(100))));
    EXPECT_EQ(*first_heard, 1);
    EXPECT_EQ(*second_heard, 110);
}

}  // namespace
}  // namespace halvern::foundation

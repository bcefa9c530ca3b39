/*
 * Tests event fakes installed on the dispatcher. While a fake is installed, dispatches of the
 * types it covers are recorded with their name and the event, instead of reaching listeners. The
 * types covered are selected by its `only` and `except` sets. The most recently installed fake
 * takes the recordings. Inside a transaction, recording waits for the commit, and falls back to a
 * real dispatch if the fake is gone by then. `counting_app` counts listener runs per type, and
 * `ship_and_pay` dispatches `Shipped`, then `Paid`.
 */
#include <halvern/event/dispatch.hpp>
#include <halvern/event/dispatcher.hpp>
#include <halvern/event/fake.hpp>

#include "support/event_app.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <string>
#include <typeindex>
#include <vector>

namespace halvern::event {
namespace {

using fakes::event_app;
using fakes::dispatcher_of;
using fakes::run_in;
using fakes::commit;
using fakes::open_transaction;

struct Shipped {
    int id = 0;
};
struct Paid {};

struct Counted {
    // Shared counters, so the lambdas copied into the dispatcher update the values the test reads.
    std::shared_ptr<int> shipped = std::make_shared<int>(0);
    std::shared_ptr<int> paid = std::make_shared<int>(0);
};

testkit::App counting_app(const Counted& counted) {
    Dispatcher dispatcher;
    dispatcher.listen([count = counted.shipped](std::shared_ptr<const Shipped>) -> task::Task<void> {
        ++*count;
        co_return;
    });
    dispatcher.listen([count = counted.paid](std::shared_ptr<const Paid>) -> task::Task<void> {
        ++*count;
        co_return;
    });
    return event_app(std::move(dispatcher));
}

task::Task<Result<>> ship_and_pay(int id) {
    auto shipped = dispatch(Shipped{id});
    // A failed `Shipped` dispatch is returned at once, and `Paid` is never dispatched.
    if (auto done = co_await std::move(shipped); !done) co_return done;
    auto paid = dispatch(Paid{});
    co_return co_await std::move(paid);
}

std::vector<std::string> names(const fake::EventFakes::EntryPtr& fake) {
    std::vector<std::string> out;
    for (const auto& recorded : fake->recording.dispatched) out.emplace_back(recorded.name);
    return out;
}

TEST(EventFake, CoversWhatItsOnlyAndExceptSetsSelect) {
    struct Case {
        const char* what;
        std::optional<std::set<std::type_index>> only;
        std::set<std::type_index> except;
        std::vector<std::string> recorded;
        int shipped_listeners, paid_listeners;
    };
    // The recorded name is the qualified type name, spelling the anonymous namespace as
    // "{anonymous}".
    const std::string shipped = "halvern::event::{anonymous}::Shipped";
    const std::string paid = "halvern::event::{anonymous}::Paid";
    // No `only` set covers every type, and `except` removes `Paid`, so its listener runs once. An
    // empty `only` set covers nothing, so both listeners run.
    const Case cases[] = {
        {"everything", std::nullopt, {}, {shipped, paid}, 0, 0},
        {"all but Paid", std::nullopt, {typeid(Paid)}, {shipped}, 0, 1},
        {"only Paid", std::set<std::type_index>{typeid(Paid)}, {}, {paid}, 1, 0},
        {"an empty only", std::set<std::type_index>{}, {}, {}, 1, 1},
    };
    for (const Case& c : cases) {
        Counted counted;
        testkit::App app = counting_app(counted);
        auto installed = dispatcher_of(app).fakes().install(fake::EventFake{.dispatched = {}, .except = c.except, .only = c.only});
        ASSERT_TRUE(app.run(ship_and_pay(5))) << c.what;
        EXPECT_EQ(names(installed.entry()), c.recorded) << c.what;
        EXPECT_EQ(*counted.shipped, c.shipped_listeners) << c.what;
        EXPECT_EQ(*counted.paid, c.paid_listeners) << c.what;
    }
}

// While `second` lives it takes both recordings and `first` gets none. Once `second` is gone,
// `first` records again. No listener ever runs.
TEST(EventFake, TheLastInstalledRecordsAndHoldsTheEventItself) {
    Counted counted;
    testkit::App app = counting_app(counted);
    auto first = dispatcher_of(app).fakes().install();
    {
        auto second = dispatcher_of(app).fakes().install();
        ASSERT_TRUE(app.run(ship_and_pay(7)));
        ASSERT_EQ(second.entry()->recording.dispatched.size(), 2u);
        // `get<T>` gives the event only when it has type `T`, and nothing for any other type.
        auto event = second.entry()->recording.dispatched[0].event.get<Shipped>();
        ASSERT_TRUE(event);
        EXPECT_EQ(event->id, 7);
        EXPECT_FALSE(second.entry()->recording.dispatched[0].event.get<Paid>());
    }
    EXPECT_TRUE(first.entry()->recording.dispatched.empty());
    ASSERT_TRUE(app.run(ship_and_pay(8)));
    EXPECT_EQ(first.entry()->recording.dispatched.size(), 2u);
    EXPECT_EQ(*counted.shipped, 0);
}

// Recording waits for the commit, and a discarded scope records nothing. The second half shows
// that a fake removed before the commit lets the deferred dispatch reach the real listeners.
TEST(EventFake, InATransactionRecordsAtTheCommitOnlyIfStillCurrent) {
    Counted counted;
    testkit::App app = counting_app(counted);
    {
        auto installed = dispatcher_of(app).fakes().install();
        auto scope = open_transaction();
        ASSERT_TRUE(run_in(app, scope, ship_and_pay(1)));
        EXPECT_TRUE(installed.entry()->recording.dispatched.empty());
        ASSERT_TRUE(commit(scope));
        EXPECT_EQ(installed.entry()->recording.dispatched.size(), 2u);

        auto rolled_back = open_transaction();
        ASSERT_TRUE(run_in(app, rolled_back, ship_and_pay(2)));
        db::callbacks::Scope::discard(rolled_back);
        EXPECT_EQ(installed.entry()->recording.dispatched.size(), 2u);
    }
    // Removed before the commit: the deferred dispatch happens for real then.
    auto scope = open_transaction();
    {
        auto installed = dispatcher_of(app).fakes().install();
        ASSERT_TRUE(run_in(app, scope, ship_and_pay(3)));
    }
    EXPECT_EQ(*counted.shipped, 0);
    ASSERT_TRUE(commit(scope));
    EXPECT_EQ(*counted.shipped, 1);
    EXPECT_EQ(*counted.paid, 1);
}

}  // namespace
}  // namespace halvern::event

/*
 * These tests check that `fire` hands each lifecycle event to the dispatcher installed by a
 * `DispatcherScope`, and that the listener can read the concrete event back. They check that a
 * listener's error becomes `fire`'s result, and that `without_events` silences only the task that
 * entered it. `Changes<Note>` is built from two notes and compared column by column through
 * `Note::info()`. The tests then check the change list, the old and new values, the assignment
 * set, `was_changed`, `matches`, `with_after`, and the names-only form that panics when asked for
 * values.
 */
#include <halvern/model/lifecycle/events.hpp>
#include <halvern/panic.hpp>
#include <halvern/task/spawn.hpp>
#include <halvern/testkit/run.hpp>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace halvern::model::lifecycle {
namespace {

using db::neutral::value::Kind;
using db::neutral::value::Value;

// A model reduced to what change sets read: a column list whose readers give neutral values.
struct Note {
    std::int64_t id = 0;
    std::optional<std::string> title;
    // Stored as a double but read through an optional, so the score column's neutral value is a
    // nullable double.
    double score = 0;
    // A 32-bit integer, so its neutral kind differs from the 64-bit `id`; a case in
    // `CompareKindsBeforePayloads` relies on that difference.
    std::int32_t small = 0;

    struct ColumnInfo {
        std::string_view column;
        Value (*value)(const Note&);
    };
    struct Info {
        std::vector<ColumnInfo> columns;
    };
    // The column list is built once, in a function-local static. Each captureless lambda converts
    // to the plain function pointer `ColumnInfo::value` expects, and the list order is the order
    // `Changes` reports columns in.
    static const Info& info() {
        static const Info kInfo{{
            {"id", [](const Note& n) { return Value(n.id); }},
            {"title", [](const Note& n) { return Value(n.title); }},
            {"score", [](const Note& n) { return Value::of<Kind::double_>(std::optional<double>(n.score)); }},
            {"small", [](const Note& n) { return Value(n.small); }},
        }};
        return kInfo;
    }
};

// Records every event it is handed; fails those whose type name is `failing`.
struct Recorder {
    // Guards `names`, because the dispatcher may be called from a spawned task while the test
    // reads `seen`.
    std::mutex mutex;
    std::vector<std::string> names;
    std::string failing;

    Dispatcher dispatcher() {
        // Captures `this`, so the recorder must outlive every scope that holds this dispatcher.
        // The tests declare the recorder before the scope so that the scope is destroyed first.
        return [this](AnyEvent event, std::source_location) -> task::Task<Result<void>> {
            std::string name(event.type_name());
            {
                std::lock_guard lock(mutex);
                names.push_back(name);
            }
            // The comparison is against the full type name, so an empty `failing` never matches
            // and every event succeeds.
            if (name == failing) co_return std::unexpected(error::Error::msg("listener failed"));
            co_return Result<void>{};
        };
    }
    // Returns a copy taken under the lock, so callers never read `names` while a listener is
    // appending to it.
    std::vector<std::string> seen() {
        std::lock_guard lock(mutex);
        return names;
    }
};

task::Task<Result<void>> fire_created(std::int64_t id) {
    // The task `fire` returns is stored and awaited later, so the event lives inside it across the
    // suspension. The long title puts the string's bytes on the heap, not in small-string storage.
    auto fired = fire(Created<Note>{Note{.id = id, .title = "a title long enough to live on the heap"}});
    co_return co_await std::move(fired);
}

TEST(LifecycleEvents, ReachTheDispatcherUnderTheirFullTypeNames) {
    Recorder recorder;
    DispatcherScope scope(recorder.dispatcher());
    auto outcome = testkit::run([]() -> task::Task<Result<void>> {
        auto create = fire(Created<Note>{Note{.id = 1, .title = std::nullopt}});
        auto created = co_await std::move(create);
        // A failed create returns early, so the delete event is never fired and the recorder would
        // list one name.
        if (!created) co_return created;
        auto remove = fire(Deleted<Note>{Note{.id = 1, .title = std::nullopt}});
        co_return co_await std::move(remove);
    }());
    ASSERT_TRUE(outcome) << outcome.error().to_string();
    // The names spell out every namespace, including the unnamed one Note sits in, and they appear
    // in firing order.
    EXPECT_EQ(recorder.seen(), (std::vector<std::string>{"halvern::model::lifecycle::Created<halvern::model::lifecycle::{anonymous}::Note>",
                                                         "halvern::model::lifecycle::Deleted<halvern::model::lifecycle::{anonymous}::Note>"}));
}

TEST(LifecycleEvents, GiveTheListenerTheConcreteEventBack) {
    std::optional<std::int64_t> seen;
    DispatcherScope scope([&seen](AnyEvent event, std::source_location) -> task::Task<Result<void>> {
        // `get<T>` returns a pointer only when the event really is a `T`; the check on the next
        // line shows that the wrong type yields null.
        if (const auto* created = event.get<Created<Note>>()) seen = created->model.id;
        EXPECT_EQ(event.get<Deleted<Note>>(), nullptr);
        co_return Result<void>{};
    });
    auto outcome = testkit::run(fire_created(7));
    ASSERT_TRUE(outcome);
    EXPECT_EQ(seen, 7);
}

TEST(LifecycleEvents, ReturnTheListenersError) {
    Recorder recorder;
    // The same name as the created event, so this listener fails the only event that is fired.
    recorder.failing = "halvern::model::lifecycle::Created<halvern::model::lifecycle::{anonymous}::Note>";
    DispatcherScope scope(recorder.dispatcher());
    auto outcome = testkit::run(fire_created(1));
    ASSERT_FALSE(outcome);
    EXPECT_EQ(outcome.error().to_string(), "listener failed");
}

TEST(LifecycleEvents, SucceedWithoutAnyDispatcher) {
    // An empty dispatcher means no listener, and `fire` then reports success.
    DispatcherScope scope(Dispatcher{});
    EXPECT_TRUE(testkit::run(fire_created(1)));
}

// Inside `without_events` nothing is dispatched, for this task only: a task it spawns fires, and
// after it ends the same task fires again.
task::Task<Result<void>> silenced_then_loud(bool& inside_off, bool& spawned_off) {
    auto silence = without_events([](bool& off, bool& child_off) -> task::Task<Result<void>> {
        off = events_off();
        // The child is spawned while its parent is silenced, yet it records that events are on and
        // fires id 2.
        auto child = task::spawn([](bool& seen) -> task::Task<Result<void>> {
            seen = events_off();
            co_return co_await fire_created(2);
        }(child_off));
        auto quiet = co_await fire_created(1);
        if (!quiet) co_return quiet;
        auto joined = co_await child.join();
        // `join` yields a tuple of the child's results; element 0 is its `Result`, so a failed
        // child fails the silenced block.
        co_return std::get<0>(std::move(joined));
    }(inside_off, spawned_off));
    auto silenced = co_await std::move(silence);
    if (!silenced) co_return silenced;
    co_return co_await fire_created(3);
}

TEST(WithoutEvents, SilencesOnlyTheTaskThatEnteredIt) {
    Recorder recorder;
    DispatcherScope scope(recorder.dispatcher());
    bool inside_off = false;
    // Starts as true so that the assertion below proves the child really wrote false.
    bool spawned_off = true;
    auto outcome = testkit::run(silenced_then_loud(inside_off, spawned_off));
    ASSERT_TRUE(outcome) << outcome.error().to_string();
    EXPECT_TRUE(inside_off);
    EXPECT_FALSE(spawned_off);
    // The spawned task's event and the one after the silenced part; the silenced one is gone.
    EXPECT_EQ(recorder.seen().size(), 2u);
    // The silenced state does not leak into the test's own thread once the run ends.
    EXPECT_FALSE(events_off());
}

struct ChangeCase {
    const char* name;
    Note before;
    Note after;
    std::vector<std::string_view> changed;
};

TEST(Changes, ListTheColumnsWhoseNeutralValuesDiffer) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const std::vector<ChangeCase> cases{
        {"nothing", Note{1, "a", 1.5, 2}, Note{1, "a", 1.5, 2}, {}},
        {"null to value", Note{1, std::nullopt, 0, 0}, Note{1, "a", 0, 0}, {"title"}},
        {"value to null", Note{1, "a", 0, 0}, Note{1, std::nullopt, 0, 0}, {"title"}},
        {"two nulls", Note{1, std::nullopt, 0, 0}, Note{1, std::nullopt, 0, 0}, {}},
        {"nan never equals itself", Note{1, "a", nan, 0}, Note{1, "a", nan, 0}, {"score"}},
        {"column order", Note{1, "a", 0, 3}, Note{2, "a", 0, 4}, {"id", "small"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto changes = Changes<Note>::make(c.before, c.after);
        EXPECT_EQ(changes.columns(), c.changed);
        EXPECT_EQ(changes.is_empty(), c.changed.empty());
    }
}

TEST(Changes, CompareKindsBeforePayloads) {
    // Two nulls of different kinds are unequal, and so are 5 as int32 and 5 as int64, because the
    // kind is compared first.
    EXPECT_FALSE(Value::null(Kind::text) == Value::null(Kind::big_integer));
    EXPECT_FALSE(Value(std::int32_t{5}) == Value(std::int64_t{5}));
}

TEST(Changes, KeepOldAndNewValuesAndMakeTheSetList) {
    auto changes = Changes<Note>::make(Note{1, "a", 0, 0}, Note{1, "b", 0, 9});
    ASSERT_EQ(changes.changes().size(), 2u);
    // Index 0 is title because title precedes small in the column list.
    EXPECT_EQ(changes.changes()[0].old, Value(std::string("a")));
    EXPECT_EQ(changes.changes()[0].new_, Value(std::string("b")));
    auto set = changes.assignments();
    ASSERT_EQ(set.size(), 2u);
    ASSERT_NE(set.get("small"), nullptr);
    // id was unchanged, so it is absent from the assignments; only changed columns are written.
    EXPECT_EQ(set.get("id"), nullptr);
}

TEST(Changes, AnswerWasChangedAndMatchesAgainstBefore) {
    auto changes = Changes<Note>::make(Note{1, "a", 0, 0}, Note{1, "b", 0, 0});
    EXPECT_TRUE(changes.was_changed(Note{1, "b", 0, 0}, "title"));
    EXPECT_FALSE(changes.was_changed(Note{1, "b", 0, 0}, "id"));
    // A column the model does not have answers false rather than failing.
    EXPECT_FALSE(changes.was_changed(Note{1, "b", 0, 0}, "author"));
    EXPECT_TRUE(changes.matches(Note{1, "a", 0, 0}));
    EXPECT_FALSE(changes.matches(Note{1, "b", 0, 0}));
    // Consumes `changes` and recompares the same before against the new after: only small went
    // from 0 to 5.
    auto again = std::move(changes).with_after(Note{1, "a", 0, 5});
    EXPECT_EQ(again.columns(), (std::vector<std::string_view>{"small"}));
}

TEST(Changes, NamesOnlyFormRefusesValueQuestions) {
    auto names = Changes<Note>::names_only({"title"});
    EXPECT_EQ(names.columns(), (std::vector<std::string_view>{"title"}));
    EXPECT_FALSE(names.is_empty());
    try {
        (void)names.changes();
        // Reached only if `changes()` returned normally instead of throwing `PanicException`.
        ADD_FAILURE() << "no panic";
    } catch (const PanicException& panic) {
        EXPECT_EQ(panic.message(),
                  "a queued listener's `Updated` holds only the names of the changed columns; read old and new values "
                  "in a listener that isn't queued");
    }
}

}  // namespace
}  // namespace halvern::model::lifecycle

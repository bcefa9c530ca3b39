/*
 * Tests the Inertia request handle, the session round trip and ErrorBags, mostly against a
 * MemorySession whose values map stands for the session store. Handles are built with a default
 * config and a GET / request. stored() writes the whole session map as one JSON object, so a test
 * can compare everything the session holds in one string, with keys in the order the map yields
 * them.
 */
#include <halvern/inertia/errors.hpp>
#include <halvern/inertia/inertia.hpp>
#include <halvern/inertia/session.hpp>
#include <halvern/json/write.hpp>
#include <halvern/testkit/run.hpp>
#include <halvern/trace/capture.hpp>

#include "support/requests.hpp"
#include "support/values.hpp"

#include <gtest/gtest.h>

#include <memory>

namespace {

using namespace halvern::inertia;
using halvern::inertia::test::MemorySession;
using halvern::inertia::test::make_request;
using halvern::inertia::test::parse_json;
namespace json = halvern::json;

inertia::Inertia handle_with(std::shared_ptr<MemorySession> session) {
    return inertia::Inertia(std::make_shared<config::InertiaConfig>(), make_request("GET", "/"), std::move(session));
}

std::string stored(const MemorySession& session) {
    json::Object object;
    for (const auto& [key, value] : session.values) object.insert_or_assign(key, value);
    return json::write(object);
}

TEST(InertiaHandle, SharedPropsKeepTheirPlaceAndCopiesShareState) {
    // A copied handle shares the same state: a share through either copy is seen by both, and
    // re-sharing "user" updates its value but keeps its first place. take_state empties the state
    // for every copy.
    auto handle = handle_with(nullptr);
    inertia::Inertia copy = handle;
    handle.share("user", props::Prop::value(1));
    copy.share("title", props::Prop::value("t"));
    handle.share("user", props::Prop::value(2));
    inertia::InertiaState state = copy.take_state();
    std::vector<std::string> names;
    for (const auto& entry : state.shared_props) names.push_back(entry.name);
    EXPECT_EQ(names, (std::vector<std::string>{"user", "title"}));
    EXPECT_EQ(json::write(std::get<0>(state.shared_props.find("user")->source())), "2");
    EXPECT_TRUE(handle.take_state().shared_props.empty());
}

TEST(InertiaHandle, ASecondPropsCallbackReplacesTheFirst) {
    auto handle = handle_with(nullptr);
    int first = 0;
    int second = 0;
    // The callbacks only count calls, so the assertions show which one take_state hands back.
    handle.set_props_callback([&](props::Props&, props::Props&) -> props::resolver::Resolution<> { ++first; return {}; });
    handle.set_props_callback([&](props::Props&, props::Props&) -> props::resolver::Resolution<> { ++second; return {}; });
    inertia::InertiaState state = handle.take_state();
    ASSERT_TRUE(state.props_callback);
    props::Props shared;
    props::Props page;
    ASSERT_TRUE((*state.props_callback)(shared, page));
    EXPECT_EQ(first, 0);
    EXPECT_EQ(second, 1);
}

TEST(InertiaHandle, RestoredDataGivesWayToWhatIsPendingNow) {
    auto handle = handle_with(nullptr);
    // Empties whatever the handle held before the two restores.
    inertia::InertiaState cleared = handle.take_state();
    session::SessionData pending;
    pending.flash.insert_or_assign("b", 3);
    handle.restore_session_data(std::move(pending), false);
    session::SessionData restored;
    restored.flash.insert_or_assign("a", 1);
    restored.flash.insert_or_assign("b", 2);
    // The two restores differ only in the flag, and the result shows that data restored with true
    // yields to data already pending: "b" keeps 3 and "a" is added.
    handle.restore_session_data(std::move(restored), true);
    inertia::InertiaState state = handle.take_state();
    EXPECT_EQ(json::write(state.pending.flash), R"({"a":1,"b":3})");
    EXPECT_EQ(state.encrypt_history, std::optional<bool>(false));
}

TEST(InertiaHandle, CommitWithoutASessionWarnsOnlyForDataItDrops) {
    halvern::trace::fakes::Capture capture;
    auto quiet = handle_with(nullptr);
    // With nothing pending and no session, commit logs nothing at all.
    halvern::testkit::run(quiet.commit(200));
    EXPECT_TRUE(capture.events("inertia::inertia").empty());

    auto handle = handle_with(nullptr);
    // A history flag is data that needs a session, so dropping it produces exactly one warning.
    handle.clear_history();
    halvern::testkit::run(handle.commit(200));
    auto events = capture.events("inertia::inertia");
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].level, halvern::trace::Level::warn);
    EXPECT_EQ(events[0].message(), "Inertia flash data, errors and history flags require a session; they were discarded");
}

TEST(InertiaHandle, CommitForgetsOnlyErrorsAfterARedirect) {
    // With 302 the old flash stays in the session and the errors are forgotten, while 200 forgets
    // both; clear_history is stored either way.
    for (std::uint16_t status : {302, 200}) {
        auto session = std::make_shared<MemorySession>();
        session->values["inertia.flash_data"] = parse_json(R"({"old":1})");
        session->values["inertia.errors"] = parse_json(R"({"default":{"email":["old"]}})");
        auto handle = handle_with(session);
        handle.clear_history();
        halvern::testkit::run(handle.commit(status));
        if (status == 302) {
            EXPECT_EQ(stored(*session), R"({"inertia.clear_history":true,"inertia.flash_data":{"old":1}})");
        } else {
            EXPECT_EQ(stored(*session), R"({"inertia.clear_history":true})");
        }
    }
}

TEST(SessionData, LoadPullsEachKeyOnce) {
    auto session = std::make_shared<MemorySession>();
    session->values["inertia.flash_data"] = parse_json(R"({"status":"saved"})");
    session->values["inertia.errors"] = parse_json(R"({"default":{"email":["required"]}})");
    session->values["inertia.clear_history"] = "true";
    session->values["inertia.preserve_fragment"] = true;
    session->values["other"] = 1;
    session::SessionData data = halvern::testkit::run(session::load(session));
    EXPECT_EQ(json::write(data.flash), R"({"status":"saved"})");
    EXPECT_EQ(json::write(data.error_bags.to_json()), R"({"default":{"email":["required"]}})");
    EXPECT_FALSE(data.clear_history);  // the text "true" is not the boolean
    EXPECT_TRUE(data.preserve_fragment);
    // Pulling removed the four Inertia keys and left the unrelated one.
    EXPECT_EQ(stored(*session), R"({"other":1})");
    // With no session access, load returns empty data instead of failing.
    EXPECT_TRUE(halvern::testkit::run(session::load(nullptr)).is_empty());
}

TEST(SessionData, StoreAddsToWhatTheSessionHolds) {
    auto session = std::make_shared<MemorySession>();
    session->values["inertia.flash_data"] = parse_json(R"({"a":0,"b":2})");
    session->values["inertia.errors"] = parse_json(R"({"default":{"email":["a"]}})");
    session::SessionData data;
    data.flash.insert_or_assign("a", 1);
    // The session already holds message "a" for email, so the stored list becomes ["a","b"].
    data.error_bags.bags["default"].fields["email"] = {"b"};
    data.preserve_fragment = true;
    halvern::testkit::run(session::store(session, std::move(data)));
    // clear_history was left false, so its key never appears in the stored object.
    EXPECT_EQ(stored(*session),
              R"({"inertia.errors":{"default":{"email":["a","b"]}},"inertia.flash_data":{"a":1,"b":2},"inertia.preserve_fragment":true})");
}

TEST(ErrorBags, MergeAppendsAndThePropPicksTheDefaultBag) {
    errors::ErrorBags bags = *errors::ErrorBags::from_value(parse_json(R"({"default":{"email":["a"]}})"));
    bags.merge(*errors::ErrorBags::from_value(parse_json(R"({"default":{"email":["b"]},"login":{"name":["c"]}})")));
    EXPECT_EQ(json::write(bags.to_json()), R"({"default":{"email":["a","b"]},"login":{"name":["c"]}})");
    // Without a bag name, the default bag is written flat with the first message of each field.
    // Naming a bag wraps the default bag under that name, and true keeps every message.
    EXPECT_EQ(json::write(bags.to_prop(std::nullopt, false)), R"({"email":"a"})");
    EXPECT_EQ(json::write(bags.to_prop("login", false)), R"({"login":{"email":"a"}})");
    EXPECT_EQ(json::write(bags.to_prop(std::nullopt, true)), R"({"email":["a","b"]})");

    errors::ErrorBags named = *errors::ErrorBags::from_value(parse_json(R"({"login":{"name":[]}})"));
    // With no default bag, each named bag is written under its own name and the argument is
    // ignored; an empty message list becomes an empty string.
    EXPECT_EQ(json::write(named.to_prop("ignored", false)), R"({"login":{"name":""}})");
    // A field whose value is a string instead of an array fails to read.
    EXPECT_FALSE(errors::ErrorBags::from_value(parse_json(R"({"default":{"email":"a"}})")));
    // read_or_empty turns a value of the wrong shape into empty bags instead of an error.
    EXPECT_TRUE(errors::ErrorBags::read_or_empty(parse_json("[1]")).is_empty());
    EXPECT_TRUE(errors::ErrorBags::from_value(parse_json(R"({"default":{}})"))->is_empty());
}

}  // namespace

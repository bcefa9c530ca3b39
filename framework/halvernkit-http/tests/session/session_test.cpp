/*
 * Tests the session's data model directly, without middleware. Session::make builds a session from
 * an id and a JSON object, and age_flash_data returns a snapshot of the data plus the flags used
 * when it is written. Dotted keys walk objects and arrays for put_value, forget and get. Flashed
 * keys move through the `new` and `old` lists under `_flash` on each call to age_flash_data, which
 * stands for the end of one request. The last tests cover the CSRF token, regeneration,
 * invalidation and the id format.
 */
#include <halvern/json/parse.hpp>
#include <halvern/json/write.hpp>
#include <halvern/session/session.hpp>

#include <gtest/gtest.h>

#include <string>

namespace {

using halvern::json::Object;
using halvern::json::Value;
using halvern::session::Session;

Object parse(std::string_view text) { return halvern::json::parse(text)->as_object(); }

Session make(std::string_view data) {
    // A 40-letter id, the form that is_valid_id accepts.
    auto session = Session::make(std::string(40, 'a'), parse(data), false);
    EXPECT_TRUE(session);
    return std::move(*session);
}

// The data less its CSRF token, as JSON text.
std::string data_of(Session& session) {
    // Ageing also yields the data snapshot. The token and the flash lists are removed so each case
    // compares only what it put.
    Object data = session.age_flash_data().data;
    data.erase("_token");
    data.erase("_flash");
    return halvern::json::write(Value(std::move(data)));
}

TEST(SessionKeys, FollowDottedPathsThroughObjectsAndArrays) {
    struct Case {
        const char* name;
        const char* before;
        const char* key;
        std::optional<Value> put;  // none: forget
        const char* after;
    };
    // Forgetting inside an array leaves null rather than removing the slot: list.0 on ["a","b"]
    // gives [null,"b"], so "b" stays at index 1.
    const Case cases[] = {
        {"nested object made", "{}", "a.b", Value(1), R"({"a":{"b":1}})"},
        {"scalar replaced by object", R"({"a":"x"})", "a.b", Value(1), R"({"a":{"b":1}})"},
        {"index at the end appends", R"({"list":[]})", "list.0", Value("s"), R"({"list":["s"]})"},
        {"non-number in array replaces it", R"({"list":[1]})", "list.x", Value(2), R"({"list":{"x":2}})"},
        {"forget in array leaves null", R"({"list":["a","b"]})", "list.0", std::nullopt, R"({"list":[null,"b"]})"},
        {"forget member", R"({"a":{"b":1,"c":2}})", "a.b", std::nullopt, R"({"a":{"c":2}})"},
        {"forget through scalar does nothing", R"({"a":"x"})", "a.b", std::nullopt, R"({"a":"x"})"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Session session = make(c.before);
        if (c.put) {
            session.put_value(c.key, *c.put);
        } else {
            session.forget(c.key);
        }
        EXPECT_EQ(data_of(session), c.after);
    }
    Session session = make(R"({"a":{"b":1},"list":["x",{"y":true}]})");
    EXPECT_EQ(session.get<std::int64_t>("a.b"), 1);
    // A typed get returns nullopt when the value has another type, here an object read as an
    // integer.
    EXPECT_EQ(session.get<std::int64_t>("a"), std::nullopt);
    EXPECT_EQ(session.get<bool>("list.1.y"), true);
    // An index past the end, or one with trailing text like `01x`, finds nothing.
    EXPECT_EQ(session.get_value("list.2"), std::nullopt);
    EXPECT_EQ(session.get_value("list.01x"), std::nullopt);
}

TEST(SessionFlash, SurvivesExactlyOneFurtherRequestUnlessReflashed) {
    // Each round stands for one request: the handler's work, then the middleware's ageing.
    Session session = make("{}");
    // Flashing the same key twice keeps one entry: after ageing, old holds "status" once and new
    // is empty.
    session.flash("status", std::string("saved"));
    session.flash("status", std::string("saved"));
    Object first = session.age_flash_data().data;
    EXPECT_EQ(*halvern::session::keys::find(first, "_flash"), *halvern::json::parse(R"({"old":["status"],"new":[]})"));
    EXPECT_EQ(session.get<std::string>("status"), "saved");
    // reflash keeps the old keys for one more ageing, so "status" survives the second round and is
    // gone after the third.
    session.reflash();
    (void)session.age_flash_data();
    EXPECT_EQ(session.get<std::string>("status"), "saved");
    (void)session.age_flash_data();
    EXPECT_EQ(session.get<std::string>("status"), std::nullopt);

    // A key flashed again while it is old is kept for the next request.
    session.flash("note", 1);
    (void)session.age_flash_data();
    // "note" is old at this point, and flashing it again puts it back in new, so the next ageing
    // keeps it with the value 2.
    session.flash("note", 2);
    (void)session.age_flash_data();
    EXPECT_EQ(session.get<int>("note"), 2);

    // A malformed list counts as empty and is written back as an array.
    Session odd = make(R"({"_flash":{"old":"x","new":[1]}})");
    // The string under old and the number in new are both dropped, and both lists come back empty.
    Object data = odd.age_flash_data().data;
    EXPECT_EQ(*halvern::session::keys::find(data, "_flash"), *halvern::json::parse(R"({"old":[],"new":[]})"));
}

TEST(SessionLifecycle, TokenIdAndReplacedId) {
    Session fresh = make("{}");
    ASSERT_TRUE(fresh.token());
    EXPECT_TRUE(halvern::session::is_valid_id(*fresh.token()));
    // A null token is replaced with a fresh valid one, while a present string is kept as it is,
    // even one not in id form.
    EXPECT_TRUE(halvern::session::is_valid_id(*make(R"({"_token":null})").token()));
    EXPECT_EQ(make(R"({"_token":"kept"})").token(), "kept");

    Session session = make(R"({"_token":"t","keep":1})");
    const std::string first = session.id();
    // After two regenerations the snapshot still reports the first id as replaced, not the
    // intermediate one. The token changes and the data is kept.
    ASSERT_TRUE(session.regenerate());
    ASSERT_TRUE(session.regenerate());
    EXPECT_NE(session.id(), first);
    EXPECT_NE(session.token(), "t");
    EXPECT_EQ(session.get<int>("keep"), 1);
    auto snapshot = session.age_flash_data();
    EXPECT_EQ(snapshot.replaced_id, first);
    EXPECT_TRUE(snapshot.write_as_new);

    // After invalidate, the only key apart from the flash lists is a new `_token`.
    ASSERT_TRUE(session.invalidate());
    Object data = session.age_flash_data().data;
    data.erase("_flash");
    ASSERT_EQ(data.size(), 1U);
    EXPECT_TRUE(data.contains("_token"));

    // An untouched session is not marked to be written as new.
    EXPECT_FALSE(make("{}").age_flash_data().write_as_new);
    // Outside a request there is no current session.
    EXPECT_FALSE(Session::current());
    EXPECT_EQ(Session::missing().to_string(),
              "there's no session: only routes in the `web` group have one, started by StartSession");
}

TEST(SessionIds, AreFortyAsciiLettersOrDigits) {
    EXPECT_TRUE(halvern::session::is_valid_id(std::string(40, 'Z')));
    EXPECT_FALSE(halvern::session::is_valid_id(std::string(39, 'a')));
    EXPECT_FALSE(halvern::session::is_valid_id(std::string(39, 'a') + "-"));
    EXPECT_FALSE(halvern::session::is_valid_id(std::string(39, 'a') + "/"));
}

}  // namespace

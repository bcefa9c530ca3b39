/*
 * Exercises the prop resolver, which turns shared and page props into the page's props object and
 * its metadata for one request. Most tests go through resolved_text, which prints the resolved
 * page as JSON or the error as text. One string comparison thus checks both the props and metadata
 * such as deferredProps, mergeProps, onceProps, liveProps, scrollProps and rescuedProps. The
 * partial helper builds an Inertia partial reload for component C, the component every resolved
 * page here carries. Counted props with a shared call counter show which props were actually
 * evaluated.
 */
#include <halvern/inertia/props/resolver.hpp>
#include <halvern/json/parse.hpp>
#include <halvern/task/notify.hpp>
#include <halvern/task/within.hpp>
#include <halvern/trace/capture.hpp>

#include "support/requests.hpp"
#include "support/resolve.hpp"
#include "support/values.hpp"

#include <gtest/gtest.h>

#include <chrono>

namespace {

using namespace halvern::inertia::test;
using halvern::inertia::props::prop::MergeOptions;
using halvern::inertia::props::prop::OnceOptions;
using halvern::inertia::props::prop::LiveOptions;
using halvern::inertia::props::resolver::path_within;
namespace json = halvern::json;

// Resolves and renders the page as its JSON text, or as "error: " plus the failure's text, so a
// test can compare either outcome with a single string.
std::string resolved_text(const halvern::inertia::request::InertiaRequest& request, Props shared, Props page) {
    auto resolved = resolve(request, std::move(shared), std::move(page));
    if (!resolved) return "error: " + resolved.error().to_string();
    return page_text(*resolved);
}

// The same with no shared props.
std::string resolved_text(const halvern::inertia::request::InertiaRequest& request, Props page) {
    return resolved_text(request, Props(), std::move(page));
}

// Builds a partial reload of component C. An empty only string leaves out x-inertia-partial-data,
// so the request can carry just an except list passed in extra.
auto partial(std::string only, Headers extra = {}) {
    // Built by hand: the initializer list can't be extended in place.
    halvern::http::headers::HeaderMap headers;
    headers.append("x-inertia", "true");
    headers.append("x-inertia-partial-component", "C");
    if (!only.empty()) headers.append("x-inertia-partial-data", only);
    for (const auto& [name, value] : extra) headers.append(name, value);
    return halvern::inertia::request::InertiaRequest("GET", *halvern::http::uri::Uri::parse("/"), std::move(headers));
}

// A path is within a prefix when it equals it or continues with a dot after it. A shared string
// start, as in username and user, does not count, nor does a parent fall within its child.
TEST(PathWithin, DottedAncestryOnly) {
    EXPECT_TRUE(path_within("user.name", "user"));
    EXPECT_TRUE(path_within("user", "user"));
    EXPECT_FALSE(path_within("username", "user"));
    EXPECT_FALSE(path_within("user", "user.name"));
}

// On a full visit, optional and deferred props are left out and never evaluated, so calls stays
// zero. Deferred props are announced by group: ungrouped ones go under default in insertion order
// (c, e), and a named group follows.
TEST(Resolver, FullVisitSkipsOptionalAndDeferredAndAnnouncesDeferredGroups) {
    auto calls = std::make_shared<int>(0);
    Props page;
    page.insert("a", 1);
    page.insert("b", counted(calls, 2).optional());
    page.insert("c", counted(calls, 3).defer());
    page.insert("d", Prop::value(4).defer("comments"));
    page.insert("e", Prop::value(5).defer());
    EXPECT_EQ(resolved_text(make_request("GET", "/"), std::move(page)),
              R"({"component":"C","props":{"a":1},"url":"/","version":"","deferredProps":{"default":["c","e"],"comments":["d"]}})");
    EXPECT_EQ(*calls, 0);
}

TEST(Resolver, PartialReloadEvaluatesOnlyWhatItAsksFor) {
    auto calls = std::make_shared<int>(0);
    // A factory, because each resolve consumes its Props. The broken prop has no JSON form, so the
    // first partial reload passes only if broken is never evaluated; calls ends at 1 because only
    // c runs.
    auto page = [&] {
        Props props;
        props.insert("a", counted(calls, 1));
        props.insert("c", counted(calls, 3).defer());
        props.insert("broken", Prop::make(Unwritable{}));
        return props;
    };
    EXPECT_EQ(resolved_text(partial("c"), page()), R"({"component":"C","props":{"c":3},"url":"/","version":""})");
    EXPECT_EQ(*calls, 1);
    // Another component's partial reload is a full visit; so is an only list without a component.
    auto other = make_request("GET", "/", {{"x-inertia", "true"}, {"x-inertia-partial-component", "Other"}, {"x-inertia-partial-data", "c"}});
    auto no_component = make_request("GET", "/", {{"x-inertia", "true"}, {"x-inertia-partial-data", "c"}});
    // broken is removed because a full visit evaluates every plain prop and would fail on it. Both
    // requests fall back to a full visit, so a is sent and c is announced as deferred again.
    for (const auto* request : {&other, &no_component}) {
        Props props = page();
        props.remove("broken");
        EXPECT_EQ(resolved_text(*request, std::move(props)),
                  R"({"component":"C","props":{"a":1},"url":"/","version":"","deferredProps":{"default":["c"]}})");
    }
}

// Only and except paths narrow into groups and plain JSON objects, but a callback's output is kept
// whole: called.name still sends both of called's keys. The except list drops all three named
// props entirely, while username survives because it is not under user.
TEST(Resolver, OnlyAndExceptFilterGroupsAndPlainObjectsButNotCallbacks) {
    auto make = [] {
        Props user;
        user.insert("name", "Ann");
        user.insert("email", "a@x");
        Props props;
        props.insert("user", std::move(user));
        props.insert("plain", parse_json(R"({"name":"Ann","email":"a@x"})"));
        props.insert("called", Prop::callback([]() -> halvern::task::Task<CallbackOutput> {
                         co_return Produced{std::nullopt, parse_json(R"({"name":"Ann","email":"a@x"})")};
                     }));
        props.insert("username", "ann");
        return props;
    };
    EXPECT_EQ(resolved_text(partial("user.name,plain.name,called.name"), make()),
              R"({"component":"C","props":{"user":{"name":"Ann"},"plain":{"name":"Ann"},"called":{"name":"Ann","email":"a@x"}},"url":"/","version":""})");
    EXPECT_EQ(resolved_text(partial("", {{"x-inertia-partial-except", "user,plain,called"}}), make()),
              R"({"component":"C","props":{"username":"ann"},"url":"/","version":""})");
}

// The always prop is sent in full although it is missing from the only list and named in the
// except list.
TEST(Resolver, AnAlwaysPropIsSentWholeOnEveryPartialReload) {
    Props settings;
    settings.insert("theme", "dark");
    Props page;
    page.insert("settings", Prop::group(std::move(settings)).always());
    page.insert("other", 1);
    EXPECT_EQ(resolved_text(partial("other", {{"x-inertia-partial-except", "settings"}}), std::move(page)),
              R"({"component":"C","props":{"settings":{"theme":"dark"},"other":1},"url":"/","version":""})");
}

TEST(Resolver, MergeMetadata) {
    struct Case {
        MergeOptions merge;
        Headers headers;
        const char* metadata;
    };
    // Each case is a merge setting, the request headers and the metadata it yields. append=false
    // turns merging into prepending, and inner paths and match_on keys are prefixed with the
    // prop's name (data becomes posts.data). Deep merges get their own list, and resetting the
    // prop on the request drops all of its merge metadata, match keys included.
    const Case cases[] = {
        {MergeOptions{}, {}, R"("mergeProps":["posts"])"},
        {MergeOptions{.append = false}, {}, R"("prependProps":["posts"])"},
        {MergeOptions{.append_paths = {"data"}, .match_on = {"data.id"}}, {}, R"("mergeProps":["posts.data"],"matchPropsOn":["posts.data.id"])"},
        {MergeOptions{.prepend_paths = {"data"}, .append = true}, {}, R"("prependProps":["posts.data"])"},
        {MergeOptions{.match_on = {"id"}, .deep = true}, {}, R"("deepMergeProps":["posts"],"matchPropsOn":["posts.id"])"},
        {MergeOptions{.match_on = {"data.id"}}, {{"x-inertia-reset", "posts"}}, ""},
    };
    for (const Case& c : cases) {
        Props page;
        page.insert("posts", Prop::value(parse_json("[]")).merge(c.merge));
        halvern::http::headers::HeaderMap headers = header_map(c.headers);
        halvern::inertia::request::InertiaRequest request("GET", *halvern::http::uri::Uri::parse("/"), std::move(headers));
        // An empty metadata string means none at all, so no leading comma is added.
        std::string metadata = c.metadata[0] ? std::string(",") + c.metadata : "";
        EXPECT_EQ(resolved_text(request, std::move(page)),
                  R"({"component":"C","props":{"posts":[]},"url":"/","version":"")" + metadata + "}");
    }
}

// A once prop the client names in x-inertia-except-once-props is neither evaluated nor sent, yet
// still gets an onceProps entry. expiresAt is in milliseconds: the 60-second ttl is added to the
// current time in whole seconds. The result therefore falls between (before+60)*1000 and
// (after+60)*1000 and is a multiple of 1000.
TEST(Resolver, OncePropsTheClientHoldsAreNotSentButStayAnnounced) {
    auto calls = std::make_shared<int>(0);
    auto request = make_request("GET", "/", {{"x-inertia", "true"}, {"x-inertia-except-once-props", "plans"}});
    auto before = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
    Props page;
    page.insert("plans", counted(calls, 1).once(OnceOptions{.ttl_seconds = 60}));
    auto resolved = resolve(request, Props(), std::move(page));
    auto after = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
    ASSERT_TRUE(resolved);
    EXPECT_EQ(*calls, 0);
    EXPECT_TRUE(resolved->props.empty());
    const auto* state = resolved->metadata.once_props.find("plans");
    ASSERT_NE(state, nullptr);
    EXPECT_EQ(state->prop, "plans");
    ASSERT_TRUE(state->expires_at);
    EXPECT_GE(*state->expires_at, static_cast<std::uint64_t>(before + 60) * 1000);
    EXPECT_LE(*state->expires_at, static_cast<std::uint64_t>(after + 60) * 1000);
    EXPECT_EQ(*state->expires_at % 1000, 0u);

    // With refresh, a held prop is evaluated and sent again. The entry is keyed by the custom key
    // p while prop still names plans, and with no ttl expiresAt is null.
    Props refreshed;
    refreshed.insert("plans", counted(calls, 1).once(OnceOptions{.key = "p", .refresh = true}));
    EXPECT_EQ(resolved_text(request, std::move(refreshed)),
              R"({"component":"C","props":{"plans":1},"url":"/","version":"","onceProps":{"p":{"prop":"plans","expiresAt":null}}})");
    EXPECT_EQ(*calls, 1);
}

// A rescued prop that fails, whether its evaluation errors or its value has no JSON form, is left
// out of props and listed in rescuedProps in insertion order. Each failure also logs an error
// event on the inertia::props::resolver target; the first one's fields are checked.
TEST(Resolver, RescuedFailuresAreLoggedAndListed) {
    halvern::trace::fakes::Capture capture;
    Props page;
    page.insert("stats", failing("stats are down").rescue());
    page.insert("broken", Prop::make(Unwritable{}).rescue());
    page.insert("ok", 1);
    EXPECT_EQ(resolved_text(make_request("GET", "/"), std::move(page)),
              R"({"component":"C","props":{"ok":1},"url":"/","version":"","rescuedProps":["stats","broken"]})");
    auto events = capture.events("inertia::props::resolver");
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].level, halvern::trace::Level::error);
    EXPECT_EQ(events[0].message(), "rescued an Inertia prop that failed to resolve");
    EXPECT_EQ(*halvern::trace::text_of(events[0].field("prop")), "stats");
    EXPECT_EQ(*halvern::trace::text_of(events[0].field("error")), "stats are down");
}

// Resolution stops at the first unrescued failure in insertion order: the rescued a is passed over
// and c's error never surfaces. A value with no JSON form fails the page the same way, with the
// text no JSON form.
TEST(Resolver, TheFirstFailureThatIsNotRescuedFailsThePage) {
    Props page;
    page.insert("a", failing("first").rescue());
    page.insert("b", failing("second"));
    page.insert("c", failing("third"));
    auto resolved = resolve(make_request("GET", "/"), Props(), std::move(page));
    ASSERT_FALSE(resolved);
    EXPECT_EQ(resolved.error().to_string(), "second");

    Props unserialisable;
    unserialisable.insert("bad", Prop::make(Unwritable{}));
    auto failed = resolve(make_request("GET", "/"), Props(), std::move(unserialisable));
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().to_string(), "no JSON form");
}

// Live options are checked for every prop, even one the partial reload leaves out. A live prop
// with no listeners is an error, and so is combining live with merge.
TEST(Resolver, LiveChecksFailEvenForPropsAPartialReloadSkips) {
    Props page;
    page.insert("feed", Prop::value(1).live(LiveOptions{}));
    page.insert("x", 1);
    auto resolved = resolve(partial("x"), Props(), std::move(page));
    ASSERT_FALSE(resolved);
    EXPECT_EQ(resolved.error().to_string(), "the live `feed` prop must listen for at least one event");

    Props merging;
    merging.insert("feed", Prop::value(1).merge().live(LiveOptions{.listeners = {{{"c", {}}, {"E"}}}}));
    auto refused = resolve(make_request("GET", "/"), Props(), std::move(merging));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().to_string(), "the `feed` prop is live, and live props can't merge");

    Props live;
    // A valid live prop is sent and announced with its listeners and throttle; the channel given
    // with an empty second field is written with type public.
    live.insert("feed", Prop::value(1).live(LiveOptions{.throttle = 250, .listeners = {{{"posts", {}}, {"Created"}}}}));
    EXPECT_EQ(resolved_text(make_request("GET", "/"), std::move(live)),
              R"({"component":"C","props":{"feed":1},"url":"/","version":"","liveProps":{"feed":{"listeners":[{"channel":{"name":"posts","type":"public"},"events":["Created"]}],"throttle":250}}})");
}

// Dotted shared names are expanded, and sharedProps lists their top-level names (auth, not
// auth.user). A page prop with a shared name keeps the shared prop's position but takes the page's
// value. The expanded auth group ends up last, after own.
TEST(Resolver, SharedPropsAreListedByTopLevelNameAndPagePropsReplaceThemInPlace) {
    Props shared;
    shared.insert("auth.user", "ann");
    shared.insert("flash", "hi");
    shared.insert("title", "shared");
    Props page;
    page.insert("title", "page");
    page.insert("own", 1);
    EXPECT_EQ(resolved_text(make_request("GET", "/"), std::move(shared), std::move(page)),
              R"({"component":"C","props":{"flash":"hi","title":"page","own":1,"auth":{"user":"ann"}},"url":"/","version":"","sharedProps":["auth","flash","title"]})");
}

// The first page fails on bad, whose value has no JSON form, even though user is rescued. The
// second shows an async value turned into JSON, and an async error rescued, listed and logged once
// with its message.
TEST(Resolver, AsynchronousValuesBecomeJsonOrTheirErrorWhenAwaited) {
    Props page;
    page.insert("count", Prop::async_value([]() -> halvern::task::Task<halvern::Result<int>> { co_return 3; }));
    page.insert("user", Prop::async_value([]() -> halvern::task::Task<halvern::Result<std::string>> {
                    co_return std::unexpected(halvern::error::Error::msg("no user"));
                }).rescue());
    page.insert("bad", Prop::async_value([]() -> halvern::task::Task<halvern::Result<Unwritable>> { co_return Unwritable{}; }));
    auto resolved = resolve(make_request("GET", "/"), Props(), std::move(page));
    ASSERT_FALSE(resolved);
    EXPECT_EQ(resolved.error().to_string(), "no JSON form");

    halvern::trace::fakes::Capture capture;
    Props fine;
    fine.insert("count", Prop::async_value([]() -> halvern::task::Task<halvern::Result<int>> { co_return 3; }));
    fine.insert("user", Prop::async_value([]() -> halvern::task::Task<halvern::Result<std::string>> {
                    co_return std::unexpected(halvern::error::Error::msg("no user"));
                }).rescue());
    EXPECT_EQ(resolved_text(make_request("GET", "/"), std::move(fine)),
              R"({"component":"C","props":{"count":3},"url":"/","version":"","rescuedProps":["user"]})");
    ASSERT_EQ(capture.events("inertia::props::resolver").size(), 1u);
    EXPECT_EQ(*halvern::trace::text_of(capture.events("inertia::props::resolver")[0].field("error")), "no user");
}

TEST(Resolver, CallbacksOfOneLevelRunTogether) {
    // Each waits for the other to have started: run one after the other, they never finish.
    halvern::task::Notify a_started;
    halvern::task::Notify b_started;
    Props page;
    page.insert("a", Prop::callback([&]() -> halvern::task::Task<CallbackOutput> {
        a_started.notify_one();
        co_await b_started.notified();
        co_return Produced{std::nullopt, 1};
    }));
    page.insert("b", Prop::callback([&]() -> halvern::task::Task<CallbackOutput> {
        b_started.notify_one();
        co_await a_started.notified();
        co_return Produced{std::nullopt, 2};
    }));
    auto request = make_request("GET", "/");
    std::optional<halvern::inertia::props::resolver::Resolution<halvern::inertia::props::resolver::Resolved>> resolved;
    // within bounds the run at 30 seconds, so a resolver that awaited the callbacks one by one
    // makes finished false instead of hanging the test.
    bool finished = halvern::testkit::run([&]() -> halvern::task::Task<bool> {
        auto work = [&]() -> halvern::task::Task<void> {
            halvern::inertia::props::resolver::Resolver resolver(request, "C");
            auto resolving = resolver.resolve_page(Props(), std::move(page), true);
            resolved = co_await std::move(resolving);
        };
        co_return co_await halvern::task::within(std::chrono::seconds(30), work());
    }());
    ASSERT_TRUE(finished);
    ASSERT_TRUE(resolved && *resolved);
    EXPECT_EQ(json::write(json::Value((*resolved)->props)), R"({"a":1,"b":2})");
}

TEST(DottedNames, ExpandIntoGroupsInPlaceOrAtTheEnd) {
    struct Case {
        std::function<Props()> make;
        const char* props;
    };
    // A new group goes at the end, after the plain props, while an existing object is extended in
    // place. A non-object value, even a deferred prop, is replaced by the group at its position.
    // Deeper dots nest further, sibling names share one group, and an empty segment becomes an
    // empty key.
    const Case cases[] = {
        {[] { Props p; p.insert("a", 1); p.insert("user.name", "Ann"); p.insert("b", 2); return p; },
         R"({"a":1,"b":2,"user":{"name":"Ann"}})"},
        {[] { Props p; p.insert("user", parse_json(R"({"id":7})")); p.insert("x", 0); p.insert("user.name", "Ann"); return p; },
         R"({"user":{"id":7,"name":"Ann"},"x":0})"},
        {[] { Props p; p.insert("user", 5); p.insert("x", 0); p.insert("user.name", "Ann"); return p; },
         R"({"user":{"name":"Ann"},"x":0})"},
        {[] { Props p; p.insert("user", Prop::value(1).defer()); p.insert("x", 0); p.insert("user.name", "Ann"); return p; },
         R"({"user":{"name":"Ann"},"x":0})"},
        {[] { Props p; p.insert("x.y.z", 1); return p; }, R"({"x":{"y":{"z":1}}})"},
        {[] { Props p; p.insert("a.b", 1); p.insert("a.c", 2); return p; }, R"({"a":{"b":1,"c":2}})"},
        {[] { Props p; p.insert("a..b", 1); return p; }, R"({"a":{"":{"b":1}}})"},
    };
    for (const Case& c : cases) {
        auto resolved = resolve(make_request("GET", "/"), Props(), c.make());
        ASSERT_TRUE(resolved);
        EXPECT_EQ(json::write(json::Value(resolved->props)), c.props);
    }
}

// Only x.y.z is sent; x.y.w is dropped although both expand into the same x.y group.
TEST(DottedNames, APartialReloadSendsExactlyTheDottedPath) {
    Props page;
    page.insert("x.y.z", 1);
    page.insert("x.y.w", 2);
    EXPECT_EQ(resolved_text(partial("x.y.z"), std::move(page)), R"({"component":"C","props":{"x":{"y":{"z":1}}},"url":"/","version":""})");
}

// Expanding stats.extra into stats runs the stats callback, so calls becomes 1 even though the
// partial reload asks only for other and stats is not sent.
TEST(DottedNames, ACallbackTurnedIntoAGroupRunsDuringTheExpansion) {
    auto calls = std::make_shared<int>(0);
    Props page;
    page.insert("stats", counted(calls, parse_json(R"({"posts":3})")));
    page.insert("stats.extra", 1);
    page.insert("other", 0);
    EXPECT_EQ(resolved_text(partial("other"), std::move(page)), R"({"component":"C","props":{"other":0},"url":"/","version":""})");
    EXPECT_EQ(*calls, 1);

    // A plain prop's failure ends the expansion, rescued or not; a prop with options is replaced
    // without being called.
    for (bool rescue : {false, true}) {
        Props broken;
        broken.insert("stats", rescue ? failing("down").rescue() : failing("down"));
        broken.insert("stats.extra", 1);
        auto refused = resolve(make_request("GET", "/"), Props(), std::move(broken));
        ASSERT_FALSE(refused);
        EXPECT_EQ(refused.error().to_string(), "down");
    }
    Props deferred;
    deferred.insert("stats", failing("down").defer());
    deferred.insert("stats.extra", 1);
    auto resolved = resolve(make_request("GET", "/"), Props(), std::move(deferred));
    ASSERT_TRUE(resolved);
    EXPECT_EQ(json::write(json::Value(resolved->props)), R"({"stats":{"extra":1}})");
}

TEST(ScrollProps, MergePathAndScrollEntryFollowTheRequest) {
    using halvern::inertia::props::prop::ScrollOptions;
    using halvern::inertia::props::scroll::ScrollMetadata;
    // A merging scroll prop whose items sit at data, with page name page, no previous page, next
    // page 2 and current page 1.
    auto posts = [] {
        return Prop::value(parse_json(R"({"data":[1]})")).merge().scroll(ScrollOptions{"data", ScrollMetadata{"page", nullptr, 2, 1}});
    };
    // The common start of the scrollProps entry; each case appends its reset flag.
    const char* entry = R"("scrollProps":{"posts":{"pageName":"page","previousPage":null,"nextPage":2,"currentPage":1,"reset":)";
    struct Case {
        Headers headers;
        std::string metadata;
    };
    // The merge path follows the request: append by default, prepend when the merge intent header
    // asks for it, and none when the prop is reset, which also sets reset to true in the scroll
    // entry.
    const Case cases[] = {
        {{}, std::string(R"("mergeProps":["posts.data"],)") + entry + "false}}"},
        {{{"x-inertia-infinite-scroll-merge-intent", "prepend"}}, std::string(R"("prependProps":["posts.data"],)") + entry + "false}}"},
        {{{"x-inertia-reset", "posts"}}, std::string(entry) + "true}}"},
    };
    for (const Case& c : cases) {
        Props page;
        page.insert("posts", posts());
        halvern::inertia::request::InertiaRequest request("GET", *halvern::http::uri::Uri::parse("/"), header_map(c.headers));
        EXPECT_EQ(resolved_text(request, std::move(page)),
                  R"({"component":"C","props":{"posts":{"data":[1]}},"url":"/","version":"",)" + c.metadata + "}");
    }

    // Under a dotted name, the merge path carries the full name plus the inner path, and the
    // scrollProps key keeps the dotted name as written.
    Props feed;
    feed.insert("feed.posts", posts());
    EXPECT_EQ(resolved_text(make_request("GET", "/"), std::move(feed)),
              std::string(R"({"component":"C","props":{"feed":{"posts":{"data":[1]}}},"url":"/","version":"","mergeProps":["feed.posts.data"],)") +
                  R"("scrollProps":{"feed.posts":{"pageName":"page","previousPage":null,"nextPage":2,"currentPage":1,"reset":false}}})");

    // Skipped on a full visit: no scroll entry and no wrapper path, only its own merge path.
    Props deferred;
    deferred.insert("posts", posts().defer());
    EXPECT_EQ(resolved_text(make_request("GET", "/"), std::move(deferred)),
              R"({"component":"C","props":{},"url":"/","version":"","mergeProps":["posts"],"deferredProps":{"default":["posts"]}})");

    // A callback's own scroll metadata replaces the one given.
    Props called;
    called.insert("posts", Prop::callback([]() -> halvern::task::Task<CallbackOutput> {
                               co_return Produced{ScrollMetadata{"p", 1, 3, 2}, parse_json(R"({"data":[]})")};
                           })
                               .merge()
                               .scroll(ScrollOptions{"data", std::nullopt}));
    EXPECT_EQ(resolved_text(make_request("GET", "/"), std::move(called)),
              R"({"component":"C","props":{"posts":{"data":[]}},"url":"/","version":"","mergeProps":["posts.data"],)"
              R"("scrollProps":{"posts":{"pageName":"p","previousPage":1,"nextPage":3,"currentPage":2,"reset":false}}})");
}

}  // namespace

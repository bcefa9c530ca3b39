/*
 * Drives the workflow resume endpoint through a route table built from `url::routes`, on a test
 * application with an app URL, a key and the memory store as the default workflow store. The
 * fixture registers the workflow manager and a queue manager, whose fakes record dispatches, so a
 * case can see whether a delivery woke the run. Each case first makes a run wait on its token
 * through the store (create, claim, wait, release as waiting). It then sends the request and reads
 * back, by claiming again and waiting, what value reached the token.
 */
#include <halvern/crypt/hmac.hpp>
#include <halvern/http/request.hpp>
#include <halvern/http/response.hpp>
#include <halvern/http/uri.hpp>
#include <halvern/queue/fake.hpp>
#include <halvern/queue/manager.hpp>
#include <halvern/routing/signed_url.hpp>
#include <halvern/routing/table.hpp>
#include <halvern/testkit/app.hpp>
#include <halvern/workflow/manager.hpp>
#include <halvern/workflow/url.hpp>

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

// The resume endpoint on an application with the memory store, each case against a run of its
// own that waits on its token.
namespace halvern::workflow {
namespace {

using namespace std::chrono_literals;

class ResumeEndpoint : public ::testing::Test {
protected:
    ResumeEndpoint() : app_(settings()) {
        // The manager must be in the services before `store()` looks it up with `Manager::of`.
        app_.insert(std::make_shared<Manager>(app_.config().workflow, drivers::Drivers{}, app_.services().handle()));
        queue_ = std::make_shared<queue::QueueManager>(app_.config().queue, queue::QueueDrivers{},
                                                       app_.services().handle(), false);
        app_.insert(queue_);
        routing::table::RouteGroup group;
        url::routes(group);
        routing::table::BuildInput input;
        for (auto& route : group.routes()) input.routes.push_back(std::move(route));
        auto built = routing::table::RouteTable::build(std::move(input));
        // If building fails, `routes_` stays null and each test's `ASSERT_NE` stops it.
        if (built) routes_ = *built;
    }

    static config::Config settings() {
        config::Config config;
        config.app.url = "http://journal.test";
        config.app.key = "resume-key";
        config.workflow.default_ = "memory";
        return config;
    }

    // Whichever store the workflow manager serves as default; this test's settings make it the
    // memory store.
    std::shared_ptr<store::Store> store() { return *Manager::of(app_.services())->store(); }

    /// A run that waits on `token` for its first value.
    RunId waiting_on(const std::string& token) {
        store::NewRun run{.id = str::random::uuid7(), .workflow = "tests.endpoint", .input = "null", .context = "{}",
                          .connection = "database", .queue = "default", .tokens = {token},
                          .created_at = app_.now(), .wake_at = app_.now()};
        const RunId id = run.id;
        EXPECT_TRUE(app_.run(store()->create(std::move(run))));
        auto claim = std::get<store::Claim>(*app_.run(store()->claim(id, 60s)));
        // Wait number 1 finds nothing delivered yet, so the token now has this run as its waiter.
        EXPECT_EQ(*app_.run(store()->wait(id, claim.lease, token, 1)), store::Waited(store::waited::Waiting{}));
        // Releasing as waiting gives up the lease, so `delivered` can claim the run again later.
        EXPECT_TRUE(*app_.run(store()->release(id, claim.lease, store::Waiting{std::nullopt}, app_.now())));
        return id;
    }

    /// The value delivered to the run's token, if any.
    std::optional<std::string> delivered(RunId id, const std::string& token) {
        auto claimed = *app_.run(store()->claim(id, 60s));
        const auto* claim = std::get_if<store::Claim>(&claimed);
        // A marker that equals no case's expected value, so an unclaimable run fails the
        // comparison visibly.
        if (claim == nullptr) return "(not claimable)";
        // Wait number 1 returns whatever the endpoint delivered to the token; any other answer
        // means nothing arrived.
        store::Waited waited = *app_.run(store()->wait(id, claim->lease, token, 1));
        if (const auto* value = std::get_if<store::waited::Value>(&waited)) return value->value;
        return std::nullopt;
    }

    /// The request carries no content type: one that says JSON has the body read by the request's
    /// loader, which refuses a body that isn't JSON before the endpoint sees it.
    http::response::Response call(std::string method, const std::string& target, std::string body) {
        http::request::Request request(std::move(method), *http::uri::Uri::parse(target), {}, std::move(body));
        // Sets the host to match the configured app URL.
        request.headers().append("host", "journal.test");
        return app_.run(routes_->router()(std::move(request)));
    }

    /// A signed link of the endpoint for `query` as it stands.
    std::string signed_link(const std::string& query) {
        const config::app::App& app = app_.config().app;
        // Signs the app URL, the endpoint path and the query with HMAC-SHA256 under the app key.
        // This lets a case sign queries that `url::resume_url` would never build.
        const std::string text = routing::signed_url::signed_text(app.url, url::kPath, {std::string_view(query)});
        return fmt::format("{}?{}&signature={}", url::kPath, query,
                           crypt::hmac::sha256_hex(*app.key, {std::string_view(text)}));
    }

    template <class Guard>
    static std::size_t dispatched(Guard& fake) {
        // The fake's recording is guarded by its entry's mutex, so read it only under the lock.
        std::lock_guard lock(fake.entry()->mutex);
        return fake.entry()->recording.dispatched.size();
    }

    testkit::App app_;
    std::shared_ptr<queue::QueueManager> queue_;
    std::shared_ptr<routing::table::RouteTable> routes_;
};

TEST_F(ResumeEndpoint, AnswersEachKindOfRequestAsItsCaseSays) {
    struct Case {
        const char* name;
        std::string method;
        /// The URL's query for the case's token `{}`: signed, or changed after signing.
        std::function<std::string(const config::app::App&, const std::string&)> url;
        std::string body;
        std::uint16_t status;
        std::string text;              ///< the answer's body (a prefix of it)
        std::optional<std::string> value;  ///< what the run's token received
    };
    auto signed_for = [](std::optional<json::Value> value = std::nullopt) {
        // With a value, the value travels in the signed query and takes precedence over any body.
        return [value](const config::app::App& app, const std::string& token) { return url::resume_url(app, token, value); };
    };
    const std::string path = "http://journal.test/_workflow/resume";
    const std::vector<Case> cases = {
        {"a JSON body", "POST", signed_for(), R"({"approved":true})", 202, "", R"({"approved":true})"},
        {"the query's value over the body", "POST", signed_for(json::Value(5)), R"({"ignored":1})", 202, "", "5"},
        {"a GET without a value", "GET", signed_for(), "", 202, "", "null"},
        {"an unknown token", "GET",
         [](const config::app::App& app, const std::string&) { return url::resume_url(app, "nobody-holds-this"); }, "",
         404, "", std::nullopt},
        {"a tampered token", "GET",
         [](const config::app::App& app, const std::string& token) {
             std::string link = url::resume_url(app, token);
             // Changes the token after signing, so the signature no longer matches.
             return link.replace(link.find(token), token.size(), token + "x");
         },
         "", 403, "Invalid signature.", std::nullopt},
        {"an expired link", "GET",
         [](const config::app::App& app, const std::string& token) {
             // An expiry the application's clock is already past.
             return url::resume_url(app, token, std::nullopt, Timestamp(std::chrono::seconds(1'000'000'000)));
         },
         "", 403, "The signature has expired.", std::nullopt},
        {"a link that hasn't expired", "GET",
         [](const config::app::App& app, const std::string& token) {
             // An expiry still ahead of the application's clock.
             return url::resume_url(app, token, json::Value("late"), Timestamp(std::chrono::seconds(4'000'000'000)));
         },
         "", 202, "", R"("late")"},
        {"HEAD", "HEAD", signed_for(), "", 405, "A HEAD request doesn't resume a workflow.", std::nullopt},
        {"a body that isn't JSON", "POST", signed_for(), "{nope", 400, "Invalid JSON body: ", std::nullopt},
    };
    ASSERT_NE(routes_, nullptr);
    for (const Case& item : cases) {
        SCOPED_TRACE(item.name);
        // A fresh fake per case, so the dispatch count starts at zero each time.
        auto fake = queue_->fakes().install();
        // The case's index gives each case its own token, and so its own waiting run.
        const std::string token = std::string("token-") + std::to_string(&item - cases.data());
        const RunId id = waiting_on(token);
        const std::string link = item.url(app_.config().app, token);
        // A starts-with check: the link must begin with the app URL's endpoint.
        ASSERT_EQ(link.rfind(path, 0), 0u) << link;
        // Strips the scheme and host, leaving the path and query the router matches.
        http::response::Response answer = call(item.method, link.substr(std::string("http://journal.test").size()), item.body);
        EXPECT_EQ(answer.status(), item.status);
        EXPECT_EQ(answer.body().substr(0, item.text.size()), item.text);
        // An empty expected text would match any body as a prefix, so the whole body is checked
        // instead.
        if (item.text.empty()) {
            EXPECT_EQ(answer.body(), "");
        }
        EXPECT_EQ(dispatched(fake), item.value ? 1u : 0u);  // a delivery wakes the waiting run at once
        EXPECT_EQ(delivered(id, token), item.value);
    }
}

TEST_F(ResumeEndpoint, RefusesASignedLinkWithoutATokenAndFailsOnAQueryValueThatIsntJson) {
    ASSERT_NE(routes_, nullptr);
    // Correctly signed, but with no `workflow_token` parameter, so the endpoint answers 400 rather
    // than 403.
    http::response::Response untokened = call("GET", signed_link("other=1"), "");
    EXPECT_EQ(untokened.status(), 400);
    EXPECT_EQ(untokened.body(), "The URL isn't a workflow resume URL.");
    // The query's value is part of the signed link: text that isn't JSON there is the link's
    // maker's fault, a server error, and nothing is delivered.
    const RunId id = waiting_on("token-q");
    // `%7B` decodes to `{`, making the value the text `{nope`.
    http::response::Response broken = call("GET", signed_link("workflow_token=token-q&workflow_value=%7Bnope"), "");
    EXPECT_EQ(broken.status(), 500);
    EXPECT_EQ(delivered(id, "token-q"), std::nullopt);
}

}  // namespace
}  // namespace halvern::workflow

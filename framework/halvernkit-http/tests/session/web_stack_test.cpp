/*
 * Runs the `web` middleware stack end to end on requests built in-process: EncryptCookies, then
 * StartSession, then PreventRequestForgery, around a handler given per test. Stack builds each
 * request with a host, a JSON accept header and the cookies its jar holds. It attaches config, an
 * encrypter and a service container carrying the session backend, runs the pipeline, and feeds
 * set-cookie headers back into the jar. Consecutive sends therefore act like one browser. Tests
 * cover cookie encryption and key rotation, session ids and flash across requests, cookie-driver
 * limits and the CSRF checks.
 */
#include <halvern/config/config.hpp>
#include <halvern/container/bindings.hpp>
#include <halvern/container/services.hpp>
#include <halvern/cookie/builder.hpp>
#include <halvern/cookie/encrypt_cookies.hpp>
#include <halvern/crypt/hmac.hpp>
#include <halvern/http/flash.hpp>
#include <halvern/json/parse.hpp>
#include <halvern/session/forgery.hpp>
#include <halvern/session/memory_store.hpp>
#include <halvern/session/session.hpp>
#include <halvern/session/start_session.hpp>
#include <halvern/testkit/run.hpp>
#include <halvern/trace/capture.hpp>

#include <gtest/gtest.h>

#include <functional>
#include <map>

namespace {

namespace pipeline = halvern::http::middleware::pipeline;
using halvern::cookie::EncryptCookies;
using halvern::crypt::Encrypter;
using halvern::session::Session;
using halvern::session::forgery::PreventRequestForgery;
using halvern::session::middleware::StartSession;
using pipeline::Request;
using pipeline::Response;
using halvern::task::Task;

using Handler = std::function<Response(Request&)>;

// The `web` group around a handler, with an application key, a memory store (or the cookie
// driver) and a browser's cookie jar holding what the responses set.
struct Stack {
    std::shared_ptr<halvern::config::Config> config = std::make_shared<halvern::config::Config>();
    std::shared_ptr<halvern::session::store::MemoryStore> store = std::make_shared<halvern::session::store::MemoryStore>();
    std::map<std::string, std::string> jar;  // raw (encrypted) values
    // When true, the backend gets a null store, and the session then lives in the cookie, as the
    // cookie-driver test shows.
    bool cookie_driver = false;
    // Order matters: tests that drop EncryptCookies or run PreventRequestForgery alone get 500
    // answers. Tests replace entries here to change a layer's settings.
    std::vector<pipeline::MiddlewarePtr> layers = {std::make_shared<EncryptCookies>(), std::make_shared<StartSession>(),
                                                   std::make_shared<PreventRequestForgery>()};

    // A fresh key for each Stack; the requests, encrypter() and plain() all derive from it.
    Stack() { config->app.key = Encrypter::generate_key(config->app.cipher); }

    Encrypter encrypter() const { return *Encrypter::from_config(config->app); }

    Response send(std::string method, std::string target, const Handler& handler,
                  std::vector<std::pair<std::string, std::string>> headers = {}, std::string body = {}) {
        halvern::container::bindings::Bindings bindings;
        // The backend is rebuilt on each send but shares the same store, so sessions persist
        // across requests.
        bindings.instance(std::make_shared<halvern::session::middleware::Backend>(
            halvern::session::middleware::Backend{cookie_driver ? nullptr : store}));
        auto services = std::make_shared<halvern::container::services::Services>(
            halvern::container::services::Services::make({}, config, std::move(bindings).take_slots()));
        halvern::http::headers::HeaderMap map;
        map.append("host", "journal.test");
        map.append("accept", "application/json");
        std::string cookies;
        // Joins the jar into one cookie header of `name=value; name=value`, with the raw encrypted
        // values the responses set.
        for (const auto& [name, value] : jar) cookies += (cookies.empty() ? "" : "; ") + name + "=" + value;
        if (!cookies.empty()) map.append("cookie", cookies);
        for (auto& [name, value] : headers) map.append(name, value);
        Request request(std::move(method), *halvern::http::uri::Uri::parse(target), std::move(map), std::move(body));
        // The middleware finds the config, encrypter and services through these request
        // extensions.
        request.extensions().insert(std::shared_ptr<const halvern::config::Config>(config));
        request.extensions().insert(halvern::crypt::EncrypterResult(Encrypter::from_config(config->app)));
        request.extensions().insert(services);
        // The handler is the innermost step; the request reaches it by value and is passed to the
        // handler as a reference.
        pipeline::Pipeline chain(layers, [handler](Request request) -> Task<Response> { co_return handler(request); });
        // testkit::run drives the pipeline's task to its response.
        Response response = halvern::testkit::run(chain.call(std::move(request)));
        for (std::string_view line : response.headers().get_all("set-cookie")) {
            auto cookie = halvern::cookie::parse_header(line);
            if (!cookie) continue;
            // The jar keeps the raw text between the first `=` and the first `;`, not the parsed
            // value, so later requests send back exactly what was set.
            std::string raw(line.substr(0, line.find(';')));
            raw = raw.substr(raw.find('=') + 1);
            // An empty value counts as a deletion and removes the cookie from the jar.
            if (cookie->value.empty()) {
                jar.erase(cookie->name);
            } else {
                jar[cookie->name] = raw;
            }
        }
        return response;
    }

    // The plain value of a cookie the jar holds.
    std::optional<std::string> plain(const std::string& name) const {
        auto found = jar.find(name);
        if (found == jar.end()) return std::nullopt;
        std::string_view line = found->second;
        // Wraps the stored value in a one-cookie header so request_cookies parses it as a request
        // would, then decrypts it bound to its name.
        std::string header = name + "=" + std::string(line);
        std::string_view lines[] = {header};
        auto cookies = halvern::cookie::request_cookies(std::span<const std::string_view>(lines));
        return halvern::cookie::decrypt_cookie_value(name, cookies.at(0).value, encrypter());
    }
};

Response ok(Request&) { return Response::text(200, "ok"); }

// The message of an error answer, as the JSON error page gives it.
std::string message_of(const Response& response) {
    auto page = halvern::json::parse(response.body());
    // Falls back to the raw body when it is not a JSON object with a message.
    if (!page || !page->is_object() || page->as_object().find("message") == nullptr) return response.body();
    return page->as_object().find("message")->as_string();
}

TEST(CookieValues, AreBoundToTheirNameAndReadUnderPreviousKeys) {
    auto config = std::make_shared<halvern::config::Config>();
    config->app.key = Encrypter::generate_key(config->app.cipher);
    Encrypter encrypter = *Encrypter::from_config(config->app);
    auto value = halvern::cookie::encrypt_cookie_value("theme", "dark", encrypter);
    ASSERT_TRUE(value);
    std::string plain = *encrypter.decrypt_string(*value);
    // The plaintext is a hex HMAC-SHA1 of the name plus "v2" under the app key, then `|` and the
    // value. This prefix ties the value to its cookie name.
    std::string prefix = halvern::crypt::hmac::to_hex(halvern::crypt::hmac::sha1(encrypter.key(), {"themev2"}));
    EXPECT_EQ(plain, prefix + "|dark");
    EXPECT_EQ(halvern::cookie::decrypt_cookie_value("theme", *value, encrypter), "dark");
    // The same ciphertext read under name "b" fails the prefix check.
    EXPECT_EQ(halvern::cookie::decrypt_cookie_value("b", *value, encrypter), std::nullopt);
    EXPECT_EQ(halvern::cookie::decrypt_cookie_value("theme", "not a payload", encrypter), std::nullopt);

    // After rotation the old key sits in previous_keys, and values encrypted under it still
    // decrypt.
    std::string old_key = *config->app.key;
    config->app.key = Encrypter::generate_key(config->app.cipher);
    config->app.previous_keys = {old_key};
    Encrypter rotated = *Encrypter::from_config(config->app);
    EXPECT_EQ(halvern::cookie::decrypt_cookie_value("theme", *value, rotated), "dark");
}

TEST(EncryptCookies, EncryptsOnTheWayOutAndDecryptsOnTheWayIn) {
    Stack stack;
    halvern::trace::fakes::Capture capture;
    Response first = stack.send("GET", "/", [](Request&) {
        Response response = Response::text(200, "");
        response.headers().append("set-cookie", "theme=dark; Path=/");
        // This value can't be parsed, so the layer leaves it out of the response and logs it once.
        response.headers().append("set-cookie", "secret=\xff\xfe; Path=/");
        return response;
    });
    // The unreadable cookie is logged by its name, never with its value.
    const auto events = capture.events("halvern::cookie");
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].message(), "a cookie that can't be parsed wasn't sent");
    EXPECT_EQ(events[0].field("cookie"), halvern::trace::Value(std::string("secret")));
    // Three set-cookie headers remain: theme and two set by the rest of the stack, while the
    // unreadable one is gone.
    EXPECT_EQ(first.headers().get_all("set-cookie").size(), 3u);
    EXPECT_EQ(first.status(), 200);
    // The jar holds ciphertext, and plain() decrypts it back.
    EXPECT_NE(stack.jar.at("theme"), "dark");
    EXPECT_EQ(stack.plain("theme"), "dark");
    std::optional<std::string> seen;
    // On the way in, the handler sees the decrypted value.
    stack.send("GET", "/", [&](Request& request) {
        seen = request.cookie("theme");
        return Response::text(200, "");
    });
    EXPECT_EQ(seen, "dark");

    // A value moved to another name, or one that doesn't decrypt, is dropped.
    stack.jar["other"] = stack.jar.at("theme");
    // The copy under "other" fails because of the name binding shown in CookieValues, and "x" is
    // no payload at all, so neither reaches the handler.
    stack.jar["junk"] = "x";
    bool has_junk = true;
    stack.send("GET", "/", [&](Request& request) {
        has_junk = request.cookie("other") || request.cookie("junk");
        return Response::text(200, "");
    });
    EXPECT_FALSE(has_junk);
}

TEST(EncryptCookies, ExceptedNamesStayPlainAndQueuedCookiesReplaceTheirPlace) {
    Stack stack;
    // Exemption goes by exact name. `Theme` doesn't cover `theme`, which is still encrypted and
    // decrypts through plain(), while `plain` goes out as written.
    stack.layers.front() = std::make_shared<EncryptCookies>(EncryptCookies::except({"Theme", "plain"}));
    Response response = stack.send("GET", "/", [](Request& request) {
        auto* queue = request.extensions().get<halvern::cookie::QueuedCookies>();
        // Queued cookies with the same name and path replace each other, so only "two" goes out
        // for the default path.
        queue->queue(halvern::cookie::builder::build("plain", "one"));
        queue->queue(halvern::cookie::builder::build("plain", "two"));
        // "three" on /admin is a separate cookie and is kept beside "two".
        auto elsewhere = halvern::cookie::builder::build("plain", "three");
        elsewhere.attributes.path = "/admin";
        queue->queue(elsewhere);
        Response answer = Response::text(200, "");
        answer.headers().append("set-cookie", "theme=dark");
        return answer;
    });
    std::vector<std::string> plain;
    for (std::string_view line : response.headers().get_all("set-cookie")) {
        if (line.starts_with("plain=")) plain.emplace_back(line.substr(0, line.find(';')));
    }
    EXPECT_EQ(plain, (std::vector<std::string>{"plain=two", "plain=three"}));
    EXPECT_EQ(stack.plain("theme"), "dark");
}

TEST(StartSession, GivesAVisitorANewIdAndKeepsTheStoredOne) {
    Stack stack;
    std::string first_id;
    Response first = stack.send("GET", "/", [&](Request& request) {
        first_id = Session::of(request)->id();
        return Response::text(200, "");
    });
    const std::string cookie_name = stack.config->session.cookie;
    ASSERT_TRUE(stack.plain(cookie_name));
    EXPECT_EQ(*stack.plain(cookie_name), first_id);
    bool has_max_age = false;
    for (std::string_view line : first.headers().get_all("set-cookie")) {
        if (line.starts_with(cookie_name + "=")) {
            // The session cookie carries Max-Age=7200, that is two hours, along with HttpOnly and
            // SameSite=Lax.
            has_max_age = line.find("; Max-Age=7200") != std::string_view::npos;
            EXPECT_NE(line.find("; HttpOnly"), std::string_view::npos);
            EXPECT_NE(line.find("; SameSite=Lax"), std::string_view::npos);
        }
    }
    EXPECT_TRUE(has_max_age);
    // The store holds the session under its id, and a `_token` was written on the first request.
    auto stored = halvern::testkit::run(stack.store->read(first_id, std::chrono::hours(2)));
    ASSERT_TRUE(stored && *stored);
    EXPECT_TRUE(halvern::json::parse(**stored)->as_object().contains("_token"));

    std::string second_id;
    // The jar now sends the session cookie back, so the same id is used.
    stack.send("GET", "/", [&](Request& request) {
        second_id = Session::of(request)->id();
        return Response::text(200, "");
    });
    EXPECT_EQ(second_id, first_id);

    // An id the store doesn't know (or not one of ours) is never taken over.
    for (std::string chosen : {std::string(40, 'x'), std::string(39, 'x'), std::string(39, 'x') + "-"}) {
        SCOPED_TRACE(chosen);
        // Each id is encrypted correctly under the session cookie's name, so only the id itself
        // decides the outcome.
        stack.jar[cookie_name] = *halvern::cookie::encrypt_cookie_value(cookie_name, chosen, stack.encrypter());
        std::string id;
        stack.send("GET", "/", [&](Request& request) {
            id = Session::of(request)->id();
            return Response::text(200, "");
        });
        EXPECT_NE(id, chosen);
        EXPECT_TRUE(halvern::session::is_valid_id(id));
    }
}

TEST(StartSession, FlashedDataReachesTheNextRequestOnly) {
    Stack stack;
    // The same-origin fetch header lets this POST through PreventRequestForgery without a token.
    stack.send("POST", "/", [](Request&) {
        Response response(302);
        halvern::http::flash::Flash flash;
        flash.put("status", std::string("saved"));
        // The flash is attached to the response, not written to the session; the next request
        // reads it through the session.
        response.extensions().insert(std::move(flash));
        return response;
    }, {{"sec-fetch-site", "same-origin"}});
    std::vector<std::optional<std::string>> seen;
    Handler read = [&](Request& request) {
        seen.push_back(Session::of(request)->get<std::string>("status"));
        return Response::text(200, "");
    };
    stack.send("GET", "/", read);
    stack.send("GET", "/", read);
    // The first GET sees "status", and the second finds it aged out.
    EXPECT_EQ(seen, (std::vector<std::optional<std::string>>{"saved", std::nullopt}));
}

TEST(StartSession, CookieDriverKeepsTheSessionInTheCookie) {
    Stack stack;
    stack.cookie_driver = true;
    stack.send("GET", "/", [](Request& request) {
        Session::of(request)->put("n", 3);
        return Response::text(200, "");
    });
    // The cookie's plaintext is JSON holding `data` and `expires`.
    auto payload = halvern::json::parse(*stack.plain(stack.config->session.cookie));
    ASSERT_TRUE(payload);
    EXPECT_TRUE(payload->as_object().contains("expires"));
    EXPECT_EQ(payload->as_object().find("data")->as_object().find("n")->as_number().to_int64(), 3);
    std::optional<int> n;
    stack.send("GET", "/", [&](Request& request) {
        n = Session::of(request)->get<int>("n");
        return Response::text(200, "");
    });
    EXPECT_EQ(n, 3);

    // A session too large for a browser's cookie fails the request in the testing environment.
    stack.config->app.environment = halvern::config::app::Environment::named("testing");
    // In the testing environment, a cookie session of this size fails with 500. Production is
    // restored afterwards for the rest of the test.
    Response oversized = stack.send("GET", "/", [](Request& request) {
        Session::of(request)->put("big", std::string(4000, 'x'));
        return Response::text(200, "");
    });
    EXPECT_EQ(oversized.status(), 500);
    stack.config->app.environment = halvern::config::app::Environment::named("production");

    // Without cookie encryption in front, every request of the group fails.
    stack.layers.erase(stack.layers.begin());
    // Erasing the front layer removes EncryptCookies.
    Response refused = stack.send("GET", "/", ok);
    EXPECT_EQ(refused.status(), 500);
    EXPECT_EQ(message_of(refused), "the `cookie` session driver requires the EncryptCookies middleware");

    // Putting EncryptCookies back with the session cookie exempted is also refused, with its own
    // message.
    stack.layers.insert(stack.layers.begin(), std::make_shared<EncryptCookies>(
                                                  EncryptCookies::except({stack.config->session.cookie})));
    EXPECT_EQ(message_of(stack.send("GET", "/", ok)),
              "the `cookie` session driver requires the `halvern_session` cookie to be encrypted: remove it from "
              "`EncryptCookies::except`");
}

// A value nested `levels` deep: arrays inside arrays around a number.
halvern::json::Value nested(std::size_t levels) {
    // For example, levels 2 gives [[1]], and levels 0 gives the bare number.
    halvern::json::Value value(halvern::json::Number::from(1));
    for (std::size_t i = 0; i < levels; ++i) value = halvern::json::Value(halvern::json::Array{std::move(value)});
    return value;
}

// What a session holds, under either driver, reads back on the next request; what wouldn't read
// back (too deep, too large) fails the request that writes it and leaves the stored session be.
TEST(StartSession, WritesOnlyWhatReadsBack) {
    struct Case {
        bool cookie_driver;
        std::size_t levels;  // of the value under "v", beside the session's own object
        std::size_t bytes;   // of a text under "t"
        bool written;
    };
    // The stored session's text nests one level more than its values, the cookie's two.
    const Case cases[] = {
        {false, 127, 0, true},  {false, 128, 0, false}, {true, 126, 0, true},
        {true, 127, 0, false},  {false, 0, 1000 * 1000, true}, {false, 0, 1100 * 1000, false},
    };
    // By the note above, 127 value levels nest 128 deep in the stored text and pass, while 128
    // fails. The cookie adds one more level, so 126 passes and 127 fails. Text of 1,000,000 bytes
    // passes and 1,100,000 fails.
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "cookie " << c.cookie_driver << ", levels " << c.levels << ", bytes " << c.bytes);
        Stack stack;
        stack.cookie_driver = c.cookie_driver;
        // The first request stores `kept`, so a refused write can be shown to leave the earlier
        // session intact.
        stack.send("GET", "/", [](Request& request) {
            Session::of(request)->put("kept", std::string("yes"));
            return Response::text(200, "");
        });
        // The second request adds the deep or large value, and a 500 means the session write was
        // refused.
        Response writing = stack.send("GET", "/", [&](Request& request) {
            if (c.levels > 0) Session::of(request)->put_value("v", nested(c.levels));
            if (c.bytes > 0) Session::of(request)->put("t", std::string(c.bytes, 'x'));
            return Response::text(200, "");
        });
        EXPECT_EQ(writing.status(), c.written ? 200 : 500) << message_of(writing);
        std::optional<std::string> kept;
        bool has_value = false;
        // The third request checks that `kept` survives either way and that v or t is present only
        // when written.
        stack.send("GET", "/", [&](Request& request) {
            kept = Session::of(request)->get<std::string>("kept");
            has_value = Session::of(request)->get<halvern::json::Value>(c.levels > 0 ? "v" : "t").has_value();
            return Response::text(200, "");
        });
        EXPECT_EQ(kept, std::optional<std::string>("yes")) << "the session reads back";
        EXPECT_EQ(has_value, c.written);
    }
}

TEST(PreventRequestForgery, NeedsTheTokenOrASameOriginFetch) {
    Stack stack;
    Response page = stack.send("GET", "/login", ok);
    ASSERT_EQ(page.status(), 200);
    // The XSRF-TOKEN cookie is set without HttpOnly, the form that a script can read and echo
    // back.
    bool xsrf_http_only = true;
    for (std::string_view line : page.headers().get_all("set-cookie")) {
        if (line.starts_with("XSRF-TOKEN=")) xsrf_http_only = line.find("HttpOnly") != std::string_view::npos;
    }
    EXPECT_FALSE(xsrf_http_only);
    // token is the decrypted value, accepted in `_token` or x-csrf-token. echoed is the cookie's
    // encrypted text, which x-xsrf-token accepts.
    const std::string token = *stack.plain("XSRF-TOKEN");
    const std::string echoed = stack.jar.at("XSRF-TOKEN");
    // As a script's encodeURIComponent writes it.
    std::string encoded;
    // Percent-encodes only `=`, `+` and `/`. The assertion below makes sure the ciphertext holds
    // at least one of them, so this case really differs from the raw one.
    for (char c : echoed) encoded += c == '=' ? "%3D" : c == '+' ? "%2B" : c == '/' ? "%2F" : std::string(1, c);
    ASSERT_NE(encoded, echoed);
    const std::string form = "application/x-www-form-urlencoded";
    const std::string boundary = "multipart/form-data; boundary=b";
    // The `_token` part comes after a file part, so it is found only if the body is read past the
    // upload.
    const std::string file_first = "--b\r\nContent-Disposition: form-data; name=\"cover\"; filename=\"a.txt\"\r\n"
                                   "Content-Type: text/plain\r\n\r\nhello\r\n--b\r\nContent-Disposition: form-data; "
                                   "name=\"_token\"\r\n\r\n" + token + "\r\n--b--\r\n";
    struct Case {
        const char* name;
        std::string method;
        std::vector<std::pair<std::string, std::string>> headers;
        std::string body;
        std::uint16_t status;
    };
    // A same-origin fetch passes without a token, but same-site and cross-site don't. An empty
    // `_token` falls back to x-csrf-token. x-xsrf-token takes only the encrypted cookie text, raw
    // or percent-encoded, and not the plain token. TRACE is checked and HEAD isn't.
    const std::vector<Case> cases = {
        {"no token", "POST", {}, "", 419},
        {"same-origin", "POST", {{"sec-fetch-site", "same-origin"}}, "", 200},
        {"same-site", "POST", {{"sec-fetch-site", "same-site"}}, "", 419},
        {"cross-site", "DELETE", {{"sec-fetch-site", "cross-site"}}, "", 419},
        {"form field", "POST", {{"content-type", form}}, "_token=" + token, 200},
        {"empty field, header", "PUT", {{"content-type", form}, {"x-csrf-token", token}}, "_token=", 200},
        {"wrong field", "PATCH", {{"content-type", form}}, "_token=" + std::string(40, 'a'), 419},
        {"x-csrf-token", "POST", {{"x-csrf-token", token}}, "", 200},
        {"plain token in x-xsrf-token", "POST", {{"x-xsrf-token", token}}, "", 419},
        {"cookie echoed", "POST", {{"x-xsrf-token", echoed}}, "", 200},
        {"cookie echoed percent-encoded", "POST", {{"x-xsrf-token", encoded}}, "", 200},
        {"TRACE is checked", "TRACE", {}, "", 419},
        {"HEAD passes", "HEAD", {}, "", 200},
        {"multipart token after a file", "POST", {{"content-type", boundary}}, file_first, 200},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto headers = c.headers;
        // A content-length is sent with every body so the layer can read it.
        if (!c.body.empty()) headers.emplace_back("content-length", std::to_string(c.body.size()));
        Response response = stack.send(c.method, "/login", ok, headers, c.body);
        EXPECT_EQ(response.status(), c.status);
        // Every refusal here is a 419 with the same message.
        if (c.status == 419) {
            EXPECT_EQ(message_of(response), "CSRF token mismatch.");
        }
    }

    // With origin_only set, the token doesn't count: without a same-origin fetch header, even a
    // valid x-csrf-token gets 403.
    auto origin_only = std::make_shared<PreventRequestForgery>();
    origin_only->origin_only = true;
    stack.layers.back() = origin_only;
    Response refused = stack.send("POST", "/login", ok, {{"x-csrf-token", token}});
    EXPECT_EQ(refused.status(), 403);
    EXPECT_EQ(message_of(refused), "Origin mismatch.");

    auto same_site = std::make_shared<PreventRequestForgery>();
    same_site->allow_same_site = true;
    same_site->except = {"api/*"};
    stack.layers.back() = same_site;
    EXPECT_EQ(stack.send("POST", "/login", ok, {{"sec-fetch-site", "same-site"}}).status(), 200);
    EXPECT_EQ(stack.send("POST", "/api/x", ok).status(), 200);
    EXPECT_EQ(stack.send("POST", "/api/", ok).status(), 419);
}

TEST(PreventRequestForgery, ExemptPathsMatchWholeTrimmedPaths) {
    using halvern::session::forgery::path_is_exempt;
    EXPECT_TRUE(path_is_exempt("/webhooks/github", "webhooks/*"));
    EXPECT_FALSE(path_is_exempt("/webhooks", "webhooks/*"));
    EXPECT_FALSE(path_is_exempt("/webhooks/", "/webhooks/*"));
    EXPECT_TRUE(path_is_exempt("/a/b/c", "a/*/c"));
    EXPECT_TRUE(path_is_exempt("/stripe", "/stripe/"));
    EXPECT_FALSE(path_is_exempt("/Stripe", "stripe"));
}

TEST(PreventRequestForgery, NeedsASession) {
    Stack stack;
    // With only PreventRequestForgery in the stack, no session exists and the layer answers 500.
    stack.layers = {std::make_shared<PreventRequestForgery>()};
    Response response = stack.send("POST", "/", ok);
    EXPECT_EQ(response.status(), 500);
    EXPECT_EQ(message_of(response), "PreventRequestForgery needs a session: it must run after StartSession");
}

}  // namespace

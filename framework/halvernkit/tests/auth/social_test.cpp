/*
 * Tests social sign-in in four parts: how SocialError maps to an HTTP status and text, the
 * endpoints and scopes of the built-in provider drivers, how the Google and Microsoft drivers turn
 * ID token claims into a SocialUser, and the redirect and callback flow run through a test app.
 * The SocialLogin fixture builds an app with three configured providers, a fake HTTP stack and one
 * session that every request carries. Because requests share that session, the state written by
 * redirect is visible to the later callback and to the test. Most tests install fakes with
 * prevent_stray_requests, and the recordings show exactly which outbound calls a step made.
 */
#include <halvern/auth/social.hpp>
#include <halvern/auth/social/providers.hpp>
#include <halvern/config/config.hpp>
#include <halvern/crypt/base64.hpp>
#include <halvern/http/client.hpp>
#include <halvern/http/client/fake.hpp>
#include <halvern/http/input.hpp>
#include <halvern/json/parse.hpp>
#include <halvern/json/write.hpp>
#include <halvern/session/session.hpp>
#include <halvern/testkit/app.hpp>
#include <halvern/testkit/run.hpp>

#include <gtest/gtest.h>

namespace {

namespace social = halvern::auth::social;
namespace providers = halvern::auth::social::providers;
using halvern::http::client::fake::FakeResponse;
using halvern::http::client::fake::Fakes;
using halvern::http::request::Request;
using halvern::json::Value;
using halvern::task::Task;
using social::SocialError;
using social::drivers::TokenContext;

// Dereferences the parse result without checking it, so it is called only on JSON literals written
// in these tests.
Value parse(std::string_view text) { return *halvern::json::parse(text); }

// An ID token whose payload is `claims` (header and signature are not read).
std::string id_token(std::string_view claims) {
    // Only the middle segment carries data; the literal third segment just gives the token the
    // three dot-separated parts the drivers split on.
    return halvern::crypt::base64::encode_url(R"({"alg":"RS256"})") + "." + halvern::crypt::base64::encode_url(claims) +
           ".signature";
}

// The client id "client-1" matches Google's configured client id in the fixture and the `aud` of
// the test tokens. The access token is always "access", which the GitHub test expects back as
// "Bearer access". `token` is the optional ID token.
TokenContext context_of(std::string provider, std::optional<std::string> token) {
    return TokenContext{std::move(provider), "client-1", {"access", std::move(token)}};
}

// Returns an empty string on success, so it can be streamed into an assertion message whether or
// not the call failed.
std::string provider_message(const social::SocialResult<social::SocialUser>& user) {
    if (user) return "";
    return user.error().text();
}

TEST(SocialError, AnswersWithItsStatusAndText) {
    struct Case {
        SocialError error;
        std::uint16_t status;
        std::string_view text;
    };
    // Not-configured and unknown providers both answer 404 "Not Found", so a caller can't tell
    // them apart. Cancellation and an expired or forged state answer 403, and provider failures
    // answer 502 with their own text.
    const Case cases[] = {
        {{SocialError::NotConfigured{"github"}}, 404, "Not Found"},
        {{SocialError::UnknownProvider{"myspace"}}, 404, "Not Found"},
        {{SocialError::Denied{}}, 403, "The login was cancelled."},
        {{SocialError::InvalidState{}}, 403, "The login has expired. Please try again."},
        {SocialError::provider("GitHub's profile has no `id`"), 502, "GitHub's profile has no `id`"},
    };
    for (const Case& c : cases) {
        halvern::error::Error error = c.error.into_error();
        EXPECT_EQ(error.status(), c.status) << c.text;
        EXPECT_EQ(error.to_string(), c.text);
        // The status holds where the social error is the cause of another.
        EXPECT_EQ(halvern::error::Error(error).context("signing in").status(), c.status);
    }
}

TEST(SocialDrivers, GiveTheirEndpointsAndScopes) {
    halvern::config::Config config;
    // The tenant appears in both Microsoft URLs below, for example
    // ".../contoso/oauth2/v2.0/token".
    config.social.microsoft_tenant = "contoso";
    auto registered = social::drivers::Registered::builtin();
    std::vector<std::string> keys;
    // Collects key/name pairs in the order the registry lists them, which the next line fixes as
    // Google, GitHub, Microsoft.
    for (const auto& entry : registered.entries()) keys.push_back(entry.key + "/" + entry.name);
    EXPECT_EQ(keys, (std::vector<std::string>{"google/Google", "github/GitHub", "microsoft/Microsoft"}));

    struct Case {
        std::string_view key, authorize, token;
        std::vector<std::string_view> scopes;
    };
    const Case cases[] = {
        {"google", "https://accounts.google.com/o/oauth2/v2/auth", "https://oauth2.googleapis.com/token",
         {"openid", "email", "profile"}},
        {"github", "https://github.com/login/oauth/authorize", "https://github.com/login/oauth/access_token",
         {"read:user", "user:email"}},
        {"microsoft", "https://login.microsoftonline.com/contoso/oauth2/v2.0/authorize",
         "https://login.microsoftonline.com/contoso/oauth2/v2.0/token", {"openid", "email", "profile"}},
    };
    for (const Case& c : cases) {
        // Each driver is built from its registry entry's factory with the same config, so the
        // Microsoft URLs pick up the tenant set above.
        auto driver = registered.find(c.key)->factory(config);
        EXPECT_EQ(driver->authorize_url(), c.authorize);
        EXPECT_EQ(driver->token_url(), c.token);
        EXPECT_EQ(std::vector<std::string_view>(driver->scopes().begin(), driver->scopes().end()), c.scopes);
    }

    // With no github_url, the API is api.github.com and the user agent is "Halvern".
    auto github = providers::GitHub::from_config(config);
    EXPECT_EQ(github.api(), "https://api.github.com");
    EXPECT_EQ(github.user_agent(), "Halvern");
    config.social.github_url = "https://git.corp.test/";
    config.app.name = "";
    // With a github_url that ends in a slash, authorize lives directly under that host without a
    // doubled slash, and the API moves to /api/v3. The cleared app name gives the user agent
    // "Halvernkit".
    auto hosted = providers::GitHub::from_config(config);
    EXPECT_EQ(hosted.authorize_url(), "https://git.corp.test/login/oauth/authorize");
    EXPECT_EQ(hosted.api(), "https://git.corp.test/api/v3");
    EXPECT_EQ(hosted.user_agent(), "Halvernkit");

    // Registering an existing key replaces its entry in place: the count stays 3 and "github" now
    // reports the name "Enterprise".
    social::drivers::register_(registered, "github", "Enterprise", social::drivers::Registered::builtin().find("github")->factory);
    EXPECT_EQ(registered.entries().size(), 3u);
    EXPECT_EQ(registered.find("github")->name, "Enterprise");
}

// Runs a driver's `user` on a runtime of its own; Google and Microsoft read only the token.
social::SocialResult<social::SocialUser> read_user(const social::drivers::Driver& driver, TokenContext context) {
    // testkit::run drives the coroutine to completion outside any app, so only drivers that make
    // no HTTP call can be read this way.
    return halvern::testkit::run(driver.user(std::move(context)));
}

TEST(SocialDrivers, MapTheIdTokenClaims) {
    const std::string personal(providers::kMicrosoftPersonalTenant);
    const std::string ms = "https://login.microsoftonline.com/";
    struct Case {
        std::string_view provider;
        std::optional<std::string> token;
        std::string id;  // empty: fails with `message`
        std::optional<social::SocialEmail> email;
        std::string message;
    };
    const Case cases[] = {
        {"Google", id_token(R"({"aud":["other","client-1"],"iss":"accounts.google.com","sub":"g1","email":"a@x.test","email_verified":true,"name":"Ann","picture":"https://p"})"),
         "g1", social::SocialEmail{"a@x.test", true}, ""},
        {"Google", id_token(R"({"aud":"client-1","iss":"https://accounts.google.com","sub":"g2","email":"b@x.test","email_verified":"true"})"),
         "g2", social::SocialEmail{"b@x.test", false}, ""},
        {"Google", id_token(R"({"aud":"client-1","iss":"https://evil.test","sub":"g3"})"), "", std::nullopt,
         "Google's ID token has an unexpected `iss`: \"https://evil.test\""},
        {"Google", id_token(R"({"aud":"someone-else","iss":"accounts.google.com","sub":"g4"})"), "", std::nullopt,
         "Google's ID token has an unexpected `aud`: \"someone-else\""},
        {"Google", id_token(R"({"iss":"accounts.google.com","sub":"g4"})"), "", std::nullopt,
         "Google's ID token has an unexpected `aud`: none"},
        {"Google", id_token(R"({"aud":"client-1","iss":"accounts.google.com","sub":7})"), "", std::nullopt,
         "Google's ID token has no `sub`"},
        {"Google", "a." + halvern::crypt::base64::encode_url(R"({"aud":"client-1"})") + "=.c", "", std::nullopt,
         "Google's token response has no valid ID token"},
        {"Google", id_token("[1]"), "", std::nullopt, "Google's token response has no valid ID token"},
        {"Google", "no-dots", "", std::nullopt, "Google's token response has no valid ID token"},
        {"Google", std::nullopt, "", std::nullopt, "Google's token response has no valid ID token"},
        {"Microsoft", id_token(R"({"aud":"client-1","iss":")" + ms + personal + R"(/v2.0","tid":")" + personal + R"(","oid":"m1","email":"p@live.test"})"),
         "m1", social::SocialEmail{"p@live.test", true}, ""},
        {"Microsoft", id_token(R"({"aud":"client-1","iss":")" + ms + R"(t1/v2.0","tid":"t1","oid":"m2","email":"w@corp.test","xms_edov":"1"})"),
         "m2", social::SocialEmail{"w@corp.test", true}, ""},
        {"Microsoft", id_token(R"({"aud":"client-1","iss":")" + ms + R"(t1/v2.0","tid":"t1","oid":"m3","email":"w@corp.test","xms_edov":"yes"})"),
         "m3", social::SocialEmail{"w@corp.test", false}, ""},
        {"Microsoft", id_token(R"({"aud":"client-1","iss":")" + ms + R"(t1/v2.0","tid":"t1","oid":"m4","email":"w@corp.test"})"),
         "m4", social::SocialEmail{"w@corp.test", false}, ""},
        {"Microsoft", id_token(R"({"aud":"client-1","iss":")" + ms + R"(t2/v2.0","tid":"t1","oid":"m5"})"), "", std::nullopt,
         "Microsoft's ID token has an unexpected `iss`: \"" + ms + "t2/v2.0\""},
        {"Microsoft", id_token(R"({"aud":"client-1","iss":")" + ms + R"(t1/v2.0","oid":"m6"})"), "", std::nullopt,
         "Microsoft's ID token has no `tid`"},
        {"Microsoft", id_token(R"({"aud":"client-1","iss":")" + ms + R"(t1/v2.0","tid":"t1"})"), "", std::nullopt,
         "Microsoft's ID token has no `oid`"},
    };
    const providers::Google google;
    // The driver is built for "common", yet tokens from tenants t1 and the personal tenant pass,
    // because `iss` is checked against each token's own `tid`.
    const providers::Microsoft microsoft("common");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.token.value_or("no token"));
        // The cast gives both branches of the conditional the common type Driver&.
        const social::drivers::Driver& driver = c.provider == "Google" ? static_cast<const social::drivers::Driver&>(google) : microsoft;
        auto user = read_user(driver, context_of(std::string(c.provider), c.token));
        if (c.id.empty()) {
            ASSERT_FALSE(user);
            // Every claim failure answers 502, the status of a provider error.
            EXPECT_EQ(user.error().status(), 502);
            EXPECT_EQ(provider_message(user), c.message);
            continue;
        }
        ASSERT_TRUE(user) << provider_message(user);
        EXPECT_EQ(user->id, c.id);
        EXPECT_EQ(user->email, c.email);
        // ID-token drivers set no nickname, and `raw` keeps the full claim object, `aud` included.
        EXPECT_EQ(user->nickname, std::nullopt);
        EXPECT_EQ(user->raw.find("aud") != nullptr, true);
    }
    // The first token's name and picture claims are checked separately because the case table has
    // no columns for them.
    auto full = read_user(google, context_of("Google", cases[0].token));
    EXPECT_EQ(full->name, "Ann");
    EXPECT_EQ(full->avatar, "https://p");
}

// An application with social login set up for `providers` (key, client id), the client's fakes
// and a request of the `web` group.
class SocialLogin : public ::testing::Test {
protected:
    void SetUp() override {
        // GitHub gets an explicit redirect URI, which shows up encoded in the authorize URL.
        // Google's client id matches the `aud` of the test tokens. Microsoft is given an empty
        // secret, and the redirect test expects it to be refused with 404.
        config_->social.providers["github"] = {"gh-client", "gh-secret", "https://journal.test/auth/github/callback"};
        config_->social.providers["google"] = {"client-1", "g-secret", std::nullopt};
        config_->social.providers["microsoft"] = {"ms-client", "", std::nullopt};
        halvern::testkit::AppParts parts{.config = *config_};
        // Putting the fake stack among the builtins makes the app's HTTP client go through the
        // fakes that tests install.
        parts.builtins.insert(fakes_);
        app_ = halvern::testkit::App(std::move(parts));
        app_.insert(std::make_shared<social::SocialLogin>(
            social::SocialLogin::make(social::drivers::Registered::builtin(), *config_)));
        app_.insert(std::make_shared<social::fake::Fakes>());
        app_.clock().unfreeze();
    }

    template <class T>
    T in_app(Task<T> work) {
        return app_.run(std::move(work));
    }

    Request request(std::string target) {
        Request made("GET", *halvern::http::uri::Uri::parse(target));
        made.headers().append("host", "journal.test");
        // The services pointer lets redirect and callback reach the app's SocialLogin. Inserting
        // session_ into every request lets a later callback, and the test itself, see the state a
        // redirect stored.
        made.extensions().insert(app_.state()->services_ptr());
        made.extensions().insert(session_);
        return made;
    }

    // Reads the "state" string of the object stored under kStateKey. Nothing is checked, so call
    // it only after a successful redirect.
    std::string pending_state() const { return session_.get<Value>(social::kStateKey)->as_object().find("state")->as_string(); }

    std::vector<halvern::http::client::fake::Recording> recordings(const halvern::http::client::fake::FakeStack::Installed& installed) {
        // Copies the recordings under the entry's mutex so the copy is consistent with requests
        // the app may be recording.
        std::lock_guard lock(installed.entry()->mutex);
        return installed.entry()->recording.recordings;
    }

    std::shared_ptr<halvern::config::Config> config_ = std::make_shared<halvern::config::Config>();
    std::shared_ptr<halvern::http::client::fake::FakeStack> fakes_ = std::make_shared<halvern::http::client::fake::FakeStack>();
    halvern::testkit::App app_;
    halvern::session::Session session_ = *halvern::session::Session::make(std::string(40, 's'), {}, false);
};

// The state is 40 characters. In the location, the redirect URI is percent-encoded and the scopes
// are joined with '+', with ':' encoded as %3A, as in "read%3Auser+user%3Aemail". The state comes
// last.
TEST_F(SocialLogin, RedirectsToTheProviderWithAFreshState) {
    auto response = in_app(social::redirect(request("/auth/github"), "github"));
    ASSERT_TRUE(response) << response.error().to_string();
    EXPECT_EQ(response->status(), 302);
    std::string location(*response->headers().get("location"));
    const std::string state = pending_state();
    EXPECT_EQ(state.size(), 40u);
    EXPECT_EQ(location, "https://github.com/login/oauth/authorize?response_type=code&client_id=gh-client"
                        "&redirect_uri=https%3A%2F%2Fjournal.test%2Fauth%2Fgithub%2Fcallback"
                        "&scope=read%3Auser+user%3Aemail&state=" + state);

    struct Case {
        std::string_view key;
        std::uint16_t status;
    };
    // Both the unknown provider and the not-configured Microsoft answer 404, and the cause still
    // casts to SocialError even though the result is a general error.
    for (const Case& c : {Case{"myspace", 404}, Case{"microsoft", 404}}) {
        auto refused = in_app(social::redirect(request("/auth/x"), std::string(c.key)));
        ASSERT_FALSE(refused);
        EXPECT_EQ(refused.error().status(), c.status);
        EXPECT_NE(refused.error().cause().as<SocialError>(), nullptr);
    }
}

TEST_F(SocialLogin, RefusesACallbackWhoseStateDoesNotMatch) {
    // No routes are faked, so an empty recording list at the end shows that none of these
    // callbacks attempted a code exchange.
    auto installed = fakes_->install(Fakes{}.prevent_stray_requests());
    struct Case {
        std::string_view name;
        bool started;
        std::string query;
        std::uint16_t status;
        std::string_view text;
    };
    // The "{}" in a query is replaced by the real pending state. When no sign-in was started, the
    // state stays "none". access_denied maps to a 403 cancellation; any other `error` is a 502
    // naming the provider and the error code.
    const Case cases[] = {
        {"no sign-in started", false, "?code=c&state=x", 403, "The login has expired. Please try again."},
        {"another state", true, "?code=c&state=forged", 403, "The login has expired. Please try again."},
        {"no state", true, "?code=c", 403, "The login has expired. Please try again."},
        {"cancelled", true, "?error=access_denied&state={}", 403, "The login was cancelled."},
        {"provider error", true, "?error=server_error&state={}", 502, "GitHub refused the sign-in: server_error"},
        {"no code", true, "?state={}", 502, "GitHub's callback has no authorization code"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string state = "none";
        if (c.started) {
            // Each started case begins a fresh redirect, because the previous callback used up the
            // stored state.
            ASSERT_TRUE(in_app(social::redirect(request("/auth/github"), "github")));
            state = pending_state();
        }
        std::string query = c.query;
        if (auto at = query.find("{}"); at != std::string::npos) query.replace(at, 2, state);
        auto user = in_app(social::callback(request("/auth/github/callback" + query), "github"));
        ASSERT_FALSE(user);
        EXPECT_EQ(user.error().status(), c.status);
        EXPECT_EQ(user.error().to_string(), c.text);
        // The state is used up, so the same callback can't be replayed.
        EXPECT_EQ(session_.get_value(social::kStateKey), std::nullopt);
    }
    // The state of one provider doesn't finish a sign-in at another.
    ASSERT_TRUE(in_app(social::redirect(request("/auth/github"), "github")));
    // A state issued by GitHub's redirect is refused at Google's callback with 403, the same
    // status as a forged state.
    auto crossed = in_app(social::callback(request("/auth/google/callback?code=c&state=" + pending_state()), "google"));
    ASSERT_FALSE(crossed);
    EXPECT_EQ(crossed.error().status(), 403);
    EXPECT_TRUE(recordings(installed).empty());
}

TEST_F(SocialLogin, ExchangesTheCodeAndReadsTheProfile) {
    // The `aud` matches Google's configured client id "client-1", so the token returned from the
    // exchange passes the claim checks.
    const std::string token = id_token(R"({"aud":"client-1","iss":"accounts.google.com","sub":"g1","email":"a@x.test","email_verified":true})");
    auto installed = fakes_->install(
        Fakes{}
            .with("oauth2.googleapis.com/token", FakeResponse::json(200, parse(R"({"access_token":"at","id_token":")" + token + "\"}")))
            .prevent_stray_requests());
    ASSERT_TRUE(in_app(social::redirect(request("/auth/google"), "google")));
    // The code "the%20code" is decoded from the query and form-encoded again, so it reaches the
    // body as "the+code".
    auto user = in_app(social::callback(request("/auth/google/callback?code=the%20code&state=" + pending_state()), "google"));
    ASSERT_TRUE(user) << user.error().to_string();
    EXPECT_EQ(user->id, "g1");
    EXPECT_EQ(user->email, (social::SocialEmail{"a@x.test", true}));
    auto sent = recordings(installed);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].request.method, "POST");
    EXPECT_EQ(sent[0].request.headers.get("accept"), "application/json");
    // The body carries the client secret as form fields and no redirect_uri, since Google's entry
    // in the fixture has none.
    EXPECT_EQ(std::get<std::string>(sent[0].request.body),
              "grant_type=authorization_code&code=the+code&client_id=client-1&client_secret=g-secret");
}

TEST_F(SocialLogin, ReportsAFailedCodeExchange) {
    struct Case {
        std::string_view name;
        FakeResponse answer;
        std::string_view starts_with;
    };
    // A non-2xx status and a connection failure share one message prefix. An `error` field in a
    // 200 body gives "refused" with the error code and description joined by ": ". A 200 without
    // `access_token` is its own error.
    const Case cases[] = {
        {"error status", FakeResponse::fixed(500, "down"), "couldn't exchange the Google authorization code: "},
        {"connection", FakeResponse::connection_failure(), "couldn't exchange the Google authorization code: "},
        {"refused code", FakeResponse::json(200, parse(R"({"error":"bad_verification_code","error_description":"expired"})")),
         "Google refused the authorization code: bad_verification_code: expired"},
        {"no token", FakeResponse::json(200, parse(R"({"token_type":"bearer"})")), "Google's token response has no access token"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto installed = fakes_->install(Fakes{}.with("oauth2.googleapis.com/token", c.answer).prevent_stray_requests());
        ASSERT_TRUE(in_app(social::redirect(request("/auth/google"), "google")));
        auto user = in_app(social::callback(request("/auth/google/callback?code=c&state=" + pending_state()), "google"));
        ASSERT_FALSE(user);
        EXPECT_EQ(user.error().status(), 502);
        EXPECT_TRUE(user.error().to_string().starts_with(c.starts_with)) << user.error().to_string();
    }
}

TEST_F(SocialLogin, ReadsTheGitHubProfileAndItsEmails) {
    const providers::GitHub github = providers::GitHub::from_config(*config_);
    const Value profile = parse(R"({"id":42,"login":"ann","name":"Ann","email":"public@x.test","avatar_url":"https://a"})");
    struct Case {
        std::string_view name;
        FakeResponse user, emails;
        std::string id;  // empty: fails with `message`
        std::optional<social::SocialEmail> email;
        std::string_view message;
    };
    // With a primary entry, its address and verified flag win. Without a primary, or when the
    // entries lack those fields, the profile's public e-mail is used and marked unverified. A
    // failing e-mails call still yields a user; here the profile has no e-mail, so the user has
    // none, and the string id "abc" is accepted. A profile that fails, isn't JSON, or has a
    // non-integer id such as 4.5 gives a 502.
    const Case cases[] = {
        {"primary e-mail", FakeResponse::json(200, profile),
         FakeResponse::json(200, parse(R"([{"email":"other@x.test","primary":false,"verified":true},{"email":"main@x.test","primary":true,"verified":true,"visibility":null}])")),
         "42", social::SocialEmail{"main@x.test", true}, ""},
        {"no primary", FakeResponse::json(200, profile),
         FakeResponse::json(200, parse(R"([{"email":"other@x.test","primary":false,"verified":true}])")), "42",
         social::SocialEmail{"public@x.test", false}, ""},
        {"e-mails fail", FakeResponse::json(200, parse(R"({"id":"abc"})")), FakeResponse::fixed(403), "abc", std::nullopt, ""},
        {"e-mails malformed", FakeResponse::json(200, profile), FakeResponse::json(200, parse(R"([{"email":"x"}])")), "42",
         social::SocialEmail{"public@x.test", false}, ""},
        {"profile fails", FakeResponse::fixed(401, "bad credentials"), FakeResponse::fixed(200), "", std::nullopt,
         "couldn't fetch the GitHub profile: "},
        {"profile not JSON", FakeResponse::fixed(200, "<html>"), FakeResponse::fixed(200), "", std::nullopt,
         "couldn't fetch the GitHub profile: "},
        {"no id", FakeResponse::json(200, parse(R"({"id":4.5,"login":"ann"})")), FakeResponse::fixed(200), "", std::nullopt,
         "GitHub's profile has no `id`"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto installed = fakes_->install(Fakes{}
                                             .with("api.github.com/user", c.user)
                                             .with("api.github.com/user/emails", c.emails)
                                             .prevent_stray_requests());
        // The context has no ID token; GitHub builds the user only from its API, using the access
        // token "access".
        auto user = in_app(github.user(context_of("GitHub", std::nullopt)));
        auto sent = recordings(installed);
        // The first recorded request is always the profile call, whose headers are checked here.
        ASSERT_FALSE(sent.empty());
        EXPECT_EQ(sent[0].request.headers.get("authorization"), "Bearer access");
        EXPECT_EQ(sent[0].request.headers.get("accept"), "application/vnd.github+json");
        EXPECT_EQ(sent[0].request.headers.get("user-agent"), "Halvern");
        if (c.id.empty()) {
            ASSERT_FALSE(user);
            EXPECT_EQ(user.error().status(), 502);
            EXPECT_TRUE(provider_message(user).starts_with(c.message)) << provider_message(user);
            continue;
        }
        ASSERT_TRUE(user) << provider_message(user);
        EXPECT_EQ(user->id, c.id);
        EXPECT_EQ(user->email, c.email);
        // Each successful case makes exactly two calls, the profile and then the e-mails.
        EXPECT_EQ(sent.size(), 2u);
    }
    // Without stray-request prevention and with no e-mails route, the profile alone still yields a
    // user. That user is checked for login-as-nickname, name, avatar and a `raw` that is identical
    // to the profile.
    auto installed = fakes_->install(Fakes{}.with("api.github.com/user", FakeResponse::json(200, profile)));
    auto user = in_app(github.user(context_of("GitHub", std::nullopt)));
    ASSERT_TRUE(user);
    EXPECT_EQ(user->nickname, "ann");
    EXPECT_EQ(user->name, "Ann");
    EXPECT_EQ(user->avatar, "https://a");
    EXPECT_EQ(halvern::json::write(Value(user->raw)), halvern::json::write(profile));
}

}  // namespace

/*
 * Tests the session guard and the rest of the auth surface against a SQLite users table that holds
 * one user, Ann (id 7). The `SessionGuard` fixture builds the app with a session guard for `User`
 * and a no-op event dispatcher. It hand-assembles each request with the extensions the `web` group
 * would supply: services, config, an encrypter, a fresh guard cache, cookie-encryption marks, a
 * shared cookie queue and a session. A diagnostics listener records every SQL statement, which
 * lets tests count user lookups and read generated SQL. The standalone tests cover middleware
 * registration, e-mail verification capabilities and policy decisions.
 */
#include <halvern/auth/auth_cache.hpp>
#include <halvern/auth/guard.hpp>
#include <halvern/auth/middleware.hpp>
#include <halvern/auth/policy.hpp>
#include <halvern/config/config.hpp>
#include <halvern/cookie/encrypt_cookies.hpp>
#include <halvern/db/diagnostics.hpp>
#include <halvern/event/dispatch.hpp>
#include <halvern/http/middleware/pipeline.hpp>
#include <halvern/json/parse.hpp>
#include <halvern/json/write.hpp>
#include <halvern/routing/table.hpp>
#include <halvern/session/session.hpp>
#include <halvern/testkit/app.hpp>
#include <halvern/validation/database.hpp>
#include <halvern/validation/validator.hpp>

#include "model/fixtures.hpp"

#include <gtest/gtest.h>

namespace {

using halvern::model::fakes::User;
using halvern::auth::guard::Auth;
using halvern::auth::remember_token::RememberToken;
using halvern::http::request::Request;
using halvern::task::Task;

// One application with the session guard for `User`, and requests of the `web` group made by
// hand: a session, cookie encryption's marks and the kernel's guard cache.
class SessionGuard : public halvern::model::fakes::ModelDatabase {
protected:
    void SetUp() override {
        ModelDatabase::SetUp();
        // Encryption needs a real key for the configured cipher, both for the request's encrypter
        // and for `fingerprint`.
        config_->app.key = halvern::crypt::Encrypter::generate_key(config_->app.cipher);
        // Ann's stored hash matches this cost. The rehash test later raises it to 5 to force a
        // rehash.
        config_->hashing.rounds = 4;
        exec(std::string("INSERT INTO users (id, name, email, password, created_at, updated_at) VALUES (7, 'Ann', "
                         "'ann@example.com', '") +
             kHash + "', '2026-01-01 00:00:00', '2026-01-01 00:00:00')");
        halvern::auth::AuthConfig auth;
        auth.session<User>();
        registry_ = auth.registry();
        build_app();
        // The listener holds the shared log by value and takes the same mutex that the tests take
        // when they read it.
        database_->diagnostics().listen([log = log_](const halvern::db::query::StatementContext& context) {
            std::lock_guard lock(log->mutex);
            log->statements.push_back(context.sql);
        });
    }

    // The application of `config_`, as it stands.
    void build_app() {
        // Model events go nowhere here, whichever dispatcher an earlier test of the process installed.
        halvern::testkit::AppParts parts{.config = *config_};
        // The dispatcher accepts every event and does nothing with it.
        parts.builtins.insert(std::make_shared<halvern::event::Dispatch>(halvern::event::Dispatch{
            [](halvern::event::EventType, halvern::event::SharedEvent, std::source_location) -> Task<halvern::Result<>> {
                co_return halvern::Result<>{};
            }}));
        app_ = halvern::testkit::App(std::move(parts));
        app_.insert(database_);
        app_.insert(registry_);
        // Registering the registry as `Identify` is what lets `current_identity` name the
        // signed-in user.
        app_.insert(std::shared_ptr<halvern::http::identity::Identify>(
            std::make_shared<halvern::auth::RegistryIdentify>(registry_)));
        app_.clock().unfreeze();
    }

    template <class T>
    T in_app(Task<T> work) {
        return app_.run(std::move(work));
    }

    // A request of a browser whose session holds `data`, with an optional remember cookie.
    Request request(std::string data = "{}", std::optional<std::string> remember = std::nullopt) {
        Request made("GET", *halvern::http::uri::Uri::parse("/studio"));
        made.headers().append("host", "journal.test");
        if (remember) made.headers().append("cookie", "remember_web=" + *remember);
        // Each request gets its own `AuthCache`, so "once per request" holds within a request and
        // not across requests.
        made.extensions().insert(app_.state()->services_ptr());
        made.extensions().insert(app_.state()->config());
        made.extensions().insert(halvern::crypt::EncrypterResult(halvern::crypt::Encrypter::from_config(config_->app)));
        made.extensions().insert(halvern::auth::guard::AuthCache());
        made.extensions().insert(halvern::cookie::EncryptCookies());
        // All requests share one cookie queue, and `queued()` drains it, so each assertion sees
        // only the cookies queued since the last drain.
        made.extensions().insert(queued_);
        // The session id is forty 's' characters, so a changed `session_->id()` shows the guard
        // regenerated the session. Tests read `session_` to see what the guard did with it.
        session_ = *halvern::session::Session::make(std::string(40, 's'), halvern::json::parse(data)->as_object(), false);
        made.extensions().insert(*session_);
        return made;
    }

    std::string fingerprint(std::string_view hash) const {
        // Uses the encrypter's first key, as the guard does, so the fingerprint is one the guard
        // accepts.
        return halvern::auth::guard::fingerprint(*halvern::crypt::Encrypter::from_config(config_->app)->keys().begin(), hash);
    }
    std::string signed_in_data() const {
        // A session whose `web` sign-in names id 7 with the fingerprint of the current hash, which
        // counts as a valid sign-in.
        return R"({"_auth":{"web":{"id":7,"fingerprint":")" + fingerprint(kHash) + "\"}}}";
    }
    std::size_t user_selects() {
        std::lock_guard lock(log_->mutex);
        std::size_t count = 0;
        // Counts the SQL statements that start with "select" and mention users, and clears the log
        // so the next count starts from zero.
        for (const std::string& sql : std::exchange(log_->statements, {})) count += sql.starts_with("select") && sql.find("users") != std::string::npos;
        return count;
    }
    std::vector<halvern::cookie::Cookie> queued() { return queued_.take(); }
    // The token a remember cookie carries.
    static std::string cookie_token(const halvern::cookie::Cookie& cookie) {
        auto payload = halvern::json::parse(cookie.value);
        // Anything that isn't an object with a string `token` yields an empty string, which no
        // real token equals.
        if (!payload || !payload->is_object()) return "";
        const halvern::json::Value* token = payload->as_object().find("token");
        return token != nullptr && token->is_string() ? std::string(token->as_string()) : "";
    }
    // What the users table keeps as Ann's remember token.
    std::string stored_token() {
        auto read = in_app([](std::shared_ptr<halvern::db::DatabaseManager> db) -> Task<halvern::Result<std::optional<std::string>>> {
            auto handle = db->default_connection();
            auto value = handle->table("users").value<std::string>("remember_token");
            co_return co_await std::move(value);
        }(database_));
        // An empty string stands for both a failed read and a null column.
        return read && *read ? **read : "";
    }

    static constexpr const char* kHash = "$2y$04$QoHLYC7tyHueBA2dIoL.gO7IuBRS8MNZMFSWSQZIYyI0MJBEyGSrm";  // "secret"
    std::shared_ptr<halvern::config::Config> config_ = std::make_shared<halvern::config::Config>();
    std::shared_ptr<halvern::auth::Registry> registry_;
    halvern::cookie::QueuedCookies queued_;
    std::optional<halvern::session::Session> session_;

    struct Log {
        std::mutex mutex;
        std::vector<std::string> statements;
    };
    std::shared_ptr<Log> log_ = std::make_shared<Log>();
};

// Two separate `Auth` values on the same request. The first user is loaded and discarded, so a
// second query would show up in `user_selects`.
Task<halvern::Result<std::optional<User>>> user_twice(const Request& request) {
    auto first = co_await Auth<User>::from_head(request);
    if (!first) co_return std::unexpected(std::move(first).error());
    (void)co_await first->user();
    auto second = co_await Auth<User>::from_head(request);
    co_return co_await second->user();
}

// The failures of `rule` on `field` = `value` for `request`.
Task<halvern::Result<halvern::validation::Validator::Failures>> failures(halvern::validation::rules::Rule rule,
                                                                      std::string field, std::string value,
                                                                      Request& request) {
    halvern::validation::Rules rules = halvern::validation::Rules().field(field, {std::move(rule)});
    halvern::validation::decoded::DecodedMap input;
    input.insert(field, std::move(value));
    // Named, so they live in this frame while the run waits: it keeps references to them.
    const halvern::validation::FailedKeys failed;
    // Only the rules, input, failed keys and request are supplied here; the second argument is
    // passed as null.
    auto validating = halvern::validation::validate(rules, nullptr, input, failed, &request);
    auto validator = co_await std::move(validating);
    if (!validator) co_return std::unexpected(std::move(validator).error());
    co_return std::move(*validator).take_failures();
}

TEST_F(SessionGuard, TheCurrentPasswordRuleAsksTheSignedInUsersPassword) {
    using Kind = halvern::validation::rules::RuleKind;
    using Failures = halvern::validation::Validator::Failures;
    const Failures incorrect{{"current_password", {"The password is incorrect."}}};
    struct Case {
        bool signed_in;
        const char* password;
        bool passes;
    };
    // A guest fails even with the right password: the rule needs a signed-in user to compare
    // against.
    const Case cases[] = {{true, "secret", true}, {true, "wrong", false}, {false, "secret", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.password) + (c.signed_in ? " signed in" : " guest"));
        Request made = request(c.signed_in ? signed_in_data() : "{}");
        auto failed = in_app(failures(Kind::current_password, "current_password", c.password, made));
        ASSERT_TRUE(failed) << failed.error().to_string();
        EXPECT_EQ(*failed, c.passes ? Failures{} : incorrect);
    }
}

TEST_F(SessionGuard, UniqueLeavesOutTheSignedInUsersOwnRow) {
    using halvern::validation::database::Unique;
    using Failures = halvern::validation::Validator::Failures;
    const Failures taken{{"email", {"The email has already been taken."}}};
    // Ann's own email must pass because her row is left out.
    Request own = request(signed_in_data());
    auto mine = in_app(failures(Unique::on("users", "email").ignore_user().into_rule(), "email", "ann@example.com", own));
    ASSERT_TRUE(mine) << mine.error().to_string();
    EXPECT_EQ(*mine, Failures{});
    std::lock_guard lock(log_->mutex);
    ASSERT_FALSE(log_->statements.empty());
    // On SQLite the distinct comparison renders as `is not`, and the id is cast to text so it
    // equals the bound "7".
    EXPECT_EQ(log_->statements.back(),
              "select exists(select * from `users` where `email` = ? and cast(`id` as text) is not ?) as `exists`");
}

TEST_F(SessionGuard, UniqueIgnoresNobodyForAGuestAndRequireIdentityRefusesOne) {
    using halvern::validation::database::Unique;
    using Failures = halvern::validation::Validator::Failures;
    Request guest = request();
    // With nobody signed in, nothing is left out, so Ann's existing email counts as taken.
    auto theirs = in_app(failures(Unique::on("users", "email").ignore_user().into_rule(), "email", "ann@example.com", guest));
    ASSERT_TRUE(theirs) << theirs.error().to_string();
    EXPECT_EQ(*theirs, (Failures{{"email", {"The email has already been taken."}}}));
    auto refused = in_app(halvern::auth::require_identity(guest));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().status(), 401);
    Request signed_in = request(signed_in_data());
    EXPECT_EQ(in_app(halvern::auth::require_identity(signed_in)), true);
}

TEST_F(SessionGuard, ResolvesTheSignedInUserOncePerRequest) {
    Request signed_in = request(signed_in_data());
    auto user = in_app(user_twice(signed_in));
    ASSERT_TRUE(user) << user.error().to_string();
    ASSERT_TRUE(*user);
    EXPECT_EQ((*user)->name, "Ann");
    // The second `Auth` reads the user from the request's cache, so only one user select runs.
    EXPECT_EQ(user_selects(), 1u);

    auto identity = in_app(halvern::http::identity::current_identity(signed_in));
    EXPECT_EQ(*identity, "halvern::model::fakes::User:7");
    auto key = in_app(halvern::auth::current_user_key(signed_in));
    ASSERT_TRUE(key && *key);
    // The key is handed out as JSON with its column name, which is the form the `unique` rule
    // turns into text.
    EXPECT_EQ(halvern::json::write((*key)->first), "7");
    EXPECT_EQ((*key)->second, "id");
    EXPECT_EQ(*in_app(halvern::http::identity::current_identity(request())), std::nullopt);
}

TEST_F(SessionGuard, AStaleSignInIsSignedOutAndItsRememberCookieForgotten) {
    // The fingerprint is of a different hash, as after a password change, and the session holds an
    // extra `kept` entry.
    const std::string stale = R"({"_auth":{"web":{"id":7,"fingerprint":")" + fingerprint("old hash") + "\"}},\"kept\":1}";
    const std::string cookie = R"({"id":7,"token":"t","fingerprint":"f"})";
    Request stale_request = request(stale, cookie);
    auto user = in_app(halvern::auth::request::user<User>(stale_request));
    ASSERT_TRUE(user);
    EXPECT_FALSE(*user);
    // Signing out regenerates the session and drops its other data, not only the `_auth` entry.
    EXPECT_NE(session_->id(), std::string(40, 's'));
    EXPECT_EQ(session_->get<int>("kept"), std::nullopt);
    auto removals = queued();
    // The stale remember cookie is forgotten by queuing a `remember_web` cookie with zero max age.
    ASSERT_EQ(removals.size(), 1u);
    EXPECT_EQ(removals[0].name, "remember_web");
    EXPECT_EQ(removals[0].max_age, std::chrono::seconds(0));
}

// The column keeps the token's SHA-256 alone: what it holds signs nobody in.
TEST_F(SessionGuard, TheRememberCookieSignsInOnlyWithItsTokenAndFingerprint) {
    const std::string token(60, 'r');
    const std::string stored = RememberToken::digest_of(token).as_str();
    exec("UPDATE users SET remember_token = '" + stored + "'");
    auto cookie = [&](std::string_view with) {
        return R"({"id":7,"token":")" + std::string(with) + R"(","fingerprint":")" + fingerprint(kHash) + "\"}";
    };
    Request remembered = request("{}", cookie(token));
    auto user = in_app(halvern::auth::request::user<User>(remembered));
    ASSERT_TRUE(user && *user);
    // A remember-cookie sign-in regenerates the session and stores id 7 under `_auth.web`, without
    // queuing a new cookie.
    EXPECT_NE(session_->id(), std::string(40, 's'));
    EXPECT_EQ(session_->get<std::int64_t>("_auth.web.id"), 7);
    EXPECT_TRUE(queued().empty());

    std::string wrong = token;
    wrong.back() = 's';
    // Both a token off by its last character and the stored digest itself are refused, and each
    // refusal queues one removal cookie.
    for (const std::string& refused : {wrong, stored}) {
        SCOPED_TRACE(refused);
        Request forged = request("{}", cookie(refused));
        auto nobody = in_app(halvern::auth::request::user<User>(forged));
        ASSERT_TRUE(nobody);
        EXPECT_FALSE(*nobody);
        ASSERT_EQ(queued().size(), 1u);
    }
}

Task<halvern::Result<User>> attempt(const Request& request, std::string email, std::string password, bool remember) {
    auto auth = co_await Auth<User>::from_head(request);
    if (!auth) co_return std::unexpected(std::move(auth).error());
    co_return co_await auth->attempt(std::move(email), halvern::hash::Password(std::move(password)), remember);
}

TEST_F(SessionGuard, AttemptRehashesSignsInAndHandsOutOneRememberToken) {
    config_->hashing.rounds = 5;
    build_app();
    // "wrong" pairs Ann's email with a bad password; the other entry pairs an unknown email with
    // the right password. Both must give the same 422 message, so the reply doesn't say which part
    // failed.
    for (const char* wrong : {"wrong", "bob@example.com"}) {
        SCOPED_TRACE(wrong);
        auto refused = in_app(attempt(request(), wrong == std::string("wrong") ? "ann@example.com" : wrong,
                                      wrong == std::string("wrong") ? "wrong" : "secret", false));
        ASSERT_FALSE(refused);
        EXPECT_EQ(refused.error().status(), 422);
        EXPECT_EQ(refused.error().to_string(), "These credentials do not match our records.");
    }
    Request signing_in = request();
    auto user = in_app(attempt(signing_in, "ann@example.com", "secret", true));
    ASSERT_TRUE(user) << user.error().to_string();
    // After a successful attempt with cost 5 configured, the stored hash carries the 05 cost
    // prefix.
    EXPECT_TRUE(user->password.as_str().starts_with("$2y$05$"));
    EXPECT_NE(session_->id(), std::string(40, 's'));
    auto cookies = queued();
    ASSERT_EQ(cookies.size(), 1u);
    EXPECT_EQ(cookies[0].name, "remember_web");
    // 34,560,000 seconds is 400 days (400 × 86,400).
    EXPECT_EQ(cookies[0].max_age, std::chrono::seconds(34'560'000));
    const std::string token = cookie_token(cookies[0]);
    EXPECT_EQ(token.size(), 60u);
    // The cookie's fingerprint is taken from the rehashed password, not from the old hash.
    EXPECT_EQ(cookies[0].value,
              R"({"id":7,"token":")" + token + R"(","fingerprint":")" + fingerprint(user->password.as_str()) + "\"}");
    // The user's row and the user handed back keep the token's SHA-256, never the token.
    const std::string digest = RememberToken::digest_of(token).as_str();
    EXPECT_EQ(stored_token(), digest);
    EXPECT_EQ(user->auth_remember_token(), digest);

    // The column can't give the token back, so each remembered sign-in hands out a new one.
    auto again = in_app(attempt(request(), "ann@example.com", "secret", true));
    ASSERT_TRUE(again);
    auto renewed = queued();
    ASSERT_EQ(renewed.size(), 1u);
    const std::string second = cookie_token(renewed[0]);
    // Each remembered sign-in must queue a fresh token, and the row then keeps the new token's
    // digest.
    EXPECT_NE(second, token);
    EXPECT_EQ(stored_token(), RememberToken::digest_of(second).as_str());
    EXPECT_EQ(again->auth_remember_token(), stored_token());
}

Task<halvern::Result<>> logout(const Request& request) {
    auto auth = co_await Auth<User>::from_head(request);
    if (!auth) co_return std::unexpected(std::move(auth).error());
    co_return co_await auth->logout();
}

TEST_F(SessionGuard, LogoutChangesTheTokenAndInvalidatesTheSession) {
    // The remember token is seeded with "old", so the test can check that logout replaces it.
    exec("UPDATE users SET remember_token = 'old'");
    Request signed_in = request(signed_in_data(), R"({"id":7,"token":"old","fingerprint":"x"})");
    ASSERT_TRUE(in_app(logout(signed_in)));
    auto tokens = in_app([](std::shared_ptr<halvern::db::DatabaseManager> db) -> Task<halvern::Result<std::optional<std::string>>> {
        auto handle = db->default_connection();
        auto read = handle->table("users").value<std::string>("remember_token");
        co_return co_await std::move(read);
    }(database_));
    ASSERT_TRUE(tokens && *tokens);
    // After logout the column holds 64 lowercase hex characters in place of "old".
    EXPECT_EQ((*tokens)->size(), 64u);
    EXPECT_EQ((*tokens)->find_first_not_of("0123456789abcdef"), std::string::npos);
    EXPECT_EQ(session_->get_value("_auth"), std::nullopt);
    // Logout also queues a cookie for `remember_web`.
    EXPECT_EQ(queued().size(), 1u);
}

TEST_F(SessionGuard, ReportsWhatIsMissing) {
    Request no_session = request();
    // With the session removed and no request guard, `from_head` has no way to authenticate and
    // must say so.
    no_session.extensions().remove<halvern::session::Session>();
    auto refused = in_app(Auth<User>::from_head(no_session));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().to_string(),
              "can't authenticate the user: this route has no request guard and no session; add "
              "`Authenticate::via<G>()` to the route, or move it to the `web` group");
    halvern::auth::AuthConfig twice;
    twice.session<User>();
    // A second session guard for the same user type is reported as a single configuration problem.
    twice.session<User>();
    ASSERT_EQ(twice.problems().size(), 1u);
    EXPECT_EQ(twice.problems()[0],
              "the session guard already logs in `halvern::model::fakes::User`: an application has one session guard, so "
              "authenticate other users with a `RequestGuard`");
    halvern::auth::ModelUserProvider<User> provider;
    // Marking e-mail verified fails for a user type that has no `MustVerifyEmail` capability.
    auto marked = in_app(provider.mark_email_verified(User{}));
    ASSERT_FALSE(marked);
    EXPECT_EQ(marked.error().to_string(), "`halvern::model::fakes::User` doesn't derive `MustVerifyEmail`");
}

Task<halvern::Result<User>> user_argument(const Request& request) {
    // Resolves a `User` handler argument the way routing does.
    return halvern::routing::handler::HeadExtraction<User>::from_head(request);
}

TEST_F(SessionGuard, AUserArgumentIsTheSignedInUser) {
    static_assert(halvern::routing::handler::HeadExtractor<User>);
    auto user = in_app(user_argument(request(signed_in_data())));
    ASSERT_TRUE(user) << user.error().to_string();
    EXPECT_EQ(user->name, "Ann");
    auto guest = in_app(user_argument(request()));
    ASSERT_FALSE(guest);
    // A guest can't supply a `User` argument, so routing answers 401.
    EXPECT_EQ(guest.error().status(), 401);
}

// Authenticates the requester whose "x-token" header names Ann.
struct TokenGuard {
    using User = halvern::model::fakes::User;
    Task<halvern::Result<std::optional<halvern::auth::middleware::Authenticated<User>>>> authenticate(
        const Request& request) const {
        // Any request without `x-token: ann` is unauthenticated rather than an error.
        if (request.headers().get("x-token") != "ann") co_return std::nullopt;
        auto finding = User::query().find(7);
        auto found = co_await std::move(finding);
        if (!found) co_return std::unexpected(std::move(found).error());
        // A missing user row also means unauthenticated.
        if (!*found) co_return std::nullopt;
        co_return halvern::auth::authenticated(std::move(**found));
    }
};

// What a handler behind the request guard saw.
struct Seen {
    std::optional<std::string> user;
    std::optional<std::string> identity;
    std::string login_error;
    std::optional<std::string> argument;
};

// The handler behind the guard. It records the user, a login attempt's error, the identity and the
// `User` argument, so the test can see what the request guard provides.
Task<halvern::http::response::Response> look(Request request, std::shared_ptr<Seen> seen) {
    auto auth = co_await Auth<User>::from_head(request);
    if (auth) {
        auto user = co_await auth->user();
        if (user && *user) seen->user = (*user)->name;
        // `login` is expected to fail here, because this request's user came from a request guard,
        // not a session.
        auto logging_in = auth->login(User{}, false);
        auto logged_in = co_await std::move(logging_in);
        if (!logged_in) seen->login_error = logged_in.error().to_string();
    }
    auto identity = co_await halvern::http::identity::current_identity(request);
    if (identity) seen->identity = *identity;
    auto argument = co_await user_argument(request);
    if (argument) seen->argument = argument->name;
    co_return halvern::http::response::Response::text(200, "seen");
}

TEST_F(SessionGuard, ARequestGuardSignsInWithoutASession) {
    using halvern::http::middleware::pipeline::Pipeline;
    auto seen = std::make_shared<Seen>();
    std::vector<halvern::http::middleware::pipeline::MiddlewarePtr> layers{
        std::make_shared<const halvern::auth::middleware::AuthenticateVia<TokenGuard>>(
            halvern::auth::middleware::Authenticate::via<TokenGuard>())};
    Pipeline pipeline(layers, [seen](Request request) { return look(std::move(request), seen); });
    auto run = [&](std::optional<std::string> token) {
        Request made = request();
        made.extensions().remove<halvern::session::Session>();
        if (token) made.headers().append("x-token", *token);
        // Each call builds a sessionless request and runs it through the middleware pipeline.
        return in_app(pipeline.result_service()(std::move(made)));
    };
    auto passed = run("ann");
    ASSERT_TRUE(passed);
    EXPECT_EQ(passed->status(), 200);
    EXPECT_EQ(seen->user, "Ann");
    EXPECT_EQ(seen->argument, "Ann");
    EXPECT_EQ(seen->identity, "halvern::model::fakes::User:7");
    EXPECT_EQ(seen->login_error,
              "`Auth::login` needs a session guard for `halvern::model::fakes::User` and a session, but this request's "
              "user came from a request guard");
    // The guard's lookup serves the user, identity and argument reads alike, so only one user
    // select runs.
    EXPECT_EQ(user_selects(), 1u);
    for (std::optional<std::string> refused : {std::optional<std::string>(), std::optional<std::string>("bob")}) {
        *seen = Seen{};
        auto answer = run(refused);
        // A refusal may come back as a 401 response or as an error carrying 401. Either way the
        // handler never sees a user.
        EXPECT_EQ(answer ? answer->status() : answer.error().status(), 401);
        EXPECT_EQ(seen->user, std::nullopt);
    }
}

TEST(AuthMiddleware, RegistersOnTheRoutesOfAGroup) {
    halvern::routing::table::RouteGroup group;
    auto handler = []() -> Task<halvern::http::response::Response> {
        co_return halvern::http::response::Response::text(200, "");
    };
    // Middleware registered on a group applies to routes added after it, and accumulates. The
    // first route gets only `Authenticate`; the second gets both.
    halvern::auth::middleware::register_<halvern::auth::middleware::Authenticate>(group);
    group.get("/studio", handler);
    halvern::auth::middleware::register_<halvern::auth::middleware::RedirectIfAuthenticated>(group);
    group.get("/login", handler);
    std::vector<std::vector<std::string_view>> names;
    for (const auto& route : group.routes()) {
        names.emplace_back();
        for (const auto& entry : route.middleware.entries()) names.back().push_back(entry.name);
    }
    EXPECT_EQ(names, (std::vector<std::vector<std::string_view>>{
                         {"halvern::auth::middleware::Authenticate"},
                         {"halvern::auth::middleware::Authenticate", "halvern::auth::middleware::RedirectIfAuthenticated"}}));
}

// A user type of these tests that verifies e-mail.
struct Verifiable {
    bool verified = false;
};
// Registers `Verifiable`'s capability, whose mark function sets `verified`.
HALVERN_MUST_VERIFY_EMAIL(Verifiable, [](Verifiable& user) { user.verified = true; })

TEST(UserCapabilities, AreFoundByTheUserType) {
    const halvern::auth::UserCapability* capability = halvern::auth::user_capability(typeid(Verifiable));
    ASSERT_NE(capability, nullptr);
    Verifiable user;
    capability->mark_verified(&user);
    EXPECT_TRUE(user.verified);
    // `User` has no registered capability, so `must_verify_email` depends on whether a capability
    // is handed to the guard entry.
    EXPECT_EQ(halvern::auth::user_capability(typeid(User)), nullptr);
    EXPECT_FALSE(halvern::auth::guard::SessionGuardEntry<User>().must_verify_email());
    EXPECT_TRUE(halvern::auth::guard::SessionGuardEntry<User>(capability).must_verify_email());
}

TEST(Policies, RefuseGuestsAndMapDecisions) {
    using halvern::auth::policy::Decision;
    auto rule = [](const User& user, const halvern::model::fakes::Post& post) { return user.id == post.user_id; };
    User ann;
    ann.id = 7;
    halvern::model::fakes::Post own;
    own.user_id = 7;
    halvern::model::fakes::Post foreign;
    foreign.user_id = 8;
    // The rule lets the post's owner pass; a different owner is refused with 403.
    EXPECT_TRUE(halvern::testkit::run(halvern::auth::policy::authorize(&ann, own, rule)));
    auto refused = halvern::testkit::run(halvern::auth::policy::authorize(&ann, foreign, rule));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().status(), 403);
    EXPECT_EQ(refused.error().to_string(), "This action is unauthorized.");
    bool asked = false;
    auto guest = halvern::testkit::run(halvern::auth::policy::authorize(
        static_cast<const User*>(nullptr), own, [&](const User&, const halvern::model::fakes::Post&) { return asked = true; }));
    EXPECT_FALSE(guest);
    EXPECT_FALSE(asked);
    // A decision with a deny status maps to an error carrying that status, here 404.
    auto hidden = halvern::auth::policy::to_result(Decision{Decision::DenyStatus{404}});
    ASSERT_FALSE(hidden);
    EXPECT_EQ(hidden.error().status(), 404);
}

}  // namespace

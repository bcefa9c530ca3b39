/*
 * Handles signing in and out. store counts the attempt under a key of the lower-cased e-mail and
 * the client's address before checking the password, refuses once the per-minute limit is reached,
 * and clears the count only after a success, so a wrong password leaves its attempt counted. The
 * sign-in page registered here is where guests are sent, and destroy logs out, asks Inertia to
 * clear the browser history and redirects to the root.
 */
#include "http/handlers/sessions.hpp"

#include <halvern/http/redirect.hpp>
#include <halvern/inertia/props/props.hpp>
#include <halvern/rate_limit/limiter.hpp>
#include <halvern/routing/handler.hpp>
#include <halvern/str/case.hpp>

#include "http/handlers/studio.hpp"

#include <utility>
#include <variant>

namespace app::http::handlers::sessions {

namespace {

namespace rules = halvern::validation::rules;
using halvern::http::response::Response;
using halvern::rate_limit::Limit;

// Attempts allowed per key per minute; since each try counts before its check, this caps tries,
// not only failures.
constexpr std::uint32_t kFailuresPerMinute = 5;

}  // namespace

// The journal's page for guests who must sign in.
HALVERN_AUTH_PAGE(login, app::http::handlers::sessions::create)

halvern::validation::Rules Login::rules() {
    return halvern::validation::Rules()
        .field("email", {rules::required(), rules::string(), rules::email(), rules::max(254)})
        .field("password", {rules::required(), rules::password_string()})
        .typed<halvern::hash::Password>("password");
}

void Login::prepare() { email = halvern::str::case_::lower(email); }

halvern::task::Task<halvern::Result<ClientAddress>> ClientAddress::from_head(
    const halvern::http::request::Request& request) {
    co_return ClientAddress{request.ip().to_string()};
}

std::string limit_key(std::string_view email, std::string_view address) {
    std::string key = "login:";
    key.append(email).append("|").append(address);
    return key;
}

halvern::task::Task<halvern::inertia::InertiaResponse> create() {
    halvern::inertia::props::Props props;
    props.insert("mode", "login");
    co_return halvern::inertia::render("Account", std::move(props));
}

halvern::task::Task<halvern::Result<Response>> store(halvern::auth::guard::Auth<models::user::User> auth,
                                                     ClientAddress client, halvern::validation::Valid<Login> form) {
    const std::string key = limit_key(form->email, client.text);
    // The attempt is counted before the password is checked, in one compare-and-swap of the
    // count: attempts that arrive together can't all pass a check that none of them has counted
    // yet, so at most the limit's attempts reach the check. A success forgets them below.
    const halvern::rate_limit::Limiter limiter(key, Limit::per_minute(kFailuresPerMinute));
    auto counting = limiter.attempt();
    auto counted = co_await std::move(counting);
    if (!counted) co_return std::unexpected(std::move(counted).error());
    if (const auto* refused = std::get_if<halvern::rate_limit::TooManyAttempts>(&*counted)) {
        co_return std::unexpected(halvern::error::Error::make(*refused));
    }
    Login login = std::move(form).into_inner();
    auto attempt = auth.attempt(login.email, std::move(login.password), false);
    auto user = co_await std::move(attempt);
    // A wrong password returns here with the attempt still counted, which is how five failures in
    // a minute block the key.
    if (!user) co_return std::unexpected(std::move(user).error());
    auto clearing = halvern::rate_limit::clear(key);
    auto cleared = co_await std::move(clearing);
    if (!cleared) co_return std::unexpected(std::move(cleared).error());
    // intended sends the user to the page they were kept from, falling back to the studio's index.
    co_return halvern::http::redirect::Redirect::intended(
                  halvern::routing::handler::HandlerId::of(HALVERN_HANDLER(app::http::handlers::studio::index)))
        .into_response();
}

halvern::task::Task<halvern::Result<Response>> destroy(halvern::auth::guard::Auth<models::user::User> auth) {
    auto logout = auth.logout();
    auto done = co_await std::move(logout);
    if (!done) co_return std::unexpected(std::move(done).error());
    auto inertia = halvern::inertia::current("app::http::handlers::sessions::destroy");
    if (!inertia) co_return std::unexpected(std::move(inertia).error());
    inertia->clear_history();
    co_return halvern::http::redirect::Redirect::to("/").into_response();
}

}  // namespace app::http::handlers::sessions

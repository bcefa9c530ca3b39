#include "http/handlers/sessions.hpp"

#include <halvern/http/redirect.hpp>
#include <halvern/routing/handler.hpp>
#include <halvern/str/ascii.hpp>
#include <halvern/validation/decoded.hpp>

#include "http/handlers/studio.hpp"

#include <fmt/format.h>

namespace app::http::handlers::sessions {

namespace {

using halvern::http::response::Response;

}  // namespace

// The journal's page for guests who must sign in.
HALVERN_AUTH_PAGE(login, app::http::handlers::sessions::create)

halvern::task::Task<halvern::Result<Credentials>> Credentials::from_request(halvern::http::request::Request& request) {
    if (!request.is_loaded()) {
        auto loaded = co_await request.load_body();
        if (!loaded) co_return std::unexpected(std::move(loaded).error());
    }
    auto text = [&](std::string_view name) -> std::string {
        const halvern::validation::decoded::Decoded* field = request.input(name);
        const std::string* value = field != nullptr ? field->if_string() : nullptr;
        return value != nullptr ? *value : std::string();
    };
    Credentials credentials{halvern::str::ascii::lower(text("email")), halvern::hash::Password(text("password")),
                            !text("remember").empty()};
    co_return credentials;
}

halvern::task::Task<Response> create(halvern::session::Session session) {
    std::string token = session.token().value_or("");
    co_return Response::with_body(
        200, "text/html; charset=utf-8",
        fmt::format("<!doctype html>\n<html lang=\"en\"><head><meta charset=\"utf-8\"><title>Sign in</title></head>"
                    "<body><form method=\"post\" action=\"/login\">"
                    "<input type=\"hidden\" name=\"_token\" value=\"{}\">"
                    "<label>E-mail <input type=\"email\" name=\"email\" required></label>"
                    "<label>Password <input type=\"password\" name=\"password\" required></label>"
                    "<label><input type=\"checkbox\" name=\"remember\" value=\"1\"> Remember me</label>"
                    "<button type=\"submit\">Sign in</button></form></body></html>\n",
                    token));
}

halvern::task::Task<halvern::Result<Response>> store(halvern::auth::guard::Auth<models::user::User> auth,
                                                     Credentials credentials) {
    auto attempt = auth.attempt(std::move(credentials.email), std::move(credentials.password), credentials.remember);
    auto user = co_await std::move(attempt);
    if (!user) co_return std::unexpected(std::move(user).error());
    co_return halvern::http::redirect::Redirect::intended(
                  halvern::routing::handler::HandlerId::of(HALVERN_HANDLER(app::http::handlers::studio::index)))
        .into_response();
}

halvern::task::Task<halvern::Result<Response>> destroy(halvern::auth::guard::Auth<models::user::User> auth) {
    auto logout = auth.logout();
    auto done = co_await std::move(logout);
    if (!done) co_return std::unexpected(std::move(done).error());
    co_return halvern::http::redirect::Redirect::to("/").into_response();
}

}  // namespace app::http::handlers::sessions

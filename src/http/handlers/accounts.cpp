/*
 * Handles account registration: create renders the Account page in register mode, and store takes
 * a Registration that has passed its rules, inserts the user, signs them in and redirects to the
 * studio's index. The form's prepare step lower-cases the e-mail, so the unique rule and the
 * stored address see the same case. A unique-constraint failure at insert time, when a concurrent
 * registration took the address first, becomes the same kind of field error on email that the
 * rules would give.
 */
#include "http/handlers/accounts.hpp"

#include <halvern/db/diagnostics.hpp>
#include <halvern/http/redirect.hpp>
#include <halvern/inertia/props/props.hpp>
#include <halvern/routing/handler.hpp>
#include <halvern/str/case.hpp>
#include <halvern/validation/database.hpp>
#include <halvern/validation/invalid_input.hpp>

#include "http/handlers/studio.hpp"

#include <utility>

namespace app::http::handlers::accounts {

namespace {

namespace rules = halvern::validation::rules;
using halvern::http::response::Response;
using models::user::User;

}  // namespace

// typed makes the handler receive the password as a hash::Password; confirmed requires a matching
// confirmation field in the request.
halvern::validation::Rules Registration::rules() {
    return halvern::validation::Rules()
        .field("name", {rules::required(), rules::string(), rules::max(80)})
        .field("email", {rules::required(), rules::string(), rules::email(), rules::max(254),
                         halvern::validation::database::Unique::model<User>("email").into_rule()})
        .field("password", {rules::required(), rules::password_string(), rules::password(), rules::confirmed()})
        .typed<halvern::hash::Password>("password");
}

void Registration::prepare() { email = halvern::str::case_::lower(email); }

halvern::task::Task<halvern::inertia::InertiaResponse> create() {
    halvern::inertia::props::Props props;
    // The sign-in page renders the same Account page; mode picks which form it shows.
    props.insert("mode", "register");
    co_return halvern::inertia::render("Account", std::move(props));
}

halvern::task::Task<halvern::Result<Response>> store(halvern::auth::guard::Auth<User> auth,
                                                     halvern::validation::Valid<Registration> form) {
    Registration input = std::move(form).into_inner();
    auto creating = User::create()
                        .set(User::columns::name, std::move(input.name))
                        .set(User::columns::email, std::move(input.email))
                        .set(User::columns::password, input.password)
                        .run();
    auto user = co_await std::move(creating);
    if (!user) {
        // Another registration took the address after this one passed the unique rule.
        if (halvern::db::diagnostics::is_unique_violation(user.error())) {
            co_return std::unexpected(halvern::validation::invalid_input::InvalidInput()
                                          .with("email", "This email is already registered.")
                                          .into_error());
        }
        co_return std::unexpected(std::move(user).error());
    }
    auto login = auth.login(std::move(*user), false);
    auto signed_in = co_await std::move(login);
    if (!signed_in) co_return std::unexpected(std::move(signed_in).error());
    // Redirects by handler id rather than a path, so the studio's route can move without changing
    // this.
    co_return halvern::http::redirect::Redirect::route(
                  halvern::routing::handler::HandlerId::of(HALVERN_HANDLER(app::http::handlers::studio::index)))
        .into_response();
}

}  // namespace app::http::handlers::accounts

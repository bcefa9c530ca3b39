/*
 * Implements the two session-guard middlewares and the renderer that answers unauthenticated
 * errors. Both middlewares call signed_in, which resolves the auth registry from the request's
 * services and asks its session guard whether a user is signed in. Authenticate fails with a 401
 * carrying Unauthenticated when nobody is signed in. RedirectIfAuthenticated lets guests through
 * and redirects signed-in users to the route of the home page, or to the application root.
 * render_unauthenticated turns that 401 into a redirect to the login page for requests that don't
 * expect JSON.
 */
#include <halvern/auth/middleware.hpp>

#include <halvern/auth/registry.hpp>
#include <halvern/container/services.hpp>
#include <halvern/http/redirect.hpp>
#include <halvern/http/request.hpp>
#include <halvern/routing/table.hpp>
#include <halvern/session/session.hpp>
#include <halvern/url/route.hpp>

namespace halvern::auth::middleware {

namespace {

using http::request::Request;
using http::response::Response;

// The session guard's answer for the request: is a user signed in.
task::Task<Result<bool>> signed_in(const Request& request) {
    auto registry = co_await registry_of(request);
    if (!registry) co_return std::unexpected(std::move(registry).error());
    const std::shared_ptr<const Guard>& guard = (*registry)->session_guard();
    // A registry without a session guard is an error, not a guest, so neither middleware runs the
    // next step.
    if (!guard) co_return std::unexpected(no_session_guard());
    co_return co_await guard->check(request);
}

}  // namespace

task::Task<Result<Response>> Authenticate::handle(Request request, http::middleware::pipeline::Next next) const {
    auto checked = co_await signed_in(request);
    if (!checked) co_return std::unexpected(std::move(checked).error());
    // The Unauthenticated cause is what render_unauthenticated looks for before redirecting to the
    // login page.
    if (!*checked) co_return std::unexpected(error::Error::make_with_status(401, Unauthenticated{}));
    co_return co_await std::move(next).run(std::move(request));
}

task::Task<Result<Response>> RedirectIfAuthenticated::handle(Request request,
                                                             http::middleware::pipeline::Next next) const {
    auto checked = co_await signed_in(request);
    if (!checked) co_return std::unexpected(std::move(checked).error());
    if (!*checked) co_return co_await std::move(next).run(std::move(request));
    auto registry = co_await registry_of(request);
    if (!registry) co_return std::unexpected(std::move(registry).error());
    std::optional<routing::handler::HandlerId> home = (*registry)->pages().handler(pages::PageKind::home);
    // With no handler marked as the home page, the target is the request root followed by a slash.
    if (!home) co_return http::redirect::Redirect::to(request.root() + "/").into_response();
    auto target = halvern::url::route(*home);
    if (!target) co_return std::unexpected(std::move(target).error());
    co_return http::redirect::Redirect::to(std::move(*target)).into_response();
}

std::optional<Response> render_unauthenticated(const error::Error& error, const Request& request, std::uint16_t) {
    // Returning none leaves the error to other renderers, so JSON clients and other errors keep
    // their plain response.
    if (error.find_cause<Unauthenticated>() == nullptr || request.expects_json()) return std::nullopt;
    auto services = services_from_request(request);
    if (!services) return std::nullopt;
    // Renderers don't suspend: the registry is built with the application, so it is read as it stands.
    std::shared_ptr<Registry> registry = (*services)->get<Registry>();
    if (!registry) return std::nullopt;
    std::optional<routing::handler::HandlerId> login = registry->pages().handler(pages::PageKind::login);
    if (!login) return std::nullopt;
    // Only GET requests record their full URL under url.intended; other methods leave any earlier
    // value in the session as it is.
    if (auto session = session::Session::of(request); session && request.method() == "GET") {
        session->put_value("url.intended", json::Value(request.full_url()));
    }
    auto target = halvern::url::route(*login);
    // When the login route can't be built, the route error's own response is used, and it is still
    // marked GuestRejected.
    Response response = target ? http::redirect::Redirect::to(std::move(*target)).into_response()
                               : http::response::into_response(std::move(target).error());
    response.extensions().insert(GuestRejected{});
    return response;
}

// Appends a fresh middleware of either kind to the group's settings; the explicit instantiations
// below are the only two compiled.
template <class M>
    requires std::same_as<M, Authenticate> || std::same_as<M, RedirectIfAuthenticated>
void register_(routing::table::RouteGroup& group) {
    group.settings().middleware.append(M());
}

template void register_<Authenticate>(routing::table::RouteGroup& group);
template void register_<RedirectIfAuthenticated>(routing::table::RouteGroup& group);

}  // namespace halvern::auth::middleware

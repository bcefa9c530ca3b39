#include <halvern/auth/auth_cache.hpp>
#include <halvern/foundation/kernel.hpp>

#include "foundation/kernel/request_log.hpp"

#include <halvern/config/config.hpp>
#include <halvern/context/app_state.hpp>
#include <halvern/context/context.hpp>
#include <halvern/errors/boundary.hpp>
#include <halvern/errors/catch_panic.hpp>
#include <halvern/foundation/shutdown.hpp>
#include <halvern/foundation/telemetry.hpp>
#include <halvern/http/has_body.hpp>
#include <halvern/http/flash.hpp>
#include <halvern/http/request_id.hpp>
#include <halvern/trace/instrument.hpp>
#include <halvern/trace/subscriber.hpp>

#include <chrono>
#include <string_view>

namespace halvern::foundation::kernel {

namespace {

using http::request::Request;
using http::response::Response;

enum class Kind { health, reload, ordinary };

Kind classify(const Kernel& kernel, const config::Config* config, const Request& request) {
    const Settings& settings = kernel.settings;
    const std::string& method = request.method();
    if (settings.health_path && (method == "GET" || method == "HEAD") && request.path() == *settings.health_path) {
        return Kind::health;
    }
    if (settings.reload && config != nullptr && config->app.debug && method == "GET" && request.path() == kReloadPath) {
        return Kind::reload;
    }
    return Kind::ordinary;
}

bool booted(const Kernel& kernel) {
    return !kernel.settings.boot || (kernel.settings.booted && kernel.settings.booted());
}

// The outermost error boundary: an endpoint's failure or panic, and an error that reached the
// kernel still unrendered (a refusal of the limits step), become their pages. The response goes
// to `out`, so that the cut-off's run, whose work has no result, needs no frame to keep it. With
// `kernel`, the call is `endpoint`'s: the application is booted first, its service container
// attached, and the settings' endpoint called, all in this one frame.
task::Task<void> answer_into(const Kernel* kernel, const Endpoint* call, Request request,
                             std::optional<Response>& out) {
    if (kernel != nullptr) {
        if (kernel->settings.boot && !(kernel->settings.booted && kernel->settings.booted())) {
            auto booted = co_await kernel->settings.boot();
            if (!booted) {
                out.emplace(co_await errors::boundary::finish(error_response(std::move(booted).error()), request));
                co_return;
            }
        }
        if (kernel->app && kernel->app->services_ptr()) request.extensions().insert(kernel->app->services_ptr());
        // The settings' endpoint is called where it stands, not copied for each request.
        static const Endpoint kNotFound(not_found);
        call = kernel->settings.endpoint ? &kernel->settings.endpoint : &kNotFound;
    }
    Request head = request.copy_head();
    auto result = co_await errors::panic::catch_((*call)(std::move(request)));
    Response response = result ? std::move(*result) : error_response(std::move(result).error());
    if (errors::boundary::needs_finishing(response)) {
        response = co_await errors::boundary::finish(std::move(response), head);
    }
    out.emplace(std::move(response));
}

task::Task<Response> answer(const Endpoint& call, Request request) {
    std::optional<Response> out;
    co_await answer_into(nullptr, &call, std::move(request), out);
    co_return std::move(*out);
}

// The request's context with its span as the current span, inside a panic boundary: one set of
// locals, installed by the cut-off's own task (each scope would run its work as a task of its own;
// the boundaries inside then catch in place).
task::LocalsPtr request_locals(const context::Context& context, const trace::Span& span) {
    std::shared_ptr<task::Locals> locals = context.installed_locals();
    if (!span.is_disabled()) trace::detail::set_span(*locals, span);
    errors::panic::detail::mark(*locals);
    return locals;
}

}  // namespace

task::Task<Result<Response>> not_found(Request) { co_return std::unexpected(error::Error::from_status(404)); }

Response stop_response() {
    Response response = Response::text(503, "The server stopped before the request finished.");
    response.set_header("connection", "close");
    return response;
}

Response error_response(error::Error error) { return http::response::into_response(std::move(error)); }

task::Task<Response> endpoint(std::shared_ptr<const Kernel> kernel, Request request) {
    std::optional<Response> out;
    co_await answer_into(kernel.get(), nullptr, std::move(request), out);
    co_return std::move(*out);
}

namespace {

// `handle_request` with a kernel that its holder keeps for as long as the request runs: the
// service's, which the server keeps while it serves.
task::Task<Response> serve(const std::shared_ptr<const Kernel>& kernel, Request request) {
    const context::AppState& app = *kernel->app;
    const config::Config* config = app.config().get();
    http::middleware::proxies::trust_proxies(kernel->settings.trusted_proxies, request);
    // Only a path with a trailing slash can change: the public directory's path is built for those.
    if (std::string_view path = request.path(); config != nullptr && path.size() > 1 && path.back() == '/') {
        trim_trailing_slash(request, config->app.base_path / "public");
    }

    if (app.config()) request.extensions().insert(app.config());
    request.extensions().insert(app.encrypter());
    request.extensions().insert(auth::guard::AuthCache());
    auto start = std::chrono::steady_clock::now();
    auto id = http::request_id::incoming_or_new(request.headers());
    request.extensions().insert(id);
    std::string root = request.root();
    Kind kind = classify(*kernel, config, request);

    trace::Span span = kind == Kind::ordinary ? request_span(request, id.as_str(), root) : trace::Span();
    context::Context context = context::Context::make(kernel->app, request_scope(request, std::move(root)));
    bool quiet = kind != Kind::ordinary || config == nullptr || !config->app.environment.is_local();
    std::shared_ptr<RequestLog> log;
    if (RequestLog::wanted(quiet)) {
        log = std::make_shared<RequestLog>(span, context, request.method(), std::string(request.path()), start, quiet);
    }

    std::optional<Response> answered;
    switch (kind) {
        case Kind::health:
            // Once booted, the page reads nothing of the request's context: no scope (a task of
            // its own) for it.
            if (booted(*kernel)) answered = co_await health(kernel);
            else answered = co_await context.scope(health(kernel));
            break;
        case Kind::reload:
            answered = co_await context.scope(answer(*kernel->settings.reload, std::move(request)));
            break;
        case Kind::ordinary:
            // The cut-off wins when both are ready, even over an answer that has come.
            if (co_await shutdown::until_cut_off(app.tracker().signal(), request_locals(context, span),
                                                 answer_into(kernel.get(), nullptr, std::move(request), answered))) {
                answered.reset();
            }
            break;
    }
    Response response = answered ? std::move(*answered) : stop_response();
    response.set_header("x-request-id", id.as_str());

    if (response.extensions().remove<http::flash::Flash>()) {
        trace::Entered entered(span);
        trace::message(trace::Level::warn, "halvern::request",
                       "data flashed with a redirect was dropped, since the route has no session; flash data needs "
                       "the `web` middleware group");
    }
    std::uint16_t status = response.status();
    span.record("http.response.status_code", static_cast<std::uint64_t>(status));
    if (status >= 500 && status <= 599) telemetry::record_error_status(span);
    if (!log) co_return response;
    if (!http::has_body(status)) log->set_status(status);
    // The sent callback stands in for a body wrapper: a streamed body (the reload stream) ends by
    // itself when the application stops. A callback the answer brought (a sent file's removal)
    // runs first.
    response.set_on_sent([log = std::move(log), status, before = response.take_on_sent()](bool sent) {
        if (before) before(sent);
        if (sent) log->set_status(status);
    });
    co_return response;
}

}  // namespace

http::server::Service service(std::shared_ptr<const Kernel> kernel) {
    return [kernel = std::move(kernel)](Request request) { return serve(kernel, std::move(request)); };
}

task::Task<Response> handle_request(std::shared_ptr<const Kernel> kernel, Request request) {
    co_return co_await serve(kernel, std::move(request));
}

}  // namespace halvern::foundation::kernel

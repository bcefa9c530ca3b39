#include "inertia/run.hpp"

#include <halvern/context/context.hpp>
#include <halvern/errors/boundary.hpp>
#include <halvern/errors/error_pages.hpp>
#include <halvern/inertia/layer.hpp>
#include <halvern/inertia/render.hpp>
#include <halvern/panic.hpp>
#include <halvern/trace/subscriber.hpp>

#include <algorithm>
#include <functional>
#include <utility>
#include <vector>

namespace halvern::inertia {

using http::request::Request;
using http::response::Response;

namespace {

// The validator's marker for a read (GET or HEAD): the request's If-None-Match entries, empty
// when it sent none, so that the answer still gets its tag. Other methods are never validated.
std::optional<http::middleware::cache::Validate> validation_marker(const Request& request) {
    if (request.method() != "GET" && request.method() != "HEAD") return std::nullopt;
    std::string entries;
    for (std::string_view value : request.headers().get_all("if-none-match")) {
        if (!entries.empty()) entries += ", ";
        entries += value;
    }
    return http::middleware::cache::Validate{std::move(entries)};
}

// The built-in page for the error the failed page `answer` was made for, with its status and headers,
// made for the request it answered (`record`) without the request's own error-page renderer.
Response builtin_page(Response answer, const std::shared_ptr<const Request>& record) {
    const auto* handled = answer.extensions().get<halvern::errors::Handled>();
    Request head = record ? record->copy_head() : Request();
    head.extensions().remove<halvern::errors::ErrorPages>();
    Response page =
        halvern::errors::boundary::current_handler().render_default(handled->error, answer.status(), std::nullopt, head);
    std::vector<std::string> own;
    for (const http::headers::Entry& entry : page.headers()) own.push_back(entry.name);
    for (const http::headers::Entry& entry : answer.headers()) {
        if (entry.name == "content-type" || entry.name == "content-length") continue;
        if (std::find(own.begin(), own.end(), entry.name) != own.end()) continue;
        page.headers().append(entry.name, entry.value);
    }
    page.extensions() = std::move(answer.extensions());
    return page;
}

}  // namespace

InertiaRun::InertiaRun(InertiaMiddlewarePtr middleware, http::middleware::pipeline::Next next)
    : middleware_(std::move(middleware)), next_(std::move(next)) {}

task::Task<Result<Response>> InertiaRun::run(std::shared_ptr<InertiaRun> run, Request request) {
    auto config = std::make_shared<const config::InertiaConfig>(
        run->middleware_->configure(request_config(run->middleware_, run->root_failure_, request)));
    layer::InertiaLayer layer(std::move(config), &session_source);
    run->validate_ = validation_marker(request);

    auto sharing = run->share(request);
    Result<void> shared = co_await std::move(sharing);
    if (!shared) co_return std::unexpected(std::move(shared).error());
    if (const auto* found = request.extensions().get<halvern::session::Session>()) run->web_session_ = *found;

    layer::Inner inner = [run](Request inner_request) { return run->run_handler(std::move(inner_request)); };
    layer::FailureResponder on_failure = [run](response::PropError error) {
        return run->render_failure(std::move(error));
    };
    auto handling = layer::InertiaLayer::handle(std::move(layer), std::move(request), std::move(inner),
                                                std::move(on_failure));
    Response answer = co_await std::move(handling);
    co_return run->commit(std::move(answer));
}

task::Task<Result<void>> InertiaRun::share(const Request& request) {
    auto sharing = middleware_->share(request);
    Result<props::Props> shared = co_await std::move(sharing);
    if (!shared) co_return std::unexpected(std::move(shared).error());
    shared_ = std::move(*shared);
    error_component_ = middleware_->error_component();
    co_return Result<void>{};
}

task::Task<Response> InertiaRun::run_handler(Request request) {
    const inertia::Inertia* found = request.extensions().get<inertia::Inertia>();
    if (found == nullptr) panic("InertiaLayer installs Inertia before calling its handler");
    inertia::Inertia handle = *found;
    if (std::optional<context::Context> context = context::Context::try_current()) {
        set_current(*context, handle);
        handle.set_props_callback(head_prop_callback(head_prop_name(*context), false));
    }
    for (props::Props::Entry& entry : shared_.take_entries()) handle.share(std::move(entry.name), std::move(entry.prop));
    if (error_component_) {
        using Render = std::function<Response(std::uint16_t, std::string_view)>;
        request.extensions().insert(halvern::errors::ErrorPages{
            std::make_shared<const Render>(ErrorPageRenderer(handle, *error_component_))});
    }

    auto running = std::move(*next_).run(std::move(request));
    Response answer = co_await std::move(running);
    // Kept away from the layer, which may replace the answer; the flash goes back on the final one.
    if (auto record = answer.extensions().remove<halvern::errors::boundary::RenderRequest>(); record && !failed_request_) {
        failed_request_ = std::move(record->head);
    }
    if (auto flash = answer.extensions().remove<http::flash::Flash>(); flash && !flash_) flash_ = std::move(*flash);
    co_return answer;
}

task::Task<Response> InertiaRun::render_failure(response::PropError error) {
    return failure_response(middleware_, failed_request_, error.source());
}

Result<Response> InertiaRun::commit(Response answer) {
    if (validate_) answer.extensions().insert(std::move(*validate_));
    if (std::optional<context::Context> context = context::Context::try_current()) set_current(*context, std::nullopt);
    // The root view failed: the document is empty. An error page's failure is logged and the
    // built-in page answers with the error's status; any other page's error is the answer.
    if (std::optional<error::Error> failure = root_failure_->take()) {
        if (answer.extensions().get<halvern::errors::Handled>() == nullptr) return std::unexpected(std::move(*failure));
        trace::message(trace::Level::error, "halvern::errors", "the error page couldn't be rendered",
                       {{"error", failure->to_string()}, {"view", middleware_->root_view()}});
        answer = builtin_page(std::move(answer), failed_request_);
    }
    // A version conflict makes the front end reload the whole page: the flash meant for this
    // request is kept for that reload.
    if (answer.status() == 409 && answer.headers().get("x-inertia-version") && web_session_) web_session_->reflash();
    if (flash_) answer.extensions().insert(std::move(*flash_));
    return http::middleware::cache::run(std::move(answer));
}

}  // namespace halvern::inertia

/*
 * Hooks Inertia into the request pipeline. A handler's page is carried as a PendingRender marker
 * in an otherwise empty answer. The layer first checks the asset version, then attaches an Inertia
 * handle to the request and calls the inner service. It then renders any marker, retries once
 * through the failure responder, commits session data with the final status, and lets the protocol
 * adjust the finished answer.
 */
#include <halvern/inertia/layer.hpp>

#include <halvern/http/file.hpp>
#include <halvern/inertia/protocol.hpp>
#include <halvern/inertia/request.hpp>
#include <halvern/trace/subscriber.hpp>

#include <mutex>
#include <utility>

namespace halvern::inertia::layer {

// Shared by every copy of a PendingRender, so the page can be taken only once, however many times
// the marker is copied.
struct PendingRender::Slot {
    std::mutex mutex;
    std::optional<PageResponse> page;
};

PendingRender::PendingRender(PageResponse page) : slot_(std::make_shared<Slot>()) { slot_->page.emplace(std::move(page)); }

// The first call gets the page and every later call gets none; reset keeps the slot empty whatever
// the moved-from optional holds.
std::optional<PageResponse> PendingRender::take() const {
    std::lock_guard lock(slot_->mutex);
    std::optional<PageResponse> page = std::move(slot_->page);
    slot_->page.reset();
    return page;
}

// The answer has no body of its own; the pending-body flag marks that render_pending will supply
// one.
Response into_response(PageResponse page) {
    Response answer;
    answer.extensions().insert(PendingRender(std::move(page)));
    answer.set_pending_body(true);
    return answer;
}

// An answer without a marker, or with a marker already taken, comes back unchanged.
task::Task<std::expected<Response, PropError>> render_pending(Response answer) {
    const PendingRender* marker = answer.extensions().get<PendingRender>();
    std::optional<PageResponse> page = marker != nullptr ? marker->take() : std::nullopt;
    if (!page) co_return answer;
    auto rendering = response::render(std::move(*page));
    response::RenderResult rendered = co_await std::move(rendering);
    if (!rendered) co_return std::unexpected(std::move(rendered).error());
    // A status the handler set carries over only when the renderer gave 200: a handler's 201 wins
    // over 200, while any other status the renderer chose stays.
    if (rendered->status() == 200) rendered->set_status(answer.status());
    for (const http::headers::Entry& entry : answer.headers()) {
        // The rendered body sets its own type and length, so the handler's values for these two
        // headers are dropped.
        if (entry.name == "content-type" || entry.name == "content-length") continue;
        rendered->headers().append(entry.name, entry.value);
    }
    // The handler's extensions go on the rendered answer, which carries none of its own (the
    // renderer makes plain answers); the spent marker stays behind.
    http::extensions::Extensions extensions = std::move(answer.extensions());
    extensions.remove<PendingRender>();
    rendered->extensions() = std::move(extensions);
    co_return std::move(*rendered);
}

InertiaLayer::InertiaLayer(config::ConfigPtr config, SessionSource sessions)
    : config_(std::move(config)), sessions_(std::move(sessions)) {}

task::Task<Response> InertiaLayer::handle(InertiaLayer layer, Request request, Inner inner, FailureResponder on_failure) {
    request::InertiaRequest view(request.method(), request.uri(), request.headers());
    // On a version conflict the inner service never runs and no session is opened.
    if (std::optional<Response> conflict = protocol::check_version(view, *layer.config_)) co_return std::move(*conflict);

    session::SessionAccessPtr session = layer.sessions_ ? layer.sessions_(request) : nullptr;
    // The handle is copied into the extensions, and every copy shares the same body, so state set
    // by the handler is visible here.
    inertia::Inertia handle(layer.config_, std::move(view), std::move(session));
    request.extensions().insert(handle);

    auto calling = inner(std::move(request));
    Response answer = co_await std::move(calling);
    auto rendering = render_pending(std::move(answer));
    std::expected<Response, PropError> rendered = co_await std::move(rendering);
    if (!rendered) {
        auto failing = on_failure(std::move(rendered).error());
        Response failure = co_await std::move(failing);
        // The failure responder's answer may itself carry a page, so it is rendered too.
        auto again = render_pending(std::move(failure));
        rendered = co_await std::move(again);
        if (!rendered) {
            trace::message(trace::Level::error, "inertia::layer", "failed to resolve the Inertia props of a failure's response",
                           {{"error", rendered.error().to_string()}});
            // A failed second render ends as a bare 500 and is not rendered again.
            rendered = response::plain_answer(500, "Internal Server Error");
        }
    }
    Response out = std::move(*rendered);
    // Committed with the final status, so a redirect status reaches the session discard.
    auto committing = handle.commit(out.status());
    co_await std::move(committing);

    // A file answer's bytes are not in its body: its size is not known to be 0.
    bool body_is_empty = out.body().empty() && out.extensions().get<http::file::FileResponse>() == nullptr;
    // The protocol may swap in a different answer, given the request and whether the body is
    // empty.
    if (std::optional<Response> replacement = protocol::finish_answer(handle.request(), out, body_is_empty)) {
        co_return std::move(*replacement);
    }
    co_return out;
}

Response MissingInertiaLayer::into_response() const {
    trace::message(trace::Level::error, "inertia::extract", std::string(message()));
    return response::plain_answer(500, "Internal Server Error");
}

std::expected<inertia::Inertia, MissingInertiaLayer> extract(const Request& request) {
    // Gives a copy of the handle that shares the request's state.
    if (const inertia::Inertia* handle = request.extensions().get<inertia::Inertia>()) return *handle;
    return std::unexpected(MissingInertiaLayer{});
}

}  // namespace halvern::inertia::layer

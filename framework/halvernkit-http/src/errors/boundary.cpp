#include <halvern/errors/boundary.hpp>

#include <halvern/context/app_state.hpp>
#include <halvern/context/context.hpp>
#include <halvern/errors/catch_panic.hpp>
#include <halvern/errors/error_pages.hpp>
#include <halvern/http/file.hpp>
#include <halvern/http/streamed_body.hpp>
#include <halvern/storage/web.hpp>

#include <algorithm>
#include <array>

namespace halvern::errors::boundary {

namespace {

using http::request::Request;
using http::response::Response;

// Headers describing a body belong to the body they came with.
bool describes_body(std::string_view name) {
    constexpr std::array<std::string_view, 4> kBodyHeaders{"content-length", "content-encoding", "content-range",
                                                           "transfer-encoding"};
    for (std::string_view body_header : kBodyHeaders) {
        if (http::headers::name_equals(name, body_header)) return true;
    }
    return false;
}

// The failed response's headers that the page doesn't set (a tracing header, a cookie) survive.
void carry_headers(const Response& failed, Response& page) {
    std::vector<std::string> missing;
    for (const auto& entry : failed.headers()) {
        if (describes_body(entry.name) || page.headers().contains(entry.name)) continue;
        missing.push_back(entry.name);
    }
    if (missing.empty()) return;
    for (const auto& entry : failed.headers()) {
        if (std::find(missing.begin(), missing.end(), entry.name) != missing.end()) {
            page.headers().append(entry.name, entry.value);
        }
    }
}

// The placeholder's head over the served file: the file's status unless that is 200, the
// file's headers with the placeholder's laid over them except those that describe the body.
Response merge(Response placeholder, Response served) {
    if (served.status() == 200) served.set_status(placeholder.status());
    std::vector<std::string> replaced;
    for (const auto& entry : placeholder.headers()) {
        if (describes_body(entry.name)) continue;
        if (std::find(replaced.begin(), replaced.end(), entry.name) == replaced.end()) {
            served.headers().remove(entry.name);
            replaced.push_back(entry.name);
        }
        served.headers().append(entry.name, entry.value);
    }
    // The body streamed from the file goes with it.
    std::optional<http::response::StreamedBody> body = served.extensions().remove<http::response::StreamedBody>();
    served.extensions() = std::move(placeholder.extensions());
    if (body) served.extensions().insert(std::move(*body));
    return served;
}

// The page a renderer left to a task, with the placeholder's headers it doesn't set.
task::Task<Response> make_deferred_page(Response placeholder, DeferredPage deferred, const Request& head) {
    auto making = (*deferred.make)(head.copy_head());
    Response page = co_await std::move(making);
    carry_headers(placeholder, page);
    co_return page;
}

// Produces an answer left in the extensions. A file that isn't there becomes a 404 error; so
// does a stored file, whose other failures become errors too.
task::Task<Response> complete_deferred(Response response, const Request& head) {
    if (std::optional<DeferredPage> deferred = response.extensions().remove<DeferredPage>()) {
        auto making = make_deferred_page(std::move(response), std::move(*deferred), head);
        co_return co_await std::move(making);
    }
    if (auto stored = response.extensions().remove<storage::web::StoredFileResponse>()) {
        auto serving = storage::web::serve_file(std::move(*stored), head.method(), head.headers());
        auto served = co_await std::move(serving);
        if (!served) {
            response.extensions().insert(std::move(served).error());
            co_return response;
        }
        co_return merge(std::move(response), std::move(*served));
    }
    std::optional<http::file::FileResponse> file = response.extensions().remove<http::file::FileResponse>();
    if (!file) co_return response;
    std::optional<Response> served = co_await file->respond(head);
    if (!served) {
        response.extensions().insert(error::Error::from_status(404));
        co_return response;
    }
    co_return merge(std::move(response), std::move(*served));
}

// Whether `complete_deferred` has an answer to produce: most responses have none, and skip its
// coroutine.
bool has_deferred(const Response& response) noexcept {
    return response.extensions().get<http::file::FileResponse>() != nullptr ||
           response.extensions().get<storage::web::StoredFileResponse>() != nullptr ||
           response.extensions().get<DeferredPage>() != nullptr;
}

Response page_for(const ErrorPageHandler& handler, const error::Error& error, const Request& head) {
    auto page = panic::catch_call([&] { return handler.render(error, head); });
    if (page) return std::move(*page);
    return handler.render_panic(panic::payload_error(std::move(page).error()), head);
}

// Whether `response` holds a page still to be rendered that has no request to render it for yet.
bool lacks_render_request(const Response& response) noexcept {
    return response.has_pending_body() && response.extensions().get<RenderRequest>() == nullptr;
}

// A page still to be rendered later keeps the request's head it belongs to, for the page that
// answers its failure.
void attach_render_request(Response& response, const Request& head) {
    if (lacks_render_request(response)) {
        response.extensions().insert(RenderRequest{std::make_shared<const Request>(head.copy_head())});
    }
}

}  // namespace

const ErrorPageHandler& current_handler() {
    static const ErrorPageHandler plain({}, nullptr, false);
    // The installed context read in place: a copy of it costs its reference counts.
    if (const context::Context* context = context::kCurrentContext.try_get()) {
        if (const auto* handler = context->app().find_builtin<ErrorPageHandler>()) return *handler;
    }
    return plain;
}

bool needs_finishing(const Response& response) noexcept {
    const auto& extensions = response.extensions();
    return extensions.get<error::Error>() != nullptr || extensions.get<http::file::FileResponse>() != nullptr ||
           extensions.get<storage::web::StoredFileResponse>() != nullptr || lacks_render_request(response);
}

namespace {

// The rendered page once any answer it left is produced: an error it still carries becomes the
// nested page, which keeps the first page's record of the error.
Response settle(Response page, const ErrorPageHandler& handler, const Request& head) {
    if (auto inner = page.extensions().remove<error::Error>()) {
        std::optional<Handled> first = page.extensions().remove<Handled>();
        Response nested = handler.render_nested(*inner, head);
        if (first) nested.extensions().insert(std::move(*first));
        return nested;
    }
    return page;
}

task::Task<Response> complete_page(Response page, const ErrorPageHandler& handler, const Request& head) {
    page = co_await complete_deferred(std::move(page), head);
    co_return settle(std::move(page), handler, head);
}

// A carried error turned into its page, for a response whose own deferred answer is produced.
Finished render_error(Response response, const Request& head) {
    std::optional<error::Error> error = response.extensions().remove<error::Error>();
    if (!error) {
        attach_render_request(response, head);
        return response;
    }

    const ErrorPageHandler& handler = current_handler();
    Response page = page_for(handler, *error, head);
    carry_headers(response, page);
    // An error page can itself be a page still to be rendered (the front end's error page).
    attach_render_request(page, head);
    if (has_deferred(page)) return complete_page(std::move(page), handler, head);
    return settle(std::move(page), handler, head);
}

}  // namespace

Finished finish_now(Response response, const Request& head) {
    if (has_deferred(response)) return finish(std::move(response), head);
    return render_error(std::move(response), head);
}

task::Task<Response> finish(Response response, const Request& head) {
    if (has_deferred(response)) response = co_await complete_deferred(std::move(response), head);
    Finished step = render_error(std::move(response), head);
    if (auto* done = std::get_if<Response>(&step)) co_return std::move(*done);
    co_return co_await std::move(std::get<task::Task<Response>>(step));
}

task::Task<Response> call(const std::function<task::Task<Response>(Request)>& inner, Request request) {
    Request head = request.copy_head();
    auto outcome = co_await panic::catch_panic(inner(std::move(request)));
    Response response = outcome ? std::move(*outcome)
                                : http::response::into_response(panic::payload_error(std::move(outcome).error()));
    if (!needs_finishing(response)) co_return response;
    co_return co_await finish(std::move(response), head);
}

}  // namespace halvern::errors::boundary

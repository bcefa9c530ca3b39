#pragma once

#include <halvern/http/request.hpp>
#include <halvern/http/response.hpp>
#include <halvern/task/task.hpp>

#include <functional>
#include <memory>
#include <variant>

// The error boundary: around every middleware's call and the final service, it makes sure no
// request ends with a raw failure. A panic becomes an error, answers still to be produced from
// the request are produced, and a response that carries an error becomes that error's page.
namespace halvern::errors {
class ErrorPageHandler;
}

namespace halvern::errors::boundary {

/// A copy of the request's head as it entered the boundary, for answers rendered later.
struct RenderRequest {
    std::shared_ptr<const http::request::Request> head;
};

/// The application's error-page handler when the current task runs in one, else a plain one
/// (production pages, nothing reported). Lives as long as the application.
[[nodiscard]] const ErrorPageHandler& current_handler();

/// Whether `finish` has work for `response`: an error, an answer still to be produced, or a page
/// still to be rendered without the `RenderRequest` it is rendered for.
[[nodiscard]] bool needs_finishing(const http::response::Response& response) noexcept;

/// What the boundary does with the inner service's `response` for the request whose head is
/// `head`: deferred answers produced (a file served), a carried error turned into its page (once
/// more for an error carried by that page), and a page still to be rendered given a
/// `RenderRequest` of `head` unless it has one. Never fails. Suspends; `head` must outlive the call.
[[nodiscard]] task::Task<http::response::Response> finish(http::response::Response response,
                                                          const http::request::Request& head);

/// What finishing a response comes to: the finished response, or the task that finishes it when an
/// answer is left to produce on the way (a file), which needs to suspend.
using Finished = std::variant<http::response::Response, task::Task<http::response::Response>>;

/// `finish` without a coroutine of its own for the common case: an error turned into its page at
/// once. The task, when it is one, is awaited while `head` lives.
[[nodiscard]] Finished finish_now(http::response::Response response, const http::request::Request& head);

/// Awaits `inner` for `request` inside the boundary: its response finished, or the page of its
/// panic. Never fails.
[[nodiscard]] task::Task<http::response::Response> call(
    const std::function<task::Task<http::response::Response>(http::request::Request)>& inner,
    http::request::Request request);

}  // namespace halvern::errors::boundary

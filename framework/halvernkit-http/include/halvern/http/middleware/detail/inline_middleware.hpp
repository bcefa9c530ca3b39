#pragma once

#include <halvern/error/error.hpp>
#include <halvern/http/middleware/pipeline.hpp>
#include <halvern/http/request.hpp>
#include <halvern/http/response.hpp>
#include <halvern/task/task.hpp>

#include <optional>
#include <string>
#include <variant>

// The built-in middlewares' inline form: the pipeline runs their two halves as plain functions in
// the frame of the layer around them instead of as a coroutine of their own per request. Not API:
// applications and other packages write `Middleware::handle`.
namespace halvern::http::middleware::detail {

/// What an inline middleware's "before" half leaves for its "after" half.
struct Carry {
    /// Whether `after` runs on the response.
    bool after = false;
    /// A text the "after" half needs of the request, which it no longer sees.
    std::optional<std::string> text;
};

/// Hand the request on, with what the "after" half needs.
struct Pass {
    Carry carry{};
};
/// Answer in place of the rest of the chain.
struct Answer {
    Result<response::Response> response;
};
/// This request needs the middleware to wait for something: it runs as its `handle` instead.
struct Wait {};

/// What an inline middleware's "before" half decided for a request.
using Verdict = std::variant<Pass, Answer, Wait>;

/// A middleware whose two halves never suspend. Its `handle` runs both halves around `next`, for
/// callers that want the coroutine form; a middleware whose `before` can answer `Wait` overrides
/// it with its full form.
class InlineMiddleware : public pipeline::Middleware {
public:
    /// The "before" half: changes `request` and passes (setting `carry.after` when the "after" half
    /// is to run), or answers, or waits. It changes the request's head (what `Request::copy_head`
    /// keeps) only when it passes: an answer, a wait or a panic leaves the head as it came, and
    /// the boundary makes its page for that.
    [[nodiscard]] virtual Verdict before(request::Request& request) const = 0;
    /// Whether the middleware has an "after" half. The pipeline then keeps the head the
    /// middleware saw while the rest of the chain runs, for the boundary of that half.
    [[nodiscard]] virtual bool has_after() const noexcept { return false; }
    /// The "after" half, on the response of the rest of the chain; runs only for a middleware that
    /// `has_after`, when its "before" set `carry.after`.
    virtual void after(response::Response& response, Carry& carry) const;

    [[nodiscard]] task::Task<Result<response::Response>> handle(request::Request request,
                                                                pipeline::Next next) const override;
};

}  // namespace halvern::http::middleware::detail

#include <halvern/inertia/middleware.hpp>

#include "inertia/run.hpp"

#include <halvern/errors/boundary.hpp>

#include <functional>
#include <variant>
#include <utility>

namespace halvern::inertia {

namespace {

// The pipeline's side of an application's Inertia middleware: each request gets a run of its own.
class InertiaEntry final : public http::middleware::pipeline::Middleware {
public:
    explicit InertiaEntry(InertiaMiddlewarePtr middleware) : middleware_(std::move(middleware)) {}

    task::Task<Result<http::response::Response>> handle(http::request::Request request,
                                                        http::middleware::pipeline::Next next) const override {
        return InertiaRun::run(std::make_shared<InertiaRun>(middleware_, std::move(next)), std::move(request));
    }
    [[nodiscard]] const InertiaMiddlewarePtr& middleware() const noexcept { return middleware_; }

private:
    InertiaMiddlewarePtr middleware_;
};

// The answer of a request refused with `error`, for a run of the Inertia middleware to make its page.
task::Task<http::response::Response> answer_with(error::Error error) {
    co_return http::response::into_response(std::move(error));
}

// The Inertia middleware's error page for `error` on `head`: the middleware run over the request
// in front of an answer of that error. A page that didn't come out with the error's status (the
// shared props failed) leaves the built-in page in its place.
task::Task<http::response::Response> outside_error_page(InertiaMiddlewarePtr middleware, error::Error error,
                                                        std::uint16_t status, http::request::Request head) {
    http::middleware::pipeline::Service answer = [error](http::request::Request) { return answer_with(error); };
    http::middleware::pipeline::Pipeline run({std::make_shared<const InertiaEntry>(std::move(middleware))},
                                             std::move(answer));
    auto running = run.call(head.copy_head());
    http::response::Response page = co_await std::move(running);
    if (page.status() == status) co_return page;
    co_return halvern::errors::boundary::current_handler().render_default(error, status, std::nullopt, head);
}

// The statuses of refusals that can come before the Inertia middleware runs.
bool refused_before_the_run(std::uint16_t status) { return status == 413 || status == 419 || status == 429; }

}  // namespace

std::optional<halvern::errors::PageSettings::Renderer> outside_error_pages(
    const http::middleware::pipeline::MiddlewareList& list) {
    InertiaMiddlewarePtr middleware;
    for (const http::middleware::pipeline::MiddlewareEntry& entry : list.entries()) {
        const auto* kind = std::get_if<http::middleware::pipeline::MiddlewarePtr>(&entry.kind);
        if (const auto* found = kind ? dynamic_cast<const InertiaEntry*>(kind->get()) : nullptr) {
            middleware = found->middleware();
            break;
        }
    }
    if (!middleware || !middleware->error_component()) return std::nullopt;
    return [middleware](const error::Error& error, const http::request::Request& request,
                        std::uint16_t status) -> std::optional<http::response::Response> {
        // Inside the run the request carries the middleware's own error pages.
        if (!refused_before_the_run(status) || !request.headers().contains("x-inertia") ||
            request.extensions().get<halvern::errors::ErrorPages>() != nullptr) {
            return std::nullopt;
        }
        using Make = std::function<task::Task<http::response::Response>(http::request::Request)>;
        http::response::Response placeholder(status);
        placeholder.extensions().insert(halvern::errors::DeferredPage{std::make_shared<const Make>(
            [middleware, error, status](http::request::Request head) {
                return outside_error_page(middleware, error, status, std::move(head));
            })});
        return placeholder;
    };
}

http::middleware::pipeline::MiddlewareList detail::middleware_entry(InertiaMiddlewarePtr middleware,
                                                                   std::string_view name, std::type_index identity) {
    http::middleware::pipeline::MiddlewareList list;
    list.push(http::middleware::pipeline::MiddlewareEntry{
        .kind = http::middleware::pipeline::MiddlewarePtr(std::make_shared<const InertiaEntry>(std::move(middleware))),
        .name = name,
        .identities = {identity, identity},
    });
    return list;
}

}  // namespace halvern::inertia

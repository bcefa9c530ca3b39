#pragma once

#include <halvern/error/error.hpp>
#include <halvern/http/flash.hpp>
#include <halvern/http/middleware/cache.hpp>
#include <halvern/http/middleware/pipeline.hpp>
#include <halvern/http/request.hpp>
#include <halvern/http/response.hpp>
#include <halvern/inertia/middleware.hpp>
#include <halvern/inertia/props/props.hpp>
#include <halvern/inertia/response.hpp>
#include <halvern/session/session.hpp>
#include <halvern/task/task.hpp>

#include "inertia/glue.hpp"

#include <memory>
#include <optional>
#include <string>

namespace halvern::inertia {

/// One request through the application's Inertia middleware, in four steps: `share` awaits the
/// application's props, `run_handler` runs the rest of the chain inside the page layer with the
/// handle, the head and the error pages in place, `render_failure` answers a page that failed to
/// render with the error page of the request it belonged to, and `commit` finishes the layer's
/// answer. The middleware makes one per request; the layer's callbacks share it while it runs.
class InertiaRun {
public:
    InertiaRun(InertiaMiddlewarePtr middleware, http::middleware::pipeline::Next next);

    /// The request's answer, or the error of its shared props or of the root view.
    [[nodiscard]] static task::Task<Result<http::response::Response>> run(std::shared_ptr<InertiaRun> run,
                                                                          http::request::Request request);

private:
    [[nodiscard]] task::Task<Result<void>> share(const http::request::Request& request);
    [[nodiscard]] task::Task<http::response::Response> run_handler(http::request::Request request);
    [[nodiscard]] task::Task<http::response::Response> render_failure(response::PropError error);
    [[nodiscard]] Result<http::response::Response> commit(http::response::Response answer);

    InertiaMiddlewarePtr middleware_;
    std::shared_ptr<RenderErrorSlot> root_failure_ = std::make_shared<RenderErrorSlot>();
    // The rest of the pipeline, run once.
    std::optional<http::middleware::pipeline::Next> next_;
    // The application's props, taken by the handle once.
    props::Props shared_;
    std::optional<std::string> error_component_;
    std::optional<http::middleware::cache::Validate> validate_;
    std::optional<halvern::session::Session> web_session_;
    // What the handler's answer brings back, each kept the first time: the request a page still to
    // be rendered belongs to, and the flash, which goes back on the final answer.
    std::shared_ptr<const http::request::Request> failed_request_;
    std::optional<http::flash::Flash> flash_;
};

}  // namespace halvern::inertia

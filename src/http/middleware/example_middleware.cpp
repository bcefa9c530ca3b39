/*
 * Passes each request straight to the next step of the pipeline and returns its result unchanged,
 * errors included.
 */
#include "http/middleware/example_middleware.hpp"

namespace app::http::middleware {

halvern::task::Task<halvern::Result<halvern::http::response::Response>> example_middleware(
    halvern::http::request::Request request, halvern::http::middleware::pipeline::Next next) {
    co_return co_await std::move(next).run(std::move(request));
}

}  // namespace app::http::middleware

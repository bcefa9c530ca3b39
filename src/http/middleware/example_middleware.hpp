#pragma once

#include <halvern/http/middleware/pipeline.hpp>

namespace app::http::middleware {

/// The journal's own step in the `web` group, a template for middlewares of the application's
/// own: it hands the request on and returns the response unchanged.
[[nodiscard]] halvern::task::Task<halvern::Result<halvern::http::response::Response>> example_middleware(
    halvern::http::request::Request request, halvern::http::middleware::pipeline::Next next);

}  // namespace app::http::middleware

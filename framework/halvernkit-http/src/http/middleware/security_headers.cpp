#include <halvern/http/middleware/security_headers.hpp>

namespace halvern::http::middleware::security_headers {

void add_security_headers(response::Response& response) {
    headers::HeaderMap& headers = response.headers();
    if (!headers.contains("x-frame-options")) headers.append("x-frame-options", "SAMEORIGIN");
    if (!headers.contains("x-content-type-options")) headers.append("x-content-type-options", "nosniff");
}

task::Task<Result<pipeline::Response>> SecurityHeaders::handle(pipeline::Request request, pipeline::Next next) const {
    pipeline::Response response = co_await std::move(next).run(std::move(request));
    add_security_headers(response);
    co_return response;
}

}  // namespace halvern::http::middleware::security_headers

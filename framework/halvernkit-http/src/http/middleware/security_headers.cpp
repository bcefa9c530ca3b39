#include <halvern/http/middleware/security_headers.hpp>

namespace halvern::http::middleware::security_headers {

void add_security_headers(response::Response& response) {
    headers::HeaderMap& headers = response.headers();
    if (!headers.contains("x-frame-options")) headers.append("x-frame-options", "SAMEORIGIN");
    if (!headers.contains("x-content-type-options")) headers.append("x-content-type-options", "nosniff");
}

pipeline::Verdict SecurityHeaders::before(pipeline::Request&, pipeline::Carry& carry,
                                          std::optional<Result<pipeline::Response>>&) const {
    carry.after = true;
    return pipeline::Verdict::pass;
}

void SecurityHeaders::after(pipeline::Response& response, pipeline::Carry&) const { add_security_headers(response); }

}  // namespace halvern::http::middleware::security_headers

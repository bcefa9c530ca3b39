/*
 * Adds x-frame-options: SAMEORIGIN and x-content-type-options: nosniff to a response that lacks
 * them, keeping any value a handler already set. SecurityHeaders does nothing before the handler
 * except ask for its after step, where the headers are added.
 */
#include <halvern/http/middleware/security_headers.hpp>

#include <string_view>
#include <utility>

namespace halvern::http::middleware::security_headers {

void add_security_headers(response::Response& response) {
    headers::HeaderMap& headers = response.headers();
    // Both looked for in one pass: the map keeps names in lower case, so they compare as they stand.
    bool frame_options = false;
    bool content_type_options = false;
    for (const headers::Entry& entry : std::as_const(headers)) {
        std::string_view name = entry.name;
        if (name == std::string_view("x-frame-options")) frame_options = true;
        else if (name == std::string_view("x-content-type-options")) content_type_options = true;
    }
    if (!frame_options) headers.append("x-frame-options", "SAMEORIGIN");
    if (!content_type_options) headers.append("x-content-type-options", "nosniff");
}

middleware::detail::Verdict SecurityHeaders::before(pipeline::Request&) const {
    middleware::detail::Pass pass;
    // Asks for the after step, which can add the headers only once the response exists.
    pass.carry.after = true;
    return pass;
}

void SecurityHeaders::after(pipeline::Response& response, middleware::detail::Carry&) const {
    add_security_headers(response);
}

}  // namespace halvern::http::middleware::security_headers

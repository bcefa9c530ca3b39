/*
 * Builds responses: a body with a given content type, plain UTF-8 text, and error responses whose
 * status comes from the error, which is stored in the response's extensions.
 */
#include <halvern/http/response.hpp>

namespace halvern::http::response {

const Response::State& Response::empty_state() noexcept {
    static const State state;
    return state;
}

Response Response::with_body(std::uint16_t status, std::string_view content_type, std::string body) {
    Response response(status, std::move(body));
    response.headers().append("content-type", std::string(content_type));
    return response;
}

Response Response::text(std::uint16_t status, std::string body) {
    return with_body(status, "text/plain; charset=utf-8", std::move(body));
}

Response into_response(error::Error error) {
    Response response(error.status());
    // The error travels with the response, so code handling it later can still read its details.
    response.extensions().insert(std::move(error));
    return response;
}

}  // namespace halvern::http::response

/*
 * When a `rate_limit::TooManyAttempts` appears anywhere in the error's cause chain, passes that
 * refusal's headers to `add_missing_headers` with the page response, and otherwise returns the
 * page unchanged; the request is not used.
 */
#include <halvern/errors/error_pages.hpp>

#include <halvern/rate_limit/limiter.hpp>

#include "errors/add_missing_headers.hpp"

namespace halvern::errors {

http::response::Response rate_limit_headers(http::response::Response page, const error::Error& error,
                                            const http::request::Request&) {
    if (const auto* refused = error.find_cause<rate_limit::TooManyAttempts>()) add_missing_headers(refused->headers(), page);
    return page;
}

}  // namespace halvern::errors

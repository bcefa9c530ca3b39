#pragma once

#include <halvern/http/middleware/pipeline.hpp>

namespace halvern::http::middleware::security_headers {

/// Adds "x-frame-options: SAMEORIGIN" and "x-content-type-options: nosniff" to every response
/// that doesn't already carry them (error pages included); a value already set is kept.
class SecurityHeaders final : public pipeline::Middleware {
public:
    task::Task<Result<pipeline::Response>> handle(pipeline::Request request, pipeline::Next next) const override;
};

/// The two headers added to `response` where missing.
void add_security_headers(response::Response& response);

}  // namespace halvern::http::middleware::security_headers

#pragma once

#include <halvern/http/middleware/detail/inline_middleware.hpp>
#include <halvern/http/middleware/pipeline.hpp>

namespace halvern::http::middleware::security_headers {

/// Adds "x-frame-options: SAMEORIGIN" and "x-content-type-options: nosniff" to every response
/// that doesn't already carry them (error pages included); a value already set is kept.
class SecurityHeaders final : public middleware::detail::InlineMiddleware {
public:
    [[nodiscard]] middleware::detail::Verdict before(pipeline::Request& request) const override;
    [[nodiscard]] bool has_after() const noexcept override { return true; }
    void after(pipeline::Response& response, middleware::detail::Carry& carry) const override;
};

/// The two headers added to `response` where missing.
void add_security_headers(response::Response& response);

}  // namespace halvern::http::middleware::security_headers

#pragma once

#include <halvern/http/middleware/pipeline.hpp>

namespace halvern::http::middleware::security_headers {

/// Adds "x-frame-options: SAMEORIGIN" and "x-content-type-options: nosniff" to every response
/// that doesn't already carry them (error pages included); a value already set is kept.
class SecurityHeaders final : public pipeline::InlineMiddleware {
public:
    [[nodiscard]] pipeline::Verdict before(pipeline::Request& request, pipeline::Carry& carry,
                                           std::optional<Result<pipeline::Response>>& answer) const override;
    [[nodiscard]] bool has_after() const noexcept override { return true; }
    void after(pipeline::Response& response, pipeline::Carry& carry) const override;
};

/// The two headers added to `response` where missing.
void add_security_headers(response::Response& response);

}  // namespace halvern::http::middleware::security_headers

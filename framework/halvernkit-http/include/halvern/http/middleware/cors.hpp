#pragma once

#include <halvern/config/cors.hpp>
#include <halvern/http/middleware/detail/inline_middleware.hpp>
#include <halvern/http/middleware/pipeline.hpp>

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

// Cross-origin requests: preflight answers and the access-control headers of the configured paths.
namespace halvern::http::middleware::cors {

/// "*" on every response.
struct AnyOrigin {};
/// The request's origin echoed when it is one of `exact` or matches one of `patterns`.
struct AllowedOrigins {
    std::vector<std::string> exact;
    std::vector<config::cors::OriginPattern> patterns;
};

/// The headers the CORS section makes. Immutable once built; shared by every request.
struct Layer {
    std::variant<AnyOrigin, AllowedOrigins> origins;
    std::optional<std::string> methods;  ///< none: the preflight's requested method is echoed
    std::optional<std::string> headers;  ///< none: the preflight's requested headers are echoed
    std::optional<std::string> exposed;
    std::optional<std::string> max_age;
    bool credentials = false;

    /// The "access-control-allow-origin" value for `origin`, or none.
    [[nodiscard]] std::optional<std::string> allow_origin(std::optional<std::string_view> origin) const;
};

/// Why the CORS section can't be served, or none. Credentials need an allow-list: with any origin
/// allowed, every site could make credentialed reads. Credentials also exclude a "*" exposed header.
[[nodiscard]] std::optional<std::string> problem(const config::cors::Cors& cors);

/// The layer of the CORS section; `problem`'s text as the error when it has one.
[[nodiscard]] Result<Layer> build_layer(const config::cors::Cors& cors);

/// Whether the request is a preflight: OPTIONS with "access-control-request-method".
[[nodiscard]] bool is_preflight(const pipeline::Request& request) noexcept;

/// Answers preflights and adds the access-control headers for requests whose path matches one of
/// the CORS section's `paths`; passes every other request on untouched. The layer is built from
/// the request's configuration on first use and kept; a section it can't serve panics each
/// request that reaches it (a server error through the boundary).
class HandleCors final : public middleware::detail::InlineMiddleware {
public:
    HandleCors();

    [[nodiscard]] middleware::detail::Verdict before(pipeline::Request& request) const override;
    [[nodiscard]] bool has_after() const noexcept override { return true; }
    void after(pipeline::Response& response, middleware::detail::Carry& carry) const override;

private:
    struct Slot;
    std::shared_ptr<Slot> slot_;
};

}  // namespace halvern::http::middleware::cors

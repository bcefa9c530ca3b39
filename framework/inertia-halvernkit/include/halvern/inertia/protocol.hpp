#pragma once

#include <halvern/http/headers.hpp>
#include <halvern/http/response.hpp>

#include <cstdint>
#include <optional>
#include <string_view>

namespace halvern::inertia::config {
class InertiaConfig;
}
namespace halvern::inertia::request {
class InertiaRequest;
}

// The protocol's fixed answers: the version conflict, redirects for Inertia visits, and the rules
// every answer of an Inertia route passes.
namespace halvern::inertia::protocol {

using http::response::Response;

/// 201, 301, 302, 303, 307 and 308.
[[nodiscard]] bool is_redirect_status(std::uint16_t status) noexcept;
/// A 302 after PUT, PATCH, DELETE or QUERY becomes a 303.
void see_other(const request::InertiaRequest& request, std::uint16_t& status) noexcept;
/// Appends "Vary: X-Inertia" unless a Vary token already names it.
void add_vary(http::headers::HeaderMap& headers);
/// `status`, an empty body, the one header, and Vary.
[[nodiscard]] Response empty_answer(std::uint16_t status, std::string_view name, std::string_view value);
/// The 500 for a target that can't be a header value, logged with the URL.
[[nodiscard]] Response invalid_location_answer(std::string_view url);
/// 302 to `url`.
[[nodiscard]] Response redirect(std::string_view url);
/// Sends the browser to `url`: a 409 with "x-inertia-location" for an Inertia visit, else a redirect.
[[nodiscard]] Response location(const request::InertiaRequest& request, std::string_view url);
/// The version conflict for an Inertia GET whose asset version isn't the server's; none otherwise.
[[nodiscard]] std::optional<Response> check_version(const request::InertiaRequest& request,
                                                    const config::InertiaConfig& config);
/// Applies the answer rules to `answer` in place (Vary, 302 to 303) or gives its replacement (an
/// empty Inertia answer sent back, a redirect to a fragment as a 409).
[[nodiscard]] std::optional<Response> finish_answer(const request::InertiaRequest& request, Response& answer,
                                                    bool body_is_empty);

}  // namespace halvern::inertia::protocol

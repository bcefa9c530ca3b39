/*
 * Makes the 422 error for rejected credentials and renders it. An empty marker cause carries the
 * error, formatted as the fixed message. The renderer finds that marker again and answers JSON
 * clients with a message plus an "email" errors object, and other requests with a redirect back
 * flashing those errors.
 */
#include "auth/credentials_rejected.hpp"

#include <halvern/http/redirect.hpp>
#include <halvern/json/write.hpp>

#include <fmt/format.h>

namespace halvern::auth::detail {

namespace {

// The one text used both as the error's formatted message and as the "email" field's error.
constexpr std::string_view kMessage = "These credentials do not match our records.";

// The renderer recognizes the error by finding this cause among its causes.
struct CredentialsRejected {};

}  // namespace

}  // namespace halvern::auth::detail

template <>
struct fmt::formatter<halvern::auth::detail::CredentialsRejected> : fmt::formatter<std::string_view> {
    auto format(const halvern::auth::detail::CredentialsRejected&, fmt::format_context& ctx) const {
        return fmt::formatter<std::string_view>::format(halvern::auth::detail::kMessage, ctx);
    }
};

namespace halvern::auth::detail {

error::Error credentials_rejected() { return error::Error::make_with_status(422, CredentialsRejected{}); }

std::optional<http::response::Response> render_credentials_rejected(const error::Error& error,
                                                                    const http::request::Request& request,
                                                                    std::uint16_t) {
    // Any other error yields none, so it is left to other renderers.
    if (error.find_cause<CredentialsRejected>() == nullptr) return std::nullopt;
    json::Object errors{{"email", json::Value(json::Array{json::Value(kMessage)})}};
    if (request.expects_json()) {
        json::Object body{{"message", json::Value(kMessage)}, {"errors", json::Value(errors)}};
        return http::response::Response::with_body(422, "application/json", json::write(json::Value(std::move(body))));
    }
    return http::redirect::Redirect::back().with("errors", json::Value(std::move(errors))).into_response();
}

}  // namespace halvern::auth::detail

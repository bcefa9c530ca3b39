#pragma once

#include <halvern/error/error.hpp>
#include <halvern/http/request.hpp>
#include <halvern/http/response.hpp>

#include <optional>

// The failure of `Auth::attempt` on wrong credentials, answered as a failed validation of the
// "email" field. TODO(#32): a stand-in until the validation package's `InvalidInput` lands; then
// `credentials_rejected` makes that error and this renderer goes.
namespace halvern::auth::detail {

[[nodiscard]] error::Error credentials_rejected();

/// 422 with {"message", "errors": {"email": [message]}} for JSON clients; for pages, a redirect
/// back flashing the errors.
[[nodiscard]] std::optional<http::response::Response> render_credentials_rejected(
    const error::Error& error, const http::request::Request& request, std::uint16_t status);

}  // namespace halvern::auth::detail

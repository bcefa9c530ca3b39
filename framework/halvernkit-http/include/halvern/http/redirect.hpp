#pragma once

#include <halvern/error/error.hpp>
#include <halvern/http/flash.hpp>
#include <halvern/http/headers.hpp>
#include <halvern/http/response.hpp>

#include <cstdint>
#include <source_location>
#include <string>
#include <string_view>
#include <variant>

namespace halvern::routing::handler {
struct HandlerId;
}
namespace halvern::routing::url {
class UrlParams;
}

// The redirect answer.
namespace halvern::http::redirect {

/// Where to send the client (302 by default), values to flash for the next request and extra
/// headers. A target may be an error (a URL that couldn't be built), answered by its error page.
class Redirect {
public:
    explicit Redirect(std::variant<std::string, error::Error> target) : target_(std::move(target)) {}

    /// To `url` as it is, neither checked nor made absolute.
    [[nodiscard]] static Redirect to(std::string url) { return Redirect(std::move(url)); }
    /// Back to the previous page: the Referer when it has the root URL's origin; else the
    /// session's "_previous.url" when it has that origin; else the home page, the root URL
    /// followed by "/". Inside an application context only (a panic naming "Redirect::back()"
    /// outside one).
    [[nodiscard]] static Redirect back();
    /// To the URL a guest asked for before signing in: the session's "url.intended", taken out of
    /// the session, when it has the root URL's origin; else as `route` for `handler`.
    [[nodiscard]] static Redirect intended(const routing::handler::HandlerId& handler,
                                           std::source_location location = std::source_location::current());
    /// To the URL of the route `handler` serves (`halvern::url::route`), filled with `params`; the
    /// lookup's error when it has none or several. Inside an application context only.
    [[nodiscard]] static Redirect route(const routing::handler::HandlerId& handler,
                                        std::source_location location = std::source_location::current());
    [[nodiscard]] static Redirect route(const routing::handler::HandlerId& handler, const routing::url::UrlParams& params,
                                        std::source_location location = std::source_location::current());

    /// One more value to flash under `key`.
    template <::halvern::json::Writable T>
    [[nodiscard]] Redirect with(std::string_view key, const T& value) && {
        flash_.put(key, value);
        return std::move(*this);
    }
    /// An extra response header, replacing one of the same name (Location too).
    [[nodiscard]] Redirect with_header(std::string name, std::string value) &&;

    [[nodiscard]] std::uint16_t status() const noexcept { return status_; }
    [[nodiscard]] const flash::Flash& flash() const noexcept { return flash_; }

    /// The status with Location and an empty body, the extra headers laid over it and the
    /// flashed values in its extensions; a target that is an error, or a URL that isn't a valid
    /// header value, is the error's response instead.
    [[nodiscard]] response::Response into_response() &&;

private:
    flash::Flash flash_;
    headers::HeaderMap headers_;
    std::variant<std::string, error::Error> target_;
    std::uint16_t status_ = 302;
};

/// Whether `url` may stand for the previous page under `root` (scheme, "://" and host): it has
/// exactly that origin, so a Referer from another site never becomes a redirect target.
[[nodiscard]] bool is_same_origin(std::string_view url, std::string_view root) noexcept;

}  // namespace halvern::http::redirect

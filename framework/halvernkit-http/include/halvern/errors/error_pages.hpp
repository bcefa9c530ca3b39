#pragma once

#include <halvern/error/error.hpp>
#include <halvern/http/request.hpp>
#include <halvern/http/response.hpp>
#include <halvern/task/task.hpp>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace halvern::config {
struct Config;
}
namespace halvern::errors {
class ErrorHandler;
}

// Error pages: what an error that reached a response is answered with.
namespace halvern::errors {

/// The marker a response carries once its error became a page: the error and whether the
/// reporter reported it.
struct Handled {
    error::Error error;
    bool reported = false;
};

/// An error-page renderer a request can carry in its extensions (the front-end layer installs
/// one): renders a status and the page text into a response. Copies share the callable.
struct ErrorPages {
    std::shared_ptr<const std::function<http::response::Response(std::uint16_t status, std::string_view text)>> render;
};

/// A page made later by a task, for the head of the request it answers: what an application's
/// renderer answers with when making its page must suspend. The error boundary awaits it in place
/// of the response that carries it; the page keeps that response's headers it has none of.
struct DeferredPage {
    std::shared_ptr<const std::function<task::Task<http::response::Response>(http::request::Request head)>> make;
};

/// The response hook every page settings start with: the headers of a rate-limit refusal
/// (`rate_limit::TooManyAttempts::headers`) that the page doesn't carry yet.
[[nodiscard]] http::response::Response rate_limit_headers(http::response::Response page, const error::Error& error,
                                                          const http::request::Request& request);

/// What the application adds to its error pages, in order.
struct PageSettings {
    /// Tried in order; the first response given is the page.
    using Renderer = std::function<std::optional<http::response::Response>(
        const error::Error&, const http::request::Request&, std::uint16_t status)>;
    /// Applied in order to every page; each gets the page the one before gave.
    using ResponseHook = std::function<http::response::Response(http::response::Response, const error::Error&,
                                                                const http::request::Request&)>;

    std::vector<Renderer> renderers;
    std::vector<ResponseHook> response_hooks{&rate_limit_headers};
    /// Input names never flashed back as old input.
    std::vector<std::string> dont_flash;
};

/// Turns errors into their pages: decides the status and reports through the application's
/// reporter, lets the application's renderers try, then answers JSON to clients that expect it,
/// the debug page for server errors in debug mode, and otherwise the request's `ErrorPages`, an
/// error template or the built-in page. Built once with the application, read-only afterwards,
/// shared by every request.
class ErrorPageHandler {
public:
    /// `reporter` none: nothing is reported and statuses come from the errors themselves.
    ErrorPageHandler(PageSettings settings, std::shared_ptr<const ErrorHandler> reporter, bool debug);

    /// The page for `error`, carrying `Handled`.
    [[nodiscard]] http::response::Response render(const error::Error& error,
                                                  const http::request::Request& request) const;
    /// The page for an error met inside another page: no renderers, no hooks.
    [[nodiscard]] http::response::Response render_nested(const error::Error& error,
                                                         const http::request::Request& request) const;
    /// The built-in choice of page for `status`, with the status mapper's `message` if any.
    [[nodiscard]] http::response::Response render_default(const error::Error& error, std::uint16_t status,
                                                          const std::optional<std::string>& message,
                                                          const http::request::Request& request) const;
    /// The fallback when making a page panicked with `error`: reported, then a plain 500.
    [[nodiscard]] http::response::Response render_panic(const error::Error& error,
                                                        const http::request::Request& request) const;

    [[nodiscard]] const std::vector<std::string>& dont_flash() const noexcept { return settings_.dont_flash; }
    [[nodiscard]] bool debug() const noexcept { return debug_; }

private:
    struct Decided {
        std::uint16_t status;
        std::optional<std::string> message;
        bool reported;
    };
    Decided decide(const error::Error& error) const;

    PageSettings settings_;
    std::shared_ptr<const ErrorHandler> reporter_;
    bool debug_;
};

/// The application's error-template page for `status` with `text`, or none: the first of the
/// views "errors.{status}" and "errors.5xx" or "errors.4xx" that exists, rendered with "status"
/// and "message". None outside the application and when the view fails to render.
[[nodiscard]] std::optional<std::string> error_view(std::uint16_t status, std::string_view text);

/// The error's chain as texts: its context texts, its cause, then the cause's sources.
[[nodiscard]] std::vector<std::string> chain_texts(const error::Error& error);

/// Where the error was made: its own location, else the location of the panic it wraps, as
/// "file:line:column"; none when neither is known.
struct LocationText {
    std::string file;
    std::uint32_t line = 0;
    std::uint32_t column = 0;
};
[[nodiscard]] std::optional<LocationText> location_of(const error::Error& error);

}  // namespace halvern::errors

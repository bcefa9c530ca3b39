#pragma once

#include <halvern/error/dyn_error.hpp>
#include <halvern/foundation/telemetry/error_description.hpp>
#include <halvern/http/client/decode_error.hpp>
#include <halvern/json/error.hpp>

#include <fmt/format.h>

#include <cstddef>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <variant>

namespace halvern::http::client {
class Response;
}

// The outgoing client's one error type.
namespace halvern::http::client::error {

/// No response: the connection failed, was refused or timed out, or a fake made it fail.
struct ConnectionError {
    /// The request URL without credentials, query or fragment.
    std::string url;
    /// What went wrong, in the transport's words.
    std::string reason;
    bool timeout = false;
    /// "timeout", "connection_refused", "dns", "tls" or "_OTHER"; static storage.
    std::string_view kind = "_OTHER";
    std::shared_ptr<const halvern::error::DynError> source;

    /// The failure of a transfer the transport didn't complete, classified from `code`.
    [[nodiscard]] static ConnectionError from_transport(std::string_view url, std::error_code code);
    /// The client's own time limit ran out.
    [[nodiscard]] static ConnectionError timed_out(std::string_view url);
    /// A failure made by a fake.
    [[nodiscard]] static ConnectionError faked(std::string_view url);
    /// A failure the client itself detected on the connection (a body over its limit, too
    /// many redirects), with `reason` as its text.
    [[nodiscard]] static ConnectionError other(std::string_view url, std::string reason);
    /// A response body past the size limit of `limit` bytes.
    [[nodiscard]] static ConnectionError body_too_large(std::string_view url, std::size_t limit);
};

enum class InvalidRequestKind { request, stray };

/// A request that can't be built, or that the fakes refuse.
struct InvalidRequest {
    std::string message;
    InvalidRequestKind kind = InvalidRequestKind::request;
    std::shared_ptr<const halvern::error::DynError> source;

    /// Kind `request`, no source (the `new` of other languages).
    [[nodiscard]] static InvalidRequest make(std::string message);
    /// Kind `stray`: no fake answers the request and stray requests are prevented.
    [[nodiscard]] static InvalidRequest stray(std::string message);
    [[nodiscard]] InvalidRequest with_source(std::shared_ptr<const halvern::error::DynError> source) &&;
    [[nodiscard]] bool is_stray() const noexcept { return kind == InvalidRequestKind::stray; }
};

/// One of `Connection`, `Status` (the whole response, shared by copies), `Decode` or `Invalid`.
/// Its display text is the one users and logs see; every URL in it is credential-free.
class Error {
public:
    using Value = std::variant<ConnectionError, std::shared_ptr<const Response>, DecodeError, InvalidRequest>;

    Error(ConnectionError error) : value_(std::move(error)) {}      // NOLINT: converts
    Error(DecodeError error) : value_(std::move(error)) {}          // NOLINT: converts
    Error(InvalidRequest error) : value_(std::move(error)) {}       // NOLINT: converts
    /// The `Status` form holding `response`.
    [[nodiscard]] static Error status(Response response);
    /// The `Decode` form for `response`, whose body didn't read as `type_name`.
    [[nodiscard]] static Error decode(const Response& response, std::string_view type_name,
                                      std::shared_ptr<const halvern::error::DynError> source);

    [[nodiscard]] const Value& value() const noexcept { return value_; }
    [[nodiscard]] const ConnectionError* connection() const noexcept { return std::get_if<0>(&value_); }
    /// The response of a `Status` error, or nullptr.
    [[nodiscard]] const Response* response() const noexcept;
    [[nodiscard]] const DecodeError* decode_error() const noexcept { return std::get_if<2>(&value_); }
    [[nodiscard]] const InvalidRequest* invalid() const noexcept { return std::get_if<3>(&value_); }
    /// True only for a `Status` error whose status is 400-499 other than 408, 409 and 429.
    [[nodiscard]] bool is_permanent_failure() const noexcept;

    [[nodiscard]] std::string to_string() const;
    /// The field-by-field debug form (`Connection(ConnectionError { url: …, … })`).
    [[nodiscard]] std::string debug() const;
    /// The source of the value held: the transport error, the JSON error, the request's source.
    [[nodiscard]] const halvern::error::DynError* source() const noexcept;

private:
    Value value_;
};

void format_debug(std::string& out, const Error& error);

/// A JSON reader's failure as the source of a `Decode` error.
[[nodiscard]] std::shared_ptr<const halvern::error::DynError> make_json_source(json::Error error);

/// The telemetry description of a client error; none for any other error, so that the other
/// describers are asked. Registered with the framework's describers at start-up.
[[nodiscard]] std::optional<foundation::telemetry::ErrorDescription> describe_client_error(
    const halvern::error::DynError& error);

}  // namespace halvern::http::client::error

namespace halvern::http::client {
/// What every fallible operation of the client returns.
template <class T>
using Result = std::expected<T, error::Error>;
}  // namespace halvern::http::client

template <>
struct fmt::formatter<halvern::http::client::error::Error> : fmt::formatter<std::string_view> {
    auto format(const halvern::http::client::error::Error& error, fmt::format_context& ctx) const {
        return fmt::formatter<std::string_view>::format(error.to_string(), ctx);
    }
};

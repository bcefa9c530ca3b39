/*
 * Builds, prints and classifies the HTTP client's Error. It is a variant of a connection failure,
 * a response with an error status, a decode failure or an invalid request. Factory functions fill
 * each kind and strip credentials from URLs as they build them. to_string gives a sentence for
 * users, debug a structured dump, source the wrapped cause, and describe_client_error a kind and
 * label for telemetry. Status codes are printed with their registered reason phrase when one
 * exists.
 */
#include <halvern/http/client/error.hpp>

#include <halvern/error/describe.hpp>
#include <halvern/error/error.hpp>
#include <halvern/http/client/response.hpp>
#include <halvern/overloaded.hpp>

#include <boost/beast/http/status.hpp>
#include <fmt/format.h>

namespace halvern::http::client::error {

namespace {

// A transport failure as a source: its text, and the code that classifies it.
struct TransportError {
    // from_transport classifies by the code; formatting prints only the text.
    std::error_code code;
    std::string text;
};

}  // namespace

}  // namespace halvern::http::client::error

// Formats a TransportError as its text alone, leaving out the code.
template <>
struct fmt::formatter<halvern::http::client::error::TransportError> : fmt::formatter<std::string_view> {
    auto format(const halvern::http::client::error::TransportError& error, fmt::format_context& ctx) const {
        return fmt::formatter<std::string_view>::format(error.text, ctx);
    }
};

namespace halvern::http::client::error {

namespace {

// The codes with a registered reason phrase; the parser knows some others that no registry lists.
bool is_registered(std::uint16_t status) {
    // Example: 418 counts, but 419 and 306 don't; 226 and 451 are single codes lying outside the
    // listed ranges.
    if (status >= 100 && status <= 103) return true;
    if ((status >= 200 && status <= 208) || status == 226) return true;
    if (status >= 300 && status <= 308 && status != 306) return true;
    if ((status >= 400 && status <= 418) || (status >= 421 && status <= 426) || status == 428 || status == 429 ||
        status == 431 || status == 451) {
        return true;
    }
    return (status >= 500 && status <= 508) || status == 510 || status == 511;
}

// Example: 404 gives "404 Not Found", while 419 gives "419 <unknown status code>" whatever Beast
// maps it to. Both checks must pass before the reason phrase is looked up.
std::string status_text(std::uint16_t status) {
    namespace beast_http = boost::beast::http;
    beast_http::status known = beast_http::int_to_status(status);
    if (!is_registered(status) || known == beast_http::status::unknown) {
        return fmt::format("{} <unknown status code>", status);
    }
    boost::beast::string_view reason = beast_http::obsolete_reason(known);
    return fmt::format("{} {}", status, std::string_view(reason.data(), reason.size()));
}

// The category's name, which from_transport compares as text.
std::string_view category_name(const std::error_code& code) { return code.category().name(); }


}  // namespace

// The checks run in order. A timed-out code is "timeout" whatever its category, TLS comes before
// refused and DNS, and anything else is "_OTHER". DNS failures from either resolver category get a
// "dns error: " prefix on the reason.
ConnectionError ConnectionError::from_transport(std::string_view url, std::error_code code) {
    ConnectionError error;
    error.url = url_without_credentials(url);
    std::string_view category = category_name(code);
    bool dns = category == "asio.netdb" || category == "asio.addrinfo";
    error.reason = dns ? fmt::format("dns error: {}", code.message()) : code.message();
    bool timed_out = code == std::errc::timed_out;
    error.timeout = timed_out;
    if (timed_out) {
        error.kind = "timeout";
    } else if (category == "asio.ssl" || category == "asio.ssl.stream") {
        error.kind = "tls";
    } else if (code == std::errc::connection_refused) {
        error.kind = "connection_refused";
    } else if (dns) {
        error.kind = "dns";
    } else {
        error.kind = "_OTHER";
    }
    // The source keeps the original code together with the same reason text.
    error.source = halvern::error::make_dyn(TransportError{code, error.reason});
    return error;
}

// The timeout, fake and other failures built here carry no source.
ConnectionError ConnectionError::timed_out(std::string_view url) {
    return ConnectionError{url_without_credentials(url), "operation timed out", true, "timeout", nullptr};
}

ConnectionError ConnectionError::faked(std::string_view url) {
    return ConnectionError{url_without_credentials(url), "the connection failed (faked)", false, "_OTHER", nullptr};
}

ConnectionError ConnectionError::other(std::string_view url, std::string reason) {
    return ConnectionError{url_without_credentials(url), std::move(reason), false, "_OTHER", nullptr};
}

// Example: a limit of 1048576 gives "the response body is larger than the 1048576-byte limit".
ConnectionError ConnectionError::body_too_large(std::string_view url, std::size_t limit) {
    return other(url, fmt::format("the response body is larger than the {}-byte limit", limit));
}

InvalidRequest InvalidRequest::make(std::string message) {
    return InvalidRequest{std::move(message), InvalidRequestKind::request, nullptr};
}

// The stray kind marks a request that no fake answered; debug and describe_client_error read it.
InvalidRequest InvalidRequest::stray(std::string message) {
    return InvalidRequest{std::move(message), InvalidRequestKind::stray, nullptr};
}

// Rvalue-only, so it chains on a fresh InvalidRequest, as read_file does, and hands the result
// back by move.
InvalidRequest InvalidRequest::with_source(std::shared_ptr<const halvern::error::DynError> source) && {
    this->source = std::move(source);
    return std::move(*this);
}

// The Error is first made from an empty InvalidRequest, and then value_ is overwritten with the
// shared Response, so the result holds only the response.
Error Error::status(Response response) {
    Error error(InvalidRequest::make({}));
    error.value_ = std::make_shared<const Response>(std::move(response));
    return error;
}

Error Error::decode(const Response& response, std::string_view type_name,
                    std::shared_ptr<const halvern::error::DynError> source) {
    return Error(DecodeError::from_response(response.url(), response.status(), type_name, std::move(source),
                                            response.body()));
}

const Response* Error::response() const noexcept {
    // Alternative 1 of value_ is the shared Response pointer; every other kind gives nullptr.
    const auto* held = std::get_if<1>(&value_);
    return held != nullptr ? held->get() : nullptr;
}

// Only a status error can be a permanent failure, and the Response decides whether it is one.
bool Error::is_permanent_failure() const noexcept {
    const Response* held = response();
    return held != nullptr && held->is_permanent_failure();
}

std::string Error::to_string() const {
    return std::visit(
        halvern::Overloaded{
            [](const ConnectionError& e) { return fmt::format("the HTTP request to {} failed: {}", e.url, e.reason); },
            [](const std::shared_ptr<const Response>& r) {
                std::string out = fmt::format("the HTTP request to {} returned {}", url_without_credentials(r->url()),
                                              status_text(r->status()));
                if (auto summary = body_summary(r->body())) fmt::format_to(std::back_inserter(out), ": {}", *summary);
                return out;
            },
            [](const DecodeError& e) {
                std::string out = fmt::format("the response from {} ({}) can't be decoded as `{}`", e.url,
                                              status_text(e.status), e.type_name);
                // A missing summary means the body was empty or only white space.
                if (e.summary) {
                    fmt::format_to(std::back_inserter(out), " (its body starts: {})", *e.summary);
                } else {
                    out += " (its body is empty)";
                }
                return out;
            },
            [](const InvalidRequest& e) { return e.message; },
        },
        value_);
}

// Writes each kind as Name(Type { field: value, ... }), with strings quoted and Some(...) or None
// for optional parts.
std::string Error::debug() const {
    using halvern::error::append_debug_quoted;
    std::string out;
    auto source_text = [](const std::shared_ptr<const halvern::error::DynError>& source) {
        if (source == nullptr) return std::string("None");
        std::string text = "Some(";
        source->debug(text);
        return text + ")";
    };
    std::visit(halvern::Overloaded{
                   [&](const ConnectionError& e) {
                       out += "Connection(ConnectionError { url: ";
                       append_debug_quoted(out, e.url);
                       out += ", reason: ";
                       append_debug_quoted(out, e.reason);
                       out += fmt::format(", timeout: {}, kind: ", e.timeout);
                       append_debug_quoted(out, e.kind);
                       out += ", source: " + source_text(e.source) + " })";
                   },
                   [&](const std::shared_ptr<const Response>& r) { out += "Status(" + r->debug() + ")"; },
                   [&](const DecodeError& e) {
                       out += "Decode(DecodeError { url: ";
                       append_debug_quoted(out, e.url);
                       out += fmt::format(", status: {}, type_name: ", e.status);
                       append_debug_quoted(out, e.type_name);
                       out += ", source: " + source_text(e.source) + ", summary: ";
                       if (e.summary) {
                           out += "Some(";
                           append_debug_quoted(out, *e.summary);
                           out += ")";
                       } else {
                           out += "None";
                       }
                       out += " })";
                   },
                   [&](const InvalidRequest& e) {
                       out += "Invalid(InvalidRequest { message: ";
                       append_debug_quoted(out, e.message);
                       out += e.is_stray() ? ", kind: Stray" : ", kind: Request";
                       out += ", source: " + source_text(e.source) + " })";
                   },
               },
               value_);
    return out;
}

// A status error never has a source.
const halvern::error::DynError* Error::source() const noexcept {
    return std::visit(halvern::Overloaded{
                          [](const ConnectionError& e) { return e.source.get(); },
                          [](const std::shared_ptr<const Response>&) -> const halvern::error::DynError* {
                              return nullptr;
                          },
                          [](const DecodeError& e) { return e.source.get(); },
                          [](const InvalidRequest& e) { return e.source.get(); },
                      },
                      value_);
}

void format_debug(std::string& out, const Error& error) { out += error.debug(); }

// Wraps a JSON error so it can be passed as the source of Error::decode.
std::shared_ptr<const halvern::error::DynError> make_json_source(json::Error error) {
    return halvern::error::make_dyn(std::move(error));
}

// Returns nullopt when the link isn't a client Error. Otherwise it gives a short kind and a label:
// the connection kind for both, the numeric status with an "HTTP 404" style label, or fixed pairs
// for decode, stray and invalid requests.
std::optional<foundation::telemetry::ErrorDescription> describe_client_error(const halvern::error::DynError& link) {
    const Error* error = link.as<Error>();
    if (error == nullptr) return std::nullopt;
    using foundation::telemetry::ErrorDescription;
    return std::visit(halvern::Overloaded{
                          [](const ConnectionError& e) { return ErrorDescription(std::string(e.kind), std::string(e.kind)); },
                          [](const std::shared_ptr<const Response>& r) {
                              return ErrorDescription(fmt::format("{}", r->status()), fmt::format("HTTP {}", r->status()));
                          },
                          [](const DecodeError&) { return ErrorDescription("decode", "HTTP response decode failed"); },
                          [](const InvalidRequest& e) {
                              return e.is_stray() ? ErrorDescription("stray", "no fake answers the HTTP request")
                                                  : ErrorDescription("invalid", "the HTTP request is invalid");
                          },
                      },
                      error->value());
}

HALVERN_ERROR_DESCRIBER(describe_client_error);

}  // namespace halvern::http::client::error

#pragma once

#include <halvern/http/client/attachment.hpp>
#include <halvern/http/client/body.hpp>
#include <halvern/http/client/client_options.hpp>
#include <halvern/http/client/error.hpp>
#include <halvern/http/client/headers.hpp>
#include <halvern/http/client/response.hpp>
#include <halvern/http/client/stream.hpp>
#include <halvern/http/client/template.hpp>
#include <halvern/json/convert.hpp>
#include <halvern/json/value.hpp>
#include <halvern/task/task.hpp>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <source_location>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace halvern::http::client {
class Client;
namespace detail {
struct PendingAccess;
}
}  // namespace halvern::http::client

namespace halvern::http::client::pending {

/// `times` attempts in all (the first included); `sleep` before the first retry, doubled for each
/// further one when `exponential`.
struct RetryPolicy {
    std::uint32_t times = 1;
    std::chrono::nanoseconds sleep{0};
    bool exponential = false;
};

/// A further condition for retrying: the error and the number of the attempt that failed.
using RetryPredicate = std::shared_ptr<const std::function<bool(const error::Error&, std::uint32_t)>>;

/// The largest collected body by default: 16 MiB.
inline constexpr std::size_t kDefaultMaxBodySize = std::size_t{16} << 20;

/// The by-value description of one outgoing request, built in a chain of builder calls. A builder
/// never fails: its first error is kept and returned by `send`. Nothing touches the network
/// before `send` or `stream`. Copies share the bound client and callbacks.
class PendingRequest {
public:
    struct Parts {
        std::shared_ptr<const Client> client;
        std::vector<ClientOption> client_options;
        std::string method = "GET";
        std::optional<std::string> base_url;
        std::optional<std::string> url;
        std::vector<std::string> query;
        std::optional<url_template::Parameters> url_parameters;
        Headers headers;
        body::Body body = body::None{};
        std::vector<attachment::Attachment> attachments;
        std::optional<std::chrono::nanoseconds> timeout;
        std::chrono::nanoseconds total_timeout{0};
        std::optional<RetryPolicy> retry;
        RetryPredicate retry_predicate;
        bool error_for_status = false;
        bool secret_url = false;
        std::size_t max_body_size = kDefaultMaxBodySize;
        std::optional<error::InvalidRequest> error;
    };

    /// Method GET, no URL (the `new` of other languages).
    [[nodiscard]] static PendingRequest make() { return PendingRequest(); }
    /// A copy with `method` and `url`; this request stays as it was, to serve again as a template.
    [[nodiscard]] PendingRequest request(std::string method, std::string url) const;

    /// Sets the header, replacing earlier values; an invalid name or value is kept as the error.
    [[nodiscard]] PendingRequest header(std::string_view name, std::string_view value) &&;
    [[nodiscard]] PendingRequest accept(std::string_view value) &&;
    [[nodiscard]] PendingRequest bearer_token(std::string_view token) &&;
    /// Appends the pairs of `value` (pairs, an object or a record) to the query; null values drop
    /// their pair.
    template <json::Writable T>
    [[nodiscard]] PendingRequest query(const T& value) && {
        json::Expected<json::Value> converted = json::to_json(value);
        if (!converted) return std::move(*this).query_failed(converted.error().text());
        return std::move(*this).query_value(*converted);
    }
    [[nodiscard]] PendingRequest url_parameters(url_template::Parameters parameters) &&;
    [[nodiscard]] PendingRequest base_url(std::string url) &&;
    [[nodiscard]] PendingRequest timeout(std::chrono::nanoseconds timeout) &&;
    [[nodiscard]] PendingRequest total_timeout(std::chrono::nanoseconds timeout) &&;
    [[nodiscard]] PendingRequest retry(RetryPolicy policy) &&;
    [[nodiscard]] PendingRequest retry_predicate(RetryPredicate predicate) &&;
    [[nodiscard]] PendingRequest client_options(ClientOption option) &&;
    [[nodiscard]] PendingRequest error_for_status() &&;
    /// The URL's path is a credential (a webhook's): the span, the log lines, the errors and the
    /// response show it as "REDACTED".
    [[nodiscard]] PendingRequest secret_url() &&;
    /// The largest body `send` and `collect` read; zero: no limit.
    [[nodiscard]] PendingRequest max_body_size(std::size_t bytes) &&;

    /// The value as compact JSON, with "content-type: application/json".
    template <json::Writable T>
    [[nodiscard]] PendingRequest json(const T& value) && {
        json::Expected<std::string> text = json::to_json_text(value);
        if (!text) return std::move(*this).json_failed(std::move(text).error());
        return std::move(*this).body(std::move(*text), "application/json");
    }
    [[nodiscard]] PendingRequest body(std::string bytes, std::string_view content_type) &&;
    /// Form fields, sent urlencoded, or as the text parts of a multipart body with attachments.
    [[nodiscard]] PendingRequest form(body::Fields fields) &&;
    /// The file's contents as the body, read at send time (relative paths under the base path).
    [[nodiscard]] PendingRequest file(std::filesystem::path path) &&;
    [[nodiscard]] PendingRequest attach(attachment::Attachment attachment) &&;

    /// Sends the request and reads the whole body.
    [[nodiscard]] task::Task<Result<Response>> send(std::source_location location = std::source_location::current()) &&;
    /// Sends the request and hands back the response with its body still to be read.
    [[nodiscard]] task::Task<Result<stream::StreamedResponse>> stream(
        std::source_location location = std::source_location::current()) &&;

    /// Keeps `error` unless an earlier one is kept.
    void defer_error(error::InvalidRequest error);

private:
    friend struct detail::PendingAccess;

    PendingRequest query_value(const json::Value& value) &&;
    PendingRequest query_failed(std::string reason) &&;
    PendingRequest json_failed(json::Error error) &&;

    Parts parts_;
};

/// `PendingRequest::make()` with method GET and `url`.
[[nodiscard]] PendingRequest get(std::string url);

}  // namespace halvern::http::client::pending

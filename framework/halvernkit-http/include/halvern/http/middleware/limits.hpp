#pragma once

#include <halvern/error/error.hpp>
#include <halvern/http/extensions.hpp>
#include <halvern/http/headers.hpp>
#include <halvern/http/request.hpp>
#include <halvern/http/response.hpp>
#include <halvern/task/task.hpp>

#include <fmt/format.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

// The body, upload and time limits of a request: which setting applies, and the answers to a
// request that passes one.
namespace halvern::http::middleware::limits {

/// One setting of a route: unset (ask the next source), off (no limit) or a value.
template <class T>
class Setting {
public:
    Setting() = default;
    [[nodiscard]] static Setting unset() { return {}; }
    [[nodiscard]] static Setting off() { return Setting(std::optional<T>()); }
    [[nodiscard]] static Setting of(T value) { return Setting(std::optional<T>(std::move(value))); }

    [[nodiscard]] bool is_set() const noexcept { return value_.has_value(); }
    /// The limit of a set setting: none when it is off. Only meaningful when set.
    [[nodiscard]] const std::optional<T>& limit() const noexcept { return *value_; }
    /// This setting when it is set, else `other`.
    [[nodiscard]] Setting or_else(const Setting& other) const { return is_set() ? *this : other; }

    friend bool operator==(const Setting&, const Setting&) = default;

private:
    explicit Setting(std::optional<T> value) : value_(std::move(value)) {}
    std::optional<std::optional<T>> value_;
};

/// A route's own limits, each unset by default.
struct RouteLimits {
    Setting<std::uint64_t> body{};
    Setting<std::uint64_t> uploads{};
    Setting<std::chrono::nanoseconds> timeout{};

    [[nodiscard]] bool is_unset() const noexcept { return !body.is_set() && !uploads.is_set() && !timeout.is_set(); }
    /// Field by field, this record's setting when set, else `other`'s.
    [[nodiscard]] RouteLimits or_else(const RouteLimits& other) const {
        return {body.or_else(other.body), uploads.or_else(other.uploads), timeout.or_else(other.timeout)};
    }
    friend bool operator==(const RouteLimits&, const RouteLimits&) = default;
};

/// Stand-alone settings a layer stores in a request's extensions, for routes that leave theirs
/// unset; none switches the limit off.
struct LimitBody {
    std::optional<std::uint64_t> bytes;
};
struct LimitUploads {
    std::optional<std::uint64_t> bytes;
};
struct Timeout {
    std::optional<std::chrono::nanoseconds> after;
};

inline constexpr std::uint64_t kDefaultBodyLimit = std::uint64_t{2} << 20;
inline constexpr std::uint64_t kDefaultUploadLimit = std::uint64_t{16} << 20;
inline constexpr std::chrono::seconds kDefaultTimeout{30};

/// The cap for bodies that are not multipart: the route's setting, else `LimitBody`, else 2 MiB;
/// none when off.
[[nodiscard]] std::optional<std::uint64_t> body_limit(const extensions::Extensions& extensions);
/// The same for multipart bodies, with `LimitUploads` and 16 MiB.
[[nodiscard]] std::optional<std::uint64_t> upload_limit(const extensions::Extensions& extensions);
/// The same for the time limit, with `Timeout` and 30 seconds.
[[nodiscard]] std::optional<std::chrono::nanoseconds> time_limit(const extensions::Extensions& extensions);
/// `upload_limit` for a multipart body, else `body_limit`.
[[nodiscard]] std::optional<std::uint64_t> limit_for(const extensions::Extensions& extensions,
                                                     const headers::HeaderMap& headers);

/// "{} MB" for a whole number of MiB (at least one), else "{}-byte".
[[nodiscard]] std::string limit_text(std::uint64_t limit);
/// A 413 "The POST data is too large." carrying `detail` as its context.
[[nodiscard]] error::Error rejection(std::string detail);
/// The 413 for a body over `limit`, naming `LimitUploads` for multipart and `LimitBody` otherwise.
[[nodiscard]] error::Error too_large(request::ContentKind kind, std::uint64_t limit);
/// The 413 for form text fields over the body limit.
[[nodiscard]] error::Error form_fields_too_large(std::uint64_t limit);
/// The 413 when a declared `content-length` is over the request's limit, else none. A missing or
/// unreadable header is not checked here; the body is still measured while it is read.
[[nodiscard]] std::optional<error::Error> check_content_length(const request::Request& request);
/// A failure while reading a capped body: `too_large` when the cap was passed, else a 400
/// carrying the read error.
[[nodiscard]] error::Error read_error(const request::Request& request, error::Error error);

/// The failure of a request that ran out of time.
struct TimedOut {
    std::chrono::nanoseconds after;
};

/// The limits step around an endpoint: refuses a declared `content-length` over the request's
/// cap with `too_large`, caps the body at it, then runs `endpoint` under the time limit; when the
/// time runs out first the endpoint's work is dropped and the answer is a 503 carrying
/// `TimedOut`. Never fails.
[[nodiscard]] task::Task<response::Response> limit(
    request::Request request, const std::function<task::Task<response::Response>(request::Request)>& endpoint);

/// A duration in the short form: "30s", "1.5s", "250ms", "20µs", "7ns".
[[nodiscard]] std::string short_duration(std::chrono::nanoseconds duration);

}  // namespace halvern::http::middleware::limits

template <>
struct fmt::formatter<halvern::http::middleware::limits::TimedOut> : fmt::formatter<std::string_view> {
    auto format(const halvern::http::middleware::limits::TimedOut& e, fmt::format_context& ctx) const {
        return fmt::format_to(ctx.out(), "the request took longer than {} to handle",
                              halvern::http::middleware::limits::short_duration(e.after));
    }
};

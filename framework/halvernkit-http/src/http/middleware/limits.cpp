/*
 * Works out a request's body, upload and time limits and enforces them. Each limit resolves from
 * the request's extensions: a route's RouteLimits setting if set, then a stored LimitBody,
 * LimitUploads or Timeout value, then the built-in default. An empty optional means no limit.
 * limit refuses on the Content-Length header first, caps the body stream, then runs the endpoint
 * within the time limit, answering 413 for oversized bodies and 503 on timeout. The formatting
 * helpers write the readable detail carried on those errors.
 */
#include <halvern/http/middleware/limits.hpp>

#include <halvern/task/cut_off.hpp>
#include <halvern/task/within.hpp>

#include <fmt/format.h>

#include <charconv>
#include <utility>

namespace halvern::http::middleware::limits {

namespace {

constexpr std::uint64_t kMiB = std::uint64_t{1} << 20;

template <class T, class Stored>
std::optional<T> resolve(const extensions::Extensions& extensions, Setting<T> RouteLimits::*field,
                         std::optional<T> Stored::*stored, T fallback) {
    // A route setting that is set wins over any stored value.
    if (const auto* route = extensions.get<RouteLimits>(); route && (route->*field).is_set()) {
        return (route->*field).limit();
    }
    // A stored value wins over the default even when it holds no limit, which turns the limit off.
    if (const auto* value = extensions.get<Stored>()) return value->*stored;
    return fallback;
}

// Drops trailing zeros and then a bare point: "1.500000000" becomes "1.5" and "2.000000000"
// becomes "2".
std::string trim_zeros(std::string text) {
    while (text.ends_with('0')) text.pop_back();
    if (text.ends_with('.')) text.pop_back();
    return text;
}

}  // namespace

std::optional<std::uint64_t> body_limit(const extensions::Extensions& extensions) {
    return resolve(extensions, &RouteLimits::body, &LimitBody::bytes, kDefaultBodyLimit);
}

std::optional<std::uint64_t> upload_limit(const extensions::Extensions& extensions) {
    return resolve(extensions, &RouteLimits::uploads, &LimitUploads::bytes, kDefaultUploadLimit);
}

std::optional<std::chrono::nanoseconds> time_limit(const extensions::Extensions& extensions) {
    return resolve(extensions, &RouteLimits::timeout, &Timeout::after,
                   std::chrono::nanoseconds(kDefaultTimeout));
}

std::optional<std::uint64_t> limit_for(const extensions::Extensions& extensions, const headers::HeaderMap& headers) {
    // Multipart bodies are held to the upload limit; every other kind is held to the body limit.
    return request::content_kind_of(headers) == request::ContentKind::multipart ? upload_limit(extensions)
                                                                                : body_limit(extensions);
}

std::string limit_text(std::uint64_t limit) {
    // Only exact multiples of 1 MiB print as MB: 10485760 gives "10 MB", while 1500000 gives
    // "1500000-byte".
    if (limit >= kMiB && limit % kMiB == 0) return fmt::format("{} MB", limit / kMiB);
    return fmt::format("{}-byte", limit);
}

error::Error rejection(std::string detail) {
    // Every size refusal shares this 413 message; the specific reason goes into the error's
    // context.
    return error::Error::with_status(413, "The POST data is too large.").context(std::move(detail));
}

error::Error too_large(request::ContentKind kind, std::uint64_t limit) {
    std::string_view setting = kind == request::ContentKind::multipart ? "LimitUploads" : "LimitBody";
    return rejection(fmt::format("the request body is larger than its {} limit (`{}`)", limit_text(limit), setting));
}

error::Error form_fields_too_large(std::uint64_t limit) {
    return rejection(
        fmt::format("the form's text fields are larger than their {} limit (`LimitBody`)", limit_text(limit)));
}

std::optional<error::Error> check_content_length(const request::Request& request) {
    auto header = request.headers().get("content-length");
    if (!header) return std::nullopt;
    std::uint64_t length = 0;
    auto [end, ec] = std::from_chars(header->data(), header->data() + header->size(), length);
    // A header that isn't wholly an unsigned decimal, such as "12abc" or an empty value, is
    // ignored here; the body cap set in limit still bounds reading.
    if (ec != std::errc() || end != header->data() + header->size() || header->empty()) return std::nullopt;
    auto limit = request.body_limit();
    // A length equal to the limit passes.
    if (!limit || length <= *limit) return std::nullopt;
    return too_large(request.content_kind(), *limit);
}

error::Error read_error(const request::Request& request, error::Error error) {
    // A request with no limit of its own can still pass the server's cap on bodies.
    if (const auto* passed = body::find_length_limit(error)) {
        // The request's own limit is reported when it has one; otherwise the limit carried by the
        // read error is.
        return too_large(request.content_kind(), request.body_limit().value_or(passed->limit));
    }
    // Any other read failure becomes a 400 that keeps the original cause and type.
    return error::Error::from_cause(error.boxed(), error.type(), 400, std::source_location::current());
}

std::string short_duration(std::chrono::nanoseconds duration) {
    auto ns = duration.count();
    // Picks the largest unit the value reaches: 1500000000 ns prints "1.5s", 2500000 ns "2.5ms",
    // 999 ns "999ns".
    if (ns >= 1'000'000'000) return trim_zeros(fmt::format("{:.9f}", static_cast<double>(ns) / 1e9)) + "s";
    if (ns >= 1'000'000) return trim_zeros(fmt::format("{:.6f}", static_cast<double>(ns) / 1e6)) + "ms";
    if (ns >= 1'000) return trim_zeros(fmt::format("{:.3f}", static_cast<double>(ns) / 1e3)) + "µs";
    return fmt::format("{}ns", ns);
}

namespace {

task::Task<void> answer(const std::function<task::Task<response::Response>(request::Request)>& endpoint,
                        request::Request request, std::optional<response::Response>& out) {
    // out is filled only when the endpoint finishes, so an empty out means no response was
    // produced.
    out.emplace(co_await endpoint(std::move(request)));
}

// A limit beyond what the clock can add to now is no limit.
constexpr std::chrono::nanoseconds kLongestLimit = std::chrono::hours(24 * 365 * 100);

}  // namespace

task::Task<response::Response> limit(request::Request request,
                                     const std::function<task::Task<response::Response>(request::Request)>& endpoint) {
    // A declared length over the limit is refused before any of the body is read.
    if (auto refused = check_content_length(request)) co_return response::into_response(std::move(*refused));
    // Whoever reads the body, through the loaders or on its own, reads no more than the cap.
    if (auto cap = request.body_limit()) request.body().cap(*cap);
    auto after = time_limit(std::as_const(request).extensions());
    // No time limit, or one past kLongestLimit (about a century), runs the endpoint directly with
    // no deadline.
    if (!after || *after > kLongestLimit) co_return co_await endpoint(std::move(request));
    // Work that never waits (a render) can't be cancelled where it stands: it polls this deadline.
    task::set_deadline(task::CutOff::Clock::now() + *after);
    // A response ready when the time runs out still wins.
    std::optional<response::Response> out;
    // within yields true when the endpoint finished in time, and then out holds its response.
    if (co_await task::within(*after, answer(endpoint, std::move(request), out))) co_return std::move(*out);
    // The timeout answers 503, and the TimedOut error carries the limit that ran out.
    co_return response::into_response(error::Error::make_with_status(503, TimedOut{*after}));
}

}  // namespace halvern::http::middleware::limits

/*
 * Drives one logical send as repeated attempts, each under its own limit and an optional total
 * deadline, answered either by a fake scope or by a platform client. send_with_retries loops over
 * attempt, which runs exchange inside a tracing span. exchange records fakes, calls the network,
 * applies error_for_status, logs and notifies listeners. After a failed attempt, retry_delay
 * decides whether to wait and for how long, from the policy, the predicate, exponential backoff
 * and the server's retry-after. Platforms are shared per client under a mutex, except that a
 * request with its own client options gets one private platform for all its attempts.
 */
#include "http/client/sending.hpp"

#include "http/client/network.hpp"

#include <halvern/foundation/telemetry.hpp>
#include <halvern/task/time_source.hpp>
#include <halvern/trace/instrument.hpp>
#include <halvern/trace/span.hpp>
#include <halvern/trace/subscriber.hpp>

#include <boost/url/parse.hpp>
#include <fmt/format.h>

#include <limits>

namespace halvern::http::client::sending {

namespace {

using detail::OutgoingRequest;

// The most bytes read from an error response's body when error_for_status turns it into an error.
constexpr std::size_t kErrorBodyLimit = 8192;

struct AttemptResult {
    Result<stream::StreamedResponse> result;
    // Set for an answer from a fake scope, which send_with_retries retries without sleeping.
    bool faked = false;
};

// Saturating `a * b` for a non-negative duration.
std::chrono::nanoseconds times(std::chrono::nanoseconds duration, std::uint64_t factor) {
    // Checks against max divided by factor before multiplying: with factor 4, any duration over a
    // quarter of the int64 maximum becomes max.
    if (factor != 0 && duration.count() > std::numeric_limits<std::int64_t>::max() / static_cast<std::int64_t>(factor)) {
        return std::chrono::nanoseconds::max();
    }
    return duration * static_cast<std::int64_t>(factor);
}

std::string elapsed_text(std::chrono::nanoseconds elapsed) {
    double ns = static_cast<double>(elapsed.count());
    // The unit is chosen by size: 1500 ns shows as "1.5µs", 2.5e9 ns as "2.5s".
    if (ns < 1e3) return fmt::format("{:.1f}ns", ns);
    if (ns < 1e6) return fmt::format("{:.1f}µs", ns / 1e3);
    if (ns < 1e9) return fmt::format("{:.1f}ms", ns / 1e6);
    return fmt::format("{:.1f}s", ns / 1e9);
}

std::shared_ptr<detail::Platform> platform_for(const OutgoingRequest& request, const detail::ClientState& client,
                                               std::shared_ptr<detail::Platform>& own,
                                               std::optional<error::InvalidRequest>& failure) {
    // A request with its own options gets a platform built once into own, reused across its
    // retries and never stored on the client.
    if (!request.client_options.empty()) {
        if (!own) own = detail::build_platform(client.connect_timeout, client.client_options, request.client_options);
        return own;
    }
    // The shared platform is built lazily under the client's lock; a failure stored there is
    // handed back instead of a platform.
    std::lock_guard lock(client.platform->mutex);
    if (client.platform->failure) {
        failure = client.platform->failure;
        return nullptr;
    }
    if (!client.platform->platform) {
        client.platform->platform = detail::build_platform(client.connect_timeout, client.client_options, {});
    }
    return client.platform->platform;
}

// The URL as messages show it: no credentials, query or fragment, and no path when it is secret.
std::string message_url(const OutgoingRequest& request) {
    if (!request.secret_url) return error::url_without_credentials(request.url);
    return error::url_without_credentials(error::redacted_url(request.url, true));
}

// A request whose URL is secret shows its redacted form in what the attempt hands back, so no
// error text or response made from it carries the path.
void hide_secret_url(const OutgoingRequest& request, Result<stream::StreamedResponse>& result) {
    if (!request.secret_url) return;
    std::string shown = error::redacted_url(request.url, true);
    if (result) {
        result->set_url(std::move(shown));
    } else if (const error::ConnectionError* connection = result.error().connection()) {
        error::ConnectionError hidden = *connection;
        hidden.url = error::url_without_credentials(shown);
        result = std::unexpected(error::Error(std::move(hidden)));
    }
}

void log_exchange(const OutgoingRequest& request, const Result<stream::StreamedResponse>& result,
                  std::chrono::nanoseconds elapsed) {
    // Checked first, so the URL and the texts aren't built while debug output for this target is
    // off.
    if (!trace::enabled(trace::Level::debug, "halvern::http::client")) return;
    std::string url = message_url(request);
    double ms = foundation::telemetry::duration_ms(elapsed);
    if (result) {
        trace::message(trace::Level::debug, "halvern::http::client",
                       fmt::format("{} {} {} {}", request.method, url, result->status(), elapsed_text(elapsed)),
                       {{"status", static_cast<std::uint64_t>(result->status())}, {"duration_ms", ms}});
        return;
    }
    trace::message(trace::Level::debug, "halvern::http::client",
                   fmt::format("{} {} failed {}", request.method, url, elapsed_text(elapsed)),
                   {{"error", result.error().to_string()}, {"duration_ms", ms}});
}

trace::Span open_span(const OutgoingRequest& request, std::uint32_t attempt) {
    // The fields cost a parse and a few texts: not made when no layer takes the span.
    if (!trace::enabled(trace::Level::info, "halvern::http::client")) return trace::Span();
    foundation::telemetry::HttpMethod method = foundation::telemetry::http_method(request.method);
    std::string host;
    std::uint64_t port = 0;
    if (auto parsed = boost::urls::parse_absolute_uri(request.url)) {
        host = std::string(parsed->host());
        port = parsed->has_port() ? parsed->port_number() : (parsed->scheme() == "https" ? 443 : 80);
    }
    trace::Fields fields;
    fields.push_back(trace::Field("method", request.method));
    fields.push_back(trace::Field("url", message_url(request)));
    fields.push_back(trace::Field("status", trace::Value(trace::Empty{})));
    fields.push_back(trace::Field("otel.name", std::string(method.name_word)));
    fields.push_back(trace::Field("otel.kind", "client"));
    fields.push_back(trace::Field("otel.status_code", trace::Value(trace::Empty{})));
    fields.push_back(trace::Field("http.request.method", std::string(method.method)));
    if (method.original) fields.push_back(trace::Field("http.request.method_original", *method.original));
    fields.push_back(trace::Field("http.response.status_code", trace::Value(trace::Empty{})));
    // Only resends carry a count: attempt 3 records 2.
    if (attempt > 1) fields.push_back(trace::Field("http.request.resend_count", static_cast<std::uint64_t>(attempt - 1)));
    fields.push_back(trace::Field("url.full", error::redacted_url(request.url, request.secret_url)));
    fields.push_back(trace::Field("server.address", std::move(host)));
    fields.push_back(trace::Field("server.port", port));
    return trace::span(trace::Level::info, "halvern::http::client", "http_client", std::move(fields));
}

task::Task<AttemptResult> exchange(std::shared_ptr<const OutgoingRequest> request,
                                   std::shared_ptr<const detail::ClientState> client, fake::FakeStack::EntryPtr scope,
                                   std::shared_ptr<detail::Platform>* own_platform, std::chrono::nanoseconds limit) {
    auto started = Clock::now();
    // A placeholder; the fake branch or the network branch below always replaces it before it is
    // read.
    AttemptResult outcome{std::unexpected(error::Error(error::InvalidRequest::make({}))), false};
    std::optional<fake::RecordedRequest> recorded;
    bool network = true;
    // With a fake scope the request, body included, is recorded first; a body that can't be
    // recorded ends the attempt before any fake or the network is consulted.
    if (scope) {
        fake::RecordedRequest record{request->method, request->url, request->headers, std::string()};
        Result<body::RecordedBody> body = body::record(request->body, record.headers);
        if (!body) co_return AttemptResult{std::unexpected(std::move(body).error()), false};
        record.body = std::move(*body);
        fake::Answer answer = fake::answer(*scope, record);
        // A refusal ends the attempt with its error and, unlike every other path, records and logs
        // nothing.
        if (auto* refused = std::get_if<fake::Refused>(&answer)) {
            co_return AttemptResult{std::unexpected(std::move(refused->error)), false};
        }
        // Any other answer leaves network true, so the request goes out for real and is still
        // recorded below.
        if (auto* faked = std::get_if<fake::Faked>(&answer)) {
            network = false;
            outcome.faked = true;
            if (faked->result) {
                outcome.result = stream::StreamedResponse::from_response(std::move(*faked->result));
            } else {
                outcome.result = std::unexpected(std::move(faked->result).error());
            }
        }
        recorded = std::move(record);
    }
    if (network) {
        std::optional<error::InvalidRequest> failure;
        std::shared_ptr<detail::Platform> platform = platform_for(*request, *client, *own_platform, failure);
        // When platform_for returns null, it has put the stored failure in `failure`.
        if (!platform) {
            outcome.result = std::unexpected(std::move(*failure));
        } else {
            auto sending = platform->send(request, limit);
            outcome.result = co_await std::move(sending);
        }
    }
    // Redaction comes before the status error, the fake record and the listeners, so none of them
    // is built from the secret path.
    hide_secret_url(*request, outcome.result);
    // A non-2xx with error_for_status keeps its response for now: up to 8192 bytes of the error
    // body are read so the status error made further down can carry them.
    bool fails_status = outcome.result && request->error_for_status && !(outcome.result->status() >= 200 &&
                                                                         outcome.result->status() <= 299);
    if (fails_status) {
        auto reading = outcome.result->read_error_body(kErrorBodyLimit);
        Result<void> read = co_await std::move(reading);
        // A failed body read replaces the result, so no status error is made.
        if (!read) outcome.result = std::unexpected(std::move(read).error());
    }
    // The fake scope records what was finally returned, faked or real, with no response when the
    // attempt failed.
    if (scope && recorded) {
        std::optional<Response> copy;
        if (outcome.result) copy = outcome.result->to_response();
        fake::record(*scope, std::move(*recorded), std::move(copy));
    }
    log_exchange(*request, outcome.result, Clock::now() - started);
    if (outcome.result) {
        if (!client->response_listeners.empty()) {
            Response copy = outcome.result->to_response();
            // Listeners see every response, including one about to become a status error.
            for (const auto& listener : client->response_listeners) (*listener)(copy);
        }
        // The status error is made after logging and the listeners, so those saw a response with
        // its real status.
        if (fails_status) outcome.result = std::unexpected(error::Error::status(outcome.result->to_response()));
    }
    co_return outcome;
}

// Holds the span of a live body until the body is finished.
struct SpanGuard {
    trace::Span span;
};

task::Task<AttemptResult> attempt(std::shared_ptr<const OutgoingRequest> request,
                                  std::shared_ptr<const detail::ClientState> client, fake::FakeStack::EntryPtr scope,
                                  std::shared_ptr<detail::Platform>* own_platform, std::chrono::nanoseconds limit,
                                  std::uint32_t number) {
    // The span is opened first, and the exchange runs inside it.
    trace::Span span = open_span(*request, number);
    auto work = exchange(request, client, std::move(scope), own_platform, limit);
    auto instrumented = trace::instrument(span, std::move(work));
    AttemptResult outcome = co_await std::move(instrumented);
    auto record_status = [&](std::uint16_t status) {
        span.record("status", static_cast<std::uint64_t>(status));
        span.record("http.response.status_code", static_cast<std::uint64_t>(status));
    };
    if (outcome.result) {
        record_status(outcome.result->status());
        if (outcome.result->status() >= 400 && outcome.result->status() <= 599) {
            foundation::telemetry::record_error_status(span);
        }
        // A body still being streamed holds a copy of the span, so the span lasts until the body
        // is finished.
        if (outcome.result->is_live()) outcome.result->keep_alive(std::make_shared<SpanGuard>(SpanGuard{span}));
    } else {
        // A status error still records its status, and any failure marks the span as an error.
        if (const Response* response = outcome.result.error().response()) record_status(response->status());
        foundation::telemetry::record_error_status(span);
    }
    co_return outcome;
}

}  // namespace

// Without a deadline the timeout alone is the limit; otherwise the time left is, unless the
// timeout is nonzero and shorter. With 2 s left, a 5 s timeout or a zero timeout both give 2 s.
std::chrono::nanoseconds attempt_limit(std::chrono::nanoseconds timeout, std::optional<Clock::time_point> deadline,
                                       Clock::time_point now) {
    if (!deadline) return timeout;
    std::chrono::nanoseconds left = *deadline > now ? std::chrono::nanoseconds(*deadline - now) : std::chrono::nanoseconds(0);
    // Never zero, since zero means no limit: a passed deadline gives a 1 ns attempt rather than an
    // unlimited one.
    left = std::max(left, std::chrono::nanoseconds(1));
    if (timeout != std::chrono::nanoseconds(0) && timeout < left) return timeout;
    return left;
}

std::optional<std::chrono::nanoseconds> retry_delay(const OutgoingRequest& request, const error::Error& error,
                                                    std::uint32_t attempt, std::optional<Clock::time_point> deadline,
                                                    Clock::time_point now) {
    if (!request.retry) return std::nullopt;
    // Only connection errors and errors carrying a response are retried; any other error, such as
    // an invalid request, is returned at once.
    if (error.connection() == nullptr && error.response() == nullptr) return std::nullopt;
    // attempt counts from 1, so times 3 allows attempts 1, 2 and 3.
    if (attempt >= request.retry->times) return std::nullopt;
    if (request.retry_predicate && !(*request.retry_predicate)(error, attempt)) return std::nullopt;
    std::chrono::nanoseconds backoff = request.retry->sleep;
    if (request.retry->exponential) {
        // Backoff doubles per attempt, with the multiplier capped at the uint32 maximum: a 100 ms
        // sleep gives 100, 200 and 400 ms after attempts 1, 2 and 3.
        std::uint64_t multiplier = attempt - 1 >= 32 ? std::numeric_limits<std::uint32_t>::max()
                                                     : std::min<std::uint64_t>(std::uint64_t{1} << (attempt - 1),
                                                                               std::numeric_limits<std::uint32_t>::max());
        backoff = times(backoff, multiplier);
    }
    std::optional<std::chrono::nanoseconds> server_wait;
    if (const Response* response = error.response()) server_wait = response->retry_after();
    // The server's wait wins when it is longer than the backoff.
    std::chrono::nanoseconds delay = server_wait ? std::max(backoff, *server_wait) : backoff;
    if (!deadline) {
        // Without a deadline, a longer server wait is honoured only when the per-attempt timeout
        // is nonzero and at least as long; otherwise the error is returned rather than waiting.
        if (server_wait && *server_wait > backoff) {
            if (request.timeout == std::chrono::nanoseconds(0) || *server_wait > request.timeout) return std::nullopt;
        }
        return delay;
    }
    // Guards now + delay against overflow before it is compared with the deadline.
    if (delay > std::chrono::nanoseconds(Clock::time_point::max() - now)) return std::nullopt;
    // The wait must end strictly before the deadline, or there is no retry.
    if (now + delay < *deadline) return delay;
    return std::nullopt;
}

task::Task<Result<stream::StreamedResponse>> send_with_retries(std::shared_ptr<const OutgoingRequest> request,
                                                               std::shared_ptr<const detail::ClientState> client,
                                                               fake::FakeStack* fakes) {
    // The waits between attempts and the total deadline follow the application's time source,
    // so a test's manual clock passes them without waiting.
    task::TimeSource& time = task::time_source();
    std::optional<Clock::time_point> deadline;
    if (request->total_timeout != std::chrono::nanoseconds(0)) {
        auto now = time.now();
        // A total timeout too large to add to now leaves no deadline at all.
        if (request->total_timeout < std::chrono::nanoseconds(Clock::time_point::max() - now)) {
            deadline = now + request->total_timeout;
        }
    }
    // A request with customisations of its own gets one platform client for all its attempts.
    std::shared_ptr<detail::Platform> own_platform;
    // The loop ends only by co_return: on success, or on an error that retry_delay won't retry.
    for (std::uint32_t number = 1;; ++number) {
        std::chrono::nanoseconds limit = attempt_limit(request->timeout, deadline, time.now());
        // The fake scope is looked up afresh for each attempt.
        fake::FakeStack::EntryPtr scope = fakes != nullptr ? fakes->current() : nullptr;
        auto work = attempt(request, client, std::move(scope), &own_platform, limit, number);
        AttemptResult outcome = co_await std::move(work);
        if (outcome.result) co_return std::move(outcome.result);
        std::optional<std::chrono::nanoseconds> delay =
            retry_delay(*request, outcome.result.error(), number, deadline, time.now());
        if (!delay) co_return std::move(outcome.result);
        if (outcome.faked) {
            // Faked retries cost no time; the deadline moves as if the wait had passed.
            if (deadline) *deadline -= *delay;
        } else {
            auto waiting = time.sleep_for(*delay);
            co_await std::move(waiting);
        }
    }
}

}  // namespace halvern::http::client::sending

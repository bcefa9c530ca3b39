/*
 * Classifies delivery failures of outgoing messages, so a provider's definite refusal fails the
 * job without retry while other errors follow the normal retries. `Rejection` wraps an HTTP client
 * error together with the provider and message kind, and can be marked as refused. `is_refused`
 * walks an error's cause chain, `settle` applies that verdict to an attempt, and `describe` gives
 * telemetry a code and a text for these errors.
 */
#include <halvern/queue/delivery.hpp>

#include <halvern/error/describe.hpp>
#include <halvern/error/dyn_error.hpp>
#include <halvern/http/client/response.hpp>
#include <halvern/queue/attempt.hpp>

namespace halvern::queue::delivery {

using std::chrono_literals::operator""s;

// Three tries, with backoff steps of 10 s and then 60 s.
job::JobOptions default_options() { return job::JobOptions::make().tries(3).backoff({10s, 60s}); }

void format_debug(std::string& out, const Refused& error) {
    out += "Refused(";
    error::append_debug_quoted(out, error.text);
    out += ')';
}

// A new rejection starts out not refused; chain `refused()` to mark it.
Rejection Rejection::make(std::string_view provider, std::string_view message_kind, http::client::error::Error response,
                          std::string message) {
    return Rejection{std::move(message), error::Error::make(std::move(response)), provider, message_kind, false};
}

// Consumes the rejection and returns it with the refused flag set.
Rejection Rejection::refused() && {
    refused_ = true;
    return std::move(*this);
}

// Gives the HTTP status of the response found in the cause chain, or 0 when there is no client
// error or the error holds no response.
std::uint16_t Rejection::status() const noexcept {
    const auto* client = response.find_cause<http::client::error::Error>();
    const http::client::Response* held = client != nullptr ? client->response() : nullptr;
    return held != nullptr ? held->status() : 0;
}

void format_debug(std::string& out, const Rejection& error) {
    out += "Rejection { message: ";
    error::append_debug_quoted(out, error.message);
    out += ", response: ";
    out += error.response.to_debug_string();
    out += ", provider: ";
    error::append_debug_quoted(out, error.provider);
    out += ", message_kind: ";
    error::append_debug_quoted(out, error.message_kind);
    out += error.refused_ ? ", refused: true }" : ", refused: false }";
}

// Any link in the chain qualifies: a `Refused`, a rejection marked refused, or a client error
// flagged as a permanent failure.
bool is_refused(const error::Error& error) {
    for (const error::DynError* link = &error.cause(); link != nullptr; link = link->source()) {
        if (link->is<Refused>()) return true;
        if (const auto* rejection = link->as<Rejection>(); rejection != nullptr && rejection->refused_) return true;
        if (const auto* client = link->as<http::client::error::Error>(); client != nullptr && client->is_permanent_failure()) {
            return true;
        }
    }
    return false;
}

// A refused failure is settled on the attempt as final and reported as success, so it isn't
// retried; any other error is returned to the caller.
Result<> settle(attempt::Attempt& attempt, Result<> delivered) {
    if (delivered) return {};
    if (is_refused(delivered.error())) {
        attempt.fail_without_retry(std::move(delivered).error());
        return {};
    }
    return delivered;
}

// A rejection is coded by its HTTP status as text, for example "404"; error kinds other than these
// two get no description here.
std::optional<foundation::telemetry::ErrorDescription> describe(const error::DynError& link) {
    if (const auto* rejection = link.as<Rejection>()) {
        return foundation::telemetry::ErrorDescription(
            std::to_string(rejection->status()),
            fmt::format("{} rejected the {} with HTTP {}", rejection->provider, rejection->message_kind, rejection->status()));
    }
    if (link.is<Refused>()) {
        return foundation::telemetry::ErrorDescription("refused", "the provider refused the message");
    }
    return std::nullopt;
}

HALVERN_ERROR_DESCRIBER(describe)

}  // namespace halvern::queue::delivery

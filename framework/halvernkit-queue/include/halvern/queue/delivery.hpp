#pragma once

#include <halvern/error/error.hpp>
#include <halvern/foundation/telemetry/error_description.hpp>
#include <halvern/http/client/error.hpp>
#include <halvern/queue/options.hpp>

#include <fmt/format.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace halvern::queue::attempt {
class Attempt;
}

// What the delivery jobs (mail, SMS, Slack, broadcasts) share: their options, the errors of a
// provider's refusal, and the step that fails a refused delivery without retry.
namespace halvern::queue::delivery {

/// 3 tries, 10 seconds then 60 seconds apart.
[[nodiscard]] job::JobOptions default_options();

/// The provider refused the message for good.
struct Refused {
    std::string text;
};
void format_debug(std::string& out, const Refused& error);

/// A provider's rejection of a message. `response` is the HTTP client's status error holding the
/// rejecting response, and the rejection's source.
struct Rejection {
    std::string message;
    error::Error response;
    std::string_view provider;
    std::string_view message_kind;
    bool refused_ = false;

    /// A rejection that another try may mend (`refused` clear). `provider` and `message_kind`
    /// have static storage.
    [[nodiscard]] static Rejection make(std::string_view provider, std::string_view message_kind,
                                        http::client::error::Error response, std::string message);
    /// The rejecting response's status code (0 when the client error holds no response).
    [[nodiscard]] std::uint16_t status() const noexcept;
    /// The same rejection, permanent.
    [[nodiscard]] Rejection refused() &&;

    const error::Error* source() const noexcept { return &response; }
};
void format_debug(std::string& out, const Rejection& error);

/// Whether `error` or one of its causes is a `Refused`, a refused `Rejection`, or an HTTP status
/// from 400 to 499 other than 408, 409 and 429.
[[nodiscard]] bool is_refused(const error::Error& error);

/// Ends a delivery: success stays success; a refusal is recorded on the attempt as a failure
/// without retry and answers success; any other error is answered, for the worker to retry.
[[nodiscard]] Result<> settle(attempt::Attempt& attempt, Result<> delivered);

/// The description of one link of an error's chain that is a `Rejection` or a `Refused`, for
/// telemetry and error reports; registered with the framework's describers.
[[nodiscard]] std::optional<foundation::telemetry::ErrorDescription> describe(const error::DynError& link);

}  // namespace halvern::queue::delivery

template <>
struct fmt::formatter<halvern::queue::delivery::Refused> : fmt::formatter<std::string_view> {
    auto format(const halvern::queue::delivery::Refused& error, fmt::format_context& ctx) const {
        return fmt::formatter<std::string_view>::format(error.text, ctx);
    }
};

template <>
struct fmt::formatter<halvern::queue::delivery::Rejection> : fmt::formatter<std::string_view> {
    auto format(const halvern::queue::delivery::Rejection& error, fmt::format_context& ctx) const {
        return fmt::format_to(ctx.out(), "{} rejected the {} with HTTP {}: {}", error.provider, error.message_kind,
                              error.status(), error.message);
    }
};

#pragma once

#include <halvern/http/middleware/pipeline.hpp>
#include <halvern/rate_limit/limiter.hpp>

#include <optional>
#include <string>
#include <variant>
#include <vector>

// Limiting how often a client may call a route.
namespace halvern::http::middleware::throttle {

/// Counts the signed-in user's attempts, or a guest's by IP address.
struct Identity {};
/// Counts every client's attempts together.
struct Global {};
/// Counts the attempts of requests that share `key`.
struct By {
    std::string key;
};
using Scope = std::variant<Identity, Global, By>;

/// Puts the allowance's "x-ratelimit-limit" and "x-ratelimit-remaining" on `response` unless it
/// already shows a number of remaining attempts no greater than the allowance's.
void set_limit_headers(response::Response& response, const rate_limit::Allowance& allowance);

/// A route middleware: counts one attempt per limit for the request's key in the default cache
/// store (`rate_limit::Limiter`) and refuses with `rate_limit::TooManyAttempts` (429 "Too Many
/// Attempts.") once one is used up, giving back the attempts its earlier limits counted;
/// otherwise the response tells the attempts left of the tightest limit. Immutable; shared.
class Throttle final : public pipeline::Middleware {
public:
    /// One limit, no bucket, the `Identity` scope.
    explicit Throttle(rate_limit::Limit limit);
    [[nodiscard]] static Throttle per_minute(std::uint32_t attempts);

    /// Routes naming the same bucket share one count.
    [[nodiscard]] Throttle named(std::string bucket) &&;
    [[nodiscard]] Throttle scoped(Scope scope) &&;
    /// Another limit, counted separately.
    [[nodiscard]] Throttle and_limit(rate_limit::Limit limit) &&;

    /// "throttle", "|bucket:{name}" or ":{attempts}/{ms}" per limit, then "|global", "|by:{key}",
    /// or "|ip:{address}" for a guest. Suspends.
    [[nodiscard]] task::Task<Result<std::string>> key_for(const pipeline::Request& request) const;

    task::Task<Result<pipeline::Response>> handle(pipeline::Request request, pipeline::Next next) const override;

private:
    std::vector<rate_limit::Limit> limits_;
    std::optional<std::string> bucket_;
    Scope scope_;
};

}  // namespace halvern::http::middleware::throttle

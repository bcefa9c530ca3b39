/*
 * Counts each request against one or more rate limits and refuses it once any limit is exhausted.
 * key_for builds a key from the bucket name, or from the limits themselves, and from the scope.
 * handle gives each limit its own counter under that key plus the limit's span and takes one
 * attempt per limit, in order. Only when every attempt is granted does it run the rest of the
 * pipeline and write the rate-limit headers. The named, scoped and and_limit builders consume the
 * throttle and return it.
 */
#include <halvern/http/middleware/throttle.hpp>

#include <halvern/auth/registry.hpp>
#include <halvern/http/identity.hpp>

#include <fmt/format.h>

#include <charconv>

namespace halvern::http::middleware::throttle {

namespace {

// The name one limit counts under: the request's key and the limit's span.
std::string counting_key(const std::string& key, const rate_limit::Limit& limit) {
    return fmt::format("{}|per:{}", key, limit.span_ms());
}

}  // namespace

void set_limit_headers(response::Response& response, const rate_limit::Allowance& allowance) {
    // With several limits the lowest remaining count wins. A header already showing a remaining
    // value at or below this allowance is kept, so 59 left of 60 survives a later 999 left of
    // 1000; a missing or unparsable value is overwritten.
    if (auto present = response.headers().get("x-ratelimit-remaining")) {
        std::uint32_t value = 0;
        auto [end, ec] = std::from_chars(present->data(), present->data() + present->size(), value);
        if (!present->empty() && ec == std::errc() && end == present->data() + present->size() &&
            value <= allowance.remaining) {
            return;
        }
    }
    response.set_header("x-ratelimit-limit", std::to_string(allowance.limit));
    response.set_header("x-ratelimit-remaining", std::to_string(allowance.remaining));
}

// A throttle starts with this one limit; and_limit adds more.
Throttle::Throttle(rate_limit::Limit limit) : limits_{limit} {}

Throttle Throttle::per_minute(std::uint32_t attempts) { return Throttle(rate_limit::Limit::per_minute(attempts)); }

Throttle Throttle::named(std::string bucket) && {
    bucket_ = std::move(bucket);
    return std::move(*this);
}

Throttle Throttle::scoped(Scope scope) && {
    scope_ = std::move(scope);
    return std::move(*this);
}

Throttle Throttle::and_limit(rate_limit::Limit limit) && {
    limits_.push_back(limit);
    return std::move(*this);
}

task::Task<Result<std::string>> Throttle::key_for(const pipeline::Request& request) const {
    std::string key = "throttle";
    // A bucket name lets throttles with different limits share a key. Without one, the limits are
    // spelled into it, e.g. ":60/60000" for 60 attempts over 60000 ms, so throttles with different
    // limits count apart.
    if (bucket_) {
        key += "|bucket:" + *bucket_;
    } else {
        for (const rate_limit::Limit& limit : limits_) key += fmt::format(":{}/{}", limit.attempts(), limit.span_ms());
    }
    if (std::holds_alternative<Global>(scope_)) {
        key += "|global";
    } else if (const By* by = std::get_if<By>(&scope_)) {
        key += "|by:" + by->key;
    } else {
        // A signed-in user is counted by identity, a guest by address. A request without the
        // application's services (a bare pipeline) has no identity to ask for.
        std::optional<std::string> identity;
        if (auth::services_from_request(request)) {
            auto found = co_await http::identity::current_identity(request);
            if (!found) co_return std::unexpected(std::move(found).error());
            identity = std::move(*found);
        }
        // A guest is keyed by Request::ip, which is the trusted forwarded client when one was
        // recorded.
        key += identity ? "|user:" + *identity : "|ip:" + request.ip().to_string();
    }
    co_return key;
}

task::Task<Result<pipeline::Response>> Throttle::handle(pipeline::Request request, pipeline::Next next) const {
    auto key = co_await key_for(request);
    if (!key) co_return std::unexpected(std::move(key).error());
    std::vector<rate_limit::Attempt> granted;
    for (const rate_limit::Limit& limit : limits_) {
        // Limits are tried in the order given, and a refusal stops the loop at that limit.
        const rate_limit::Limiter limiter(counting_key(*key, limit), limit);
        auto attempt_op = limiter.attempt();
        auto attempt = co_await std::move(attempt_op);
        if (!attempt) co_return std::unexpected(std::move(attempt).error());
        if (const auto* refused = std::get_if<rate_limit::TooManyAttempts>(&*attempt)) {
            // The earlier limits' attempts of a refused request don't count.
            for (const rate_limit::Attempt& earlier : granted) {
                auto refund_op = earlier.refund();
                auto refunded = co_await std::move(refund_op);
                if (!refunded) co_return std::unexpected(std::move(refunded).error());
            }
            // The refusal becomes the returned error, so the rest of the pipeline does not run.
            co_return std::unexpected(error::Error::make(*refused));
        }
        granted.push_back(std::get<rate_limit::Attempt>(std::move(*attempt)));
    }
    pipeline::Response response = co_await std::move(next).run(std::move(request));
    // Headers are written for every granted limit; set_limit_headers keeps the lowest remaining
    // value.
    for (const rate_limit::Attempt& attempt : granted) {
        set_limit_headers(response, rate_limit::Allowance{attempt.limit, attempt.remaining});
    }
    co_return response;
}

}  // namespace halvern::http::middleware::throttle

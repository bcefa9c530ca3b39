#include <halvern/http/middleware/throttle.hpp>

#include <fmt/format.h>

#include <charconv>

namespace halvern::http::middleware::throttle {

namespace {

std::string counting_key(const std::string& key, const rate_limit::Limit& limit) {
    return fmt::format("{}|per:{}", key, limit.per_ms);
}

// An inner throttle's count stands when it is a number no larger than ours.
bool keeps_inner(const response::Response& response, std::uint32_t remaining) {
    auto present = response.headers().get("x-ratelimit-remaining");
    if (!present) return false;
    std::uint64_t value = 0;
    auto [end, ec] = std::from_chars(present->data(), present->data() + present->size(), value);
    return ec == std::errc() && end == present->data() + present->size() && !present->empty() && value <= remaining;
}

}  // namespace

Throttle::Throttle(rate_limit::Limit limit) : limits_{limit}, limiter_(rate_limit::MemoryLimiter::shared()) {}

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

Throttle Throttle::counting_in(std::shared_ptr<rate_limit::Limiter> limiter) && {
    limiter_ = std::move(limiter);
    return std::move(*this);
}

task::Task<Result<std::string>> Throttle::key_for(const pipeline::Request& request) const {
    std::string key = "throttle";
    if (bucket_) {
        key += "|bucket:" + *bucket_;
    } else {
        for (const rate_limit::Limit& limit : limits_) key += fmt::format(":{}/{}", limit.attempts, limit.per_ms);
    }
    if (std::holds_alternative<Global>(scope_)) {
        key += "|global";
    } else if (const By* by = std::get_if<By>(&scope_)) {
        key += "|by:" + by->key;
    } else {
        // SEAM(auth): a signed-in user is counted as "|user:{id}", resolved through the request's
        // identity (whose failure fails the request); until sessions exist every client is a guest.
        key += "|ip:" + request.ip().to_string();
    }
    co_return key;
}

task::Task<Result<pipeline::Response>> Throttle::handle(pipeline::Request request, pipeline::Next next) const {
    auto key = co_await key_for(request);
    if (!key) co_return std::unexpected(std::move(key).error());
    std::vector<const rate_limit::Limit*> counted;
    std::optional<rate_limit::Allowed> tightest;
    for (const rate_limit::Limit& limit : limits_) {
        auto attempt = co_await limiter_->attempt(counting_key(*key, limit), limit);
        if (!attempt) co_return std::unexpected(std::move(attempt).error());
        if (const auto* refused = std::get_if<rate_limit::TooManyAttempts>(&*attempt)) {
            // The earlier limits' attempts of a refused request don't count.
            for (const rate_limit::Limit* earlier : counted) {
                auto released = co_await limiter_->release(counting_key(*key, *earlier), *earlier);
                if (!released) co_return std::unexpected(std::move(released).error());
            }
            co_return std::unexpected(refused->into_error());
        }
        const auto& allowed = std::get<rate_limit::Allowed>(*attempt);
        counted.push_back(&limit);
        if (!tightest || allowed.remaining < tightest->remaining) tightest = allowed;
    }
    pipeline::Response response = co_await std::move(next).run(std::move(request));
    if (tightest && !keeps_inner(response, tightest->remaining)) {
        response.set_header("x-ratelimit-limit", std::to_string(tightest->limit.attempts));
        response.set_header("x-ratelimit-remaining", std::to_string(tightest->remaining));
    }
    co_return response;
}

}  // namespace halvern::http::middleware::throttle

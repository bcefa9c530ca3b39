#pragma once

#include <halvern/http/middleware/detail/inline_middleware.hpp>
#include <halvern/http/middleware/pipeline.hpp>

#include <string>
#include <string_view>
#include <variant>
#include <vector>

// Refusing requests addressed to a host the application doesn't serve.
namespace halvern::http::middleware::hosts {

/// The host of the application URL (APP_URL) and its subdomains.
struct ApplicationHost {};
/// Exact hosts ("example.com") and subdomain wildcards ("*.example.com", which leaves out the base
/// itself). An empty list trusts nothing.
struct Patterns {
    std::vector<std::string> patterns;
};
/// Every host.
struct AnyHost {};

using HostRule = std::variant<ApplicationHost, Patterns, AnyHost>;

/// Whether `host` ends with "." and `base` with something before that dot: "a.example.com" is a
/// subdomain of "example.com", "badexample.com" and "example.com" are not. Bytes compare as they are.
[[nodiscard]] bool is_subdomain_of(std::string_view host, std::string_view base) noexcept;

/// Answers 400 "Bad request." to requests whose host its rule doesn't trust, outside the `local`
/// and `testing` environments. The host is the one of the request's root URL, its port dropped.
class TrustHosts final : public middleware::detail::InlineMiddleware {
public:
    explicit TrustHosts(HostRule rule = ApplicationHost{}) : rule_(std::move(rule)) {}

    /// Whether the rule trusts `host`, given the application URL `app_url`.
    [[nodiscard]] bool allows(std::string_view host, std::string_view app_url) const;

    [[nodiscard]] middleware::detail::Verdict before(pipeline::Request& request) const override;

private:
    HostRule rule_;
};

}  // namespace halvern::http::middleware::hosts

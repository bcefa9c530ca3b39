/*
 * Rejects requests whose root URL host isn't trusted, except when the configured environment is
 * local or testing. TrustHosts::before reads the config attached to the request's extensions, or
 * assumes production and the default URL when none is attached, then asks allows, which dispatches
 * on the rule variant through the Allows visitor. A failed check answers 400 and names the
 * untrusted host in the error's context.
 */
#include <halvern/http/middleware/hosts.hpp>

#include <halvern/config/config.hpp>
#include <halvern/http/url.hpp>

#include <fmt/format.h>

#include <algorithm>

namespace halvern::http::middleware::hosts {

namespace {

bool pattern_matches(std::string_view pattern, std::string_view host) {
    // A "*." pattern matches strict subdomains only: "*.example.com" matches "a.example.com" but
    // not "example.com" itself.
    if (pattern.starts_with("*.")) return is_subdomain_of(host, pattern.substr(2));
    return pattern == host;
}

struct Allows {
    std::string_view host;
    std::string_view app_url;

    bool operator()(const ApplicationHost&) const {
        std::string_view app_host = url::host_of(app_url);
        // The application host trusts the app URL's own host and every subdomain of it.
        return host == app_host || is_subdomain_of(host, app_host);
    }
    bool operator()(const Patterns& rule) const {
        return std::any_of(rule.patterns.begin(), rule.patterns.end(),
                           [&](const std::string& pattern) { return pattern_matches(pattern, host); });
    }
    bool operator()(const AnyHost&) const { return true; }
};

}  // namespace

bool is_subdomain_of(std::string_view host, std::string_view base) noexcept {
    // The host needs room for the base, a dot and at least one more character: with base
    // "example.com" (11 chars), ".example.com" (12) fails.
    if (host.size() < base.size() + 2 || !host.ends_with(base)) return false;
    // The character just before the base must be a dot, so "badexample.com" is not a subdomain of
    // "example.com" (index 2 holds 'd').
    return host[host.size() - base.size() - 1] == '.';
}

bool TrustHosts::allows(std::string_view host, std::string_view app_url) const {
    return std::visit(Allows{host, app_url}, rule_);
}

middleware::detail::Verdict TrustHosts::before(pipeline::Request& request) const {
    // Read through a const view: the mutable accessors copy a head the boundary shares.
    const pipeline::Request& seen = request;
    const auto* attached = seen.extensions().get<std::shared_ptr<const config::Config>>();
    const config::Config* config = attached != nullptr ? attached->get() : nullptr;
    using Kind = config::app::Environment::Kind;
    // With no config attached the environment counts as production, so the check still runs.
    Kind environment = config ? config->app.environment.kind() : Kind::production;
    if (environment != Kind::local && environment != Kind::testing) {
        // The root URL's host, read from the request without building the URL.
        std::string_view host = url::host_of(http::request::root_authority(seen.headers(), seen.uri()));
        std::string_view app_url = config ? std::string_view(config->app.url) : config::app::kDefaultUrl;
        if (!allows(host, app_url)) {
            return middleware::detail::Answer{std::unexpected(
                error::Error::with_status(400, "Bad request.").context(fmt::format("the host `{}` isn't trusted", host)))};
        }
    }
    return middleware::detail::Pass{};
}

}  // namespace halvern::http::middleware::hosts

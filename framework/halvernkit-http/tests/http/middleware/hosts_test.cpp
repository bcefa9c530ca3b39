/*
 * Tests the host-trust middleware at three levels: the subdomain predicate, the rule sets that
 * `TrustHosts` can hold, and the middleware running alone in a pipeline. By default a `TrustHosts`
 * trusts the host of the app URL and its subdomains. In the pipeline, the config comes from the
 * request's extensions. A refused host gets a 400 page with the error kept as `Handled`, but only
 * outside the local and testing environments.
 */
#include <halvern/config/config.hpp>
#include <halvern/errors/error_pages.hpp>
#include <halvern/http/middleware/hosts.hpp>
#include <halvern/testkit/run.hpp>

#include <gtest/gtest.h>

namespace {

namespace pipeline = halvern::http::middleware::pipeline;
namespace hosts = halvern::http::middleware::hosts;
using pipeline::Request;
using pipeline::Response;
using halvern::task::Task;

// The endpoint answers 204, so any other status shows that the middleware answered on its own.
Task<Response> answers_no_content(Request) { co_return Response(204); }

// Builds a request with the given Host header and a config holding the app URL and environment,
// stored as a shared const `Config` extension for the middleware to read.
Request to_host(std::string host, std::string_view environment) {
    auto config = std::make_shared<halvern::config::Config>();
    config->app.url = "http://example.com";
    config->app.environment = halvern::config::app::Environment::named(environment);
    Request request;
    request.headers().append("host", std::move(host));
    request.extensions().insert(std::shared_ptr<const halvern::config::Config>(config));
    return request;
}

TEST(IsSubdomainOf, NeedsALabelBeforeTheBase) {
    struct Case {
        std::string_view host, base;
        bool subdomain;
    };
    // The match is exact and case-sensitive ("A.Example.com" fails). The base itself, a name that
    // only ends in the base's letters, and an empty label before the dot all fail.
    const Case cases[] = {
        {"a.example.com", "example.com", true}, {"a.b.example.com", "example.com", true},
        {"example.com", "example.com", false},  {"badexample.com", "example.com", false},
        {".example.com", "example.com", false}, {"A.Example.com", "example.com", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.host);
        EXPECT_EQ(hosts::is_subdomain_of(c.host, c.base), c.subdomain);
    }
}

TEST(TrustHosts, RulesTrustTheirHosts) {
    // A default-built `TrustHosts` trusts the host of the URL it is given and that host's
    // subdomains; the URL's port and path play no part.
    hosts::TrustHosts app;
    EXPECT_TRUE(app.allows("example.com", "https://example.com:8443/x"));
    EXPECT_TRUE(app.allows("shop.example.com", "https://example.com"));
    // A host that only begins with the trusted name is refused, since the base must end the host.
    EXPECT_FALSE(app.allows("example.com.attacker.test", "https://example.com"));
    // With patterns, "*.x" matches only subdomains of x and not x itself, while a plain name
    // matches only itself. The URL argument is not used to trust anything here.
    hosts::TrustHosts patterns(hosts::Patterns{{"*.example.com", "other.test"}});
    EXPECT_TRUE(patterns.allows("a.example.com", ""));
    EXPECT_FALSE(patterns.allows("example.com", ""));
    EXPECT_TRUE(patterns.allows("other.test", ""));
    EXPECT_FALSE(patterns.allows("a.other.test", ""));
    // An empty pattern list trusts nothing, not even the app URL's host, while `AnyHost` trusts
    // every name.
    EXPECT_FALSE(hosts::TrustHosts(hosts::Patterns{}).allows("example.com", "http://example.com"));
    EXPECT_TRUE(hosts::TrustHosts(hosts::AnyHost{}).allows("anything.test", "http://example.com"));
}

TEST(TrustHosts, RefusesForeignHostsOutsideLocalAndTesting) {
    struct Case {
        std::string host;
        std::string_view environment;
        std::uint16_t status;
    };
    // A port in the Host header is ignored ("example.com:8080" passes), staging refuses like
    // production does, and local and testing let every host through.
    const Case cases[] = {
        {"example.com", "production", 204},
        {"shop.example.com", "production", 204},
        {"example.com:8080", "production", 204},
        {"example.com.attacker.test", "production", 400},
        {"badexample.com", "staging", 400},
        {"badexample.com", "local", 204},
        {"example.com.attacker.test", "testing", 204},
    };
    // One pipeline serves every case; each case builds a fresh request with its own config.
    pipeline::Pipeline chain({std::make_shared<hosts::TrustHosts>()}, answers_no_content);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.host + " in " + std::string(c.environment));
        Response response = halvern::testkit::run(chain.call(to_host(c.host, c.environment)));
        EXPECT_EQ(response.status(), c.status);
        if (c.status == 400) {
            // A refusal arrives already rendered, with the error attached as `Handled`; its text
            // names the host in backticks.
            const auto* handled = response.extensions().get<halvern::errors::Handled>();
            ASSERT_NE(handled, nullptr);
            EXPECT_EQ(handled->error.to_string(), "the host `" + c.host + "` isn't trusted: Bad request.");
        }
    }
}

}  // namespace

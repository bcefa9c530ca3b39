#include <halvern/foundation/kernel.hpp>

#include <halvern/http/middleware/limits.hpp>
#include <halvern/http/middleware/security_headers.hpp>

namespace halvern::foundation::kernel {

namespace {

using http::middleware::pipeline::Service;
using http::request::Request;

}  // namespace

Endpoint application_endpoint(const http::middleware::pipeline::MiddlewareList& global, Service router) {
    // The limits step stands around the whole stack, so the time limit covers every middleware as
    // well as the endpoint, and a declared body over its cap is refused before any of them runs;
    // only the security headers that lead the stack stand outside it, since they read nothing of
    // the request and its refusals must carry them too.
    http::middleware::pipeline::Layer limits_step = [](Service inner) -> Service {
        auto stack = std::make_shared<const Service>(std::move(inner));
        return [stack](Request request) { return http::middleware::limits::limit(std::move(request), *stack); };
    };
    std::size_t leading = 0;
    const auto& entries = global.entries();
    while (leading < entries.size() &&
           entries[leading].identities[0] == typeid(http::middleware::security_headers::SecurityHeaders)) {
        ++leading;
    }
    // The leading security headers' pipeline yields the endpoint's form itself: no task converts it.
    return http::middleware::pipeline::apply_config_result(global, std::move(router), limits_step, leading);
}

}  // namespace halvern::foundation::kernel

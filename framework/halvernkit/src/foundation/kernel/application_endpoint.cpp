#include <halvern/foundation/kernel.hpp>

#include <halvern/config/config.hpp>
#include <halvern/http/middleware/limits.hpp>
#include <halvern/http/middleware/security_headers.hpp>
#include <halvern/storage/web.hpp>

namespace halvern::foundation::kernel {

namespace {

using http::middleware::pipeline::Service;
using http::request::Request;
using http::response::Response;

// An upload under a storage mount may be as large as an upload: the mounts are known here, where
// the body's cap is chosen, before any middleware reads the body.
void allow_storage_uploads(Request& request) {
    if (request.method() != "PUT") return;
    std::shared_ptr<const config::Config> config = request.config();
    if (!config || !storage::web::find_local_mount(config->filesystems, request.path())) return;
    auto limit = http::middleware::limits::upload_limit(std::as_const(request).extensions());
    request.extensions().insert(http::middleware::limits::LimitBody{limit});
}

// The requests under a local disk's mount are the storage's; the rest go on to the router.
task::Task<Response> storage_or_router(std::shared_ptr<const Service> router, Request request) {
    auto serving = storage::web::serve_local_mount(request);
    std::optional<Response> served = co_await std::move(serving);
    if (served) co_return std::move(*served);
    co_return co_await (*router)(std::move(request));
}

Service storage_then(Service router) {
    return [router = std::make_shared<const Service>(std::move(router))](Request request) {
        return storage_or_router(router, std::move(request));
    };
}

}  // namespace

Endpoint application_endpoint(const http::middleware::pipeline::MiddlewareList& global, Service router) {
    // The limits step stands around the whole stack, so the time limit covers every middleware as
    // well as the endpoint, and a declared body over its cap is refused before any of them runs;
    // only the security headers that lead the stack stand outside it, since they read nothing of
    // the request and its refusals must carry them too.
    http::middleware::pipeline::Layer limits_step = [](Service inner) -> Service {
        auto stack = std::make_shared<const Service>(std::move(inner));
        return [stack](Request request) {
            allow_storage_uploads(request);
            return http::middleware::limits::limit(std::move(request), *stack);
        };
    };
    std::size_t leading = 0;
    const auto& entries = global.entries();
    while (leading < entries.size() &&
           entries[leading].identities[0] == typeid(http::middleware::security_headers::SecurityHeaders)) {
        ++leading;
    }
    // The leading security headers' pipeline yields the endpoint's form itself: no task converts it.
    return http::middleware::pipeline::apply_config_result(global, storage_then(std::move(router)), limits_step, leading);
}

}  // namespace halvern::foundation::kernel

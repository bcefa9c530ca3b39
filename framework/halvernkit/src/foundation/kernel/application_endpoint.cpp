#include <halvern/foundation/kernel.hpp>

#include <halvern/http/middleware/limits.hpp>

namespace halvern::foundation::kernel {

namespace {

using http::middleware::pipeline::Service;
using http::request::Request;
using http::response::Response;

task::Task<Response> route_not_found(Request) { co_return Response(404); }

task::Task<Result<Response>> through(std::shared_ptr<const Service> service, Request request) {
    co_return co_await (*service)(std::move(request));
}

}  // namespace

Endpoint application_endpoint(const http::middleware::pipeline::MiddlewareList& global) {
    auto router = std::make_shared<const Service>(route_not_found);
    Service limited = [router](Request request) { return http::middleware::limits::limit(std::move(request), *router); };
    auto service = std::make_shared<const Service>(http::middleware::pipeline::apply_config(global, std::move(limited)));
    return [service](Request request) { return through(service, std::move(request)); };
}

}  // namespace halvern::foundation::kernel

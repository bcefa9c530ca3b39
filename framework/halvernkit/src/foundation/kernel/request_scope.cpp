#include <halvern/foundation/kernel.hpp>

#include <halvern/context/request_scope.hpp>
#include <halvern/foundation/telemetry.hpp>
#include <halvern/http/headers.hpp>

namespace halvern::foundation::kernel {

namespace {

std::optional<std::string> header_text(const http::request::Request& request, std::string_view name) {
    auto value = http::headers::text(request.headers(), name);
    if (!value) return std::nullopt;
    return std::string(*value);
}

}  // namespace

std::shared_ptr<const context::RequestScope> request_scope(const http::request::Request& request,
                                                           std::string root_url) {
    context::RequestScope::Fields fields;
    fields.root_url = std::move(root_url);
    fields.path = std::string(request.path());
    fields.query = std::string(request.query().value_or(""));
    fields.referer = header_text(request, "referer");
    // A socket id that isn't text is kept as present but empty: the broadcaster then excludes no one.
    if (request.headers().contains("x-socket-id")) {
        fields.socket_id = header_text(request, "x-socket-id").value_or("");
    }
    fields.platform_request_id = header_text(request, "cloud-request-id");
    fields.reported_errors = std::make_shared<context::ReportedErrors>();
    fields.inertia = request.headers().contains("x-inertia");
    return std::make_shared<const context::RequestScope>(std::move(fields));
}

trace::Span request_span(const http::request::Request& request, std::string_view id, std::string_view root_url) {
    auto method = telemetry::http_method(request.method());
    std::string_view scheme = root_url.substr(0, root_url.find("://"));
    // Moved in one by one: an initializer list would copy every field once more.
    trace::Fields fields;
    fields.reserve(13);
    fields.push_back({"id", std::string(id)});
    fields.push_back({"method", request.method()});
    fields.push_back({"path", std::string(request.path())});
    fields.push_back({"route", trace::Empty{}});
    fields.push_back({"otel.name", std::string(method.name_word)});
    fields.push_back({"otel.kind", "server"});
    fields.push_back({"otel.status_code", trace::Empty{}});
    fields.push_back({"http.request.method", std::string(method.method)});
    fields.push_back({"http.request.method_original",
                      method.original ? trace::Value(*method.original) : trace::Value(trace::Empty{})});
    fields.push_back({"http.route", trace::Empty{}});
    fields.push_back({"http.response.status_code", trace::Empty{}});
    fields.push_back({"url.path", std::string(request.path())});
    fields.push_back({"url.scheme", std::string(scheme)});
    return trace::span(trace::Level::info, "halvern::request", "request", std::move(fields));
}

}  // namespace halvern::foundation::kernel

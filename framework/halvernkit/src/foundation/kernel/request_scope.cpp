#include <halvern/foundation/kernel.hpp>

#include <halvern/context/request_scope.hpp>
#include <halvern/foundation/telemetry.hpp>
#include <halvern/http/headers.hpp>

namespace halvern::foundation::kernel {

namespace {

// The first value of a header, as `http::headers::text` reads it: none when it isn't visible text.
std::optional<std::string> text_of(const std::string* value) {
    if (value == nullptr || !http::headers::is_visible_text(*value)) return std::nullopt;
    return *value;
}

}  // namespace

std::shared_ptr<const context::RequestScope> request_scope(const http::request::Request& request,
                                                           std::string root_url) {
    context::RequestScope::Fields fields;
    fields.root_url = std::move(root_url);
    fields.path = std::string(request.path());
    fields.query = std::string(request.query().value_or(""));
    // The first line of each header the scope reads, found in one pass: the map keeps names in
    // lower case, so they compare as they stand.
    const std::string* referer = nullptr;
    const std::string* socket_id = nullptr;
    const std::string* platform_request_id = nullptr;
    for (const http::headers::Entry& entry : request.headers()) {
        std::string_view name = entry.name;
        if (name == std::string_view("referer")) {
            if (referer == nullptr) referer = &entry.value;
        } else if (name == std::string_view("x-socket-id")) {
            if (socket_id == nullptr) socket_id = &entry.value;
        } else if (name == std::string_view("cloud-request-id")) {
            if (platform_request_id == nullptr) platform_request_id = &entry.value;
        } else if (name == std::string_view("x-inertia")) {
            fields.inertia = true;
        }
    }
    fields.referer = text_of(referer);
    // A socket id that isn't text is kept as present but empty: the broadcaster then excludes no one.
    if (socket_id != nullptr) fields.socket_id = text_of(socket_id).value_or("");
    fields.platform_request_id = text_of(platform_request_id);
    fields.reported_errors = std::make_shared<context::ReportedErrors>();
    return std::make_shared<const context::RequestScope>(std::move(fields));
}

trace::Span request_span(const http::request::Request& request, std::string_view id, std::string_view root_url) {
    auto method = telemetry::http_method(request.method());
    std::string_view scheme = root_url.substr(0, root_url.find("://"));
    trace::Fields fields;
    fields.reserve(13);
    // Each field made in place (an initializer list would copy every one), its text taken once.
    auto add = [&fields](trace::FieldName name, auto&& value) {
        fields.emplace_back(name, std::forward<decltype(value)>(value));
    };
    add("id", id);
    add("method", request.method());
    add("path", request.path());
    add("route", trace::Empty{});
    add("otel.name", method.name_word);
    add("otel.kind", "server");
    add("otel.status_code", trace::Empty{});
    add("http.request.method", method.method);
    add("http.request.method_original",
        method.original ? trace::Value(std::move(*method.original)) : trace::Value(trace::Empty{}));
    add("http.route", trace::Empty{});
    add("http.response.status_code", trace::Empty{});
    add("url.path", request.path());
    add("url.scheme", scheme);
    return trace::span(trace::Level::info, "halvern::request", "request", std::move(fields));
}

}  // namespace halvern::foundation::kernel

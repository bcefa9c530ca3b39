#include <halvern/http/middleware/spoofing.hpp>

#include <halvern/str/ascii.hpp>

#include <charconv>
#include <cstdint>
#include <utility>

namespace halvern::http::middleware::spoofing {

namespace {

bool is_visible_ascii(std::string_view value) noexcept {
    for (char c : value) {
        if (c < 0x21 || c > 0x7e) return false;
    }
    return true;
}

// The candidate upper-cased, when it names PUT, PATCH or DELETE. A word with spaces around it
// names no method: spoofing runs before the input is trimmed.
std::optional<std::string> accepted(std::string_view candidate) {
    std::string upper = str::ascii::upper(candidate);
    if (upper == "PUT" || upper == "PATCH" || upper == "DELETE") return upper;
    return std::nullopt;
}

// A form body is loaded only when no cap applies or its declared length is within the cap, so a
// body declared too large is left to the limits step and no body of unknown length is taken in.
bool may_load_form(const pipeline::Request& request) {
    std::optional<std::uint64_t> limit = request.body_limit();
    if (!limit) return true;
    auto header = request.headers().get("content-length");
    if (!header || header->empty()) return false;
    std::uint64_t length = 0;
    auto [end, ec] = std::from_chars(header->data(), header->data() + header->size(), length);
    return ec == std::errc() && end == header->data() + header->size() && length <= *limit;
}

}  // namespace

task::Task<Result<std::optional<std::string>>> spoofed_method(pipeline::Request& request) {
    if (auto header = std::as_const(request).headers().get("x-http-method-override"); header && is_visible_ascii(*header)) {
        co_return accepted(*header);
    }
    if (request.has_unread_multipart()) {
        if (auto field = co_await request.load_fields("_method")) co_return accepted(*field);
    }
    if (!request.is_loaded() && request.content_kind() == request::ContentKind::form && may_load_form(request)) {
        auto loaded = co_await request.load_body();
        if (!loaded) co_return std::unexpected(std::move(loaded).error());
    }
    if (const validation::decoded::Decoded* input = request.input("_method")) {
        if (const std::string* text = input->if_string()) co_return accepted(*text);
    }
    if (auto query = request.query_value("_method")) co_return accepted(*query);
    co_return std::nullopt;
}

middleware::detail::Verdict SpoofMethods::before(pipeline::Request& request) const {
    if (request.method() == "POST") return middleware::detail::Wait{};
    return middleware::detail::Pass{};
}

task::Task<Result<pipeline::Response>> SpoofMethods::handle(pipeline::Request request, pipeline::Next next) const {
    if (request.method() == "POST") {
        auto method = co_await spoofed_method(request);
        if (!method) co_return std::unexpected(std::move(method).error());
        if (*method) request.set_method(std::move(**method));
    }
    co_return co_await std::move(next).run(std::move(request));
}

}  // namespace halvern::http::middleware::spoofing

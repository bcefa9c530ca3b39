/*
 * Applies the Inertia wire rules to HTTP responses: plain and 409 redirects, the asset version
 * check, and the final adjustments made to an answer. check_version returns an answer only when an
 * Inertia GET carries a version that differs from the server's. finish_answer always adds Vary:
 * X-Inertia, and for Inertia requests turns an empty 200 into a redirect back, promotes 302 to 303
 * after PUT, PATCH, DELETE or QUERY, and turns a redirect whose target has a fragment into a 409.
 * Any URL placed in a header is first checked for control bytes; a rejected URL is logged and
 * answered with a 500.
 */
#include <halvern/inertia/protocol.hpp>

#include <halvern/context/context.hpp>
#include <halvern/context/request_scope.hpp>
#include <halvern/http/redirect.hpp>
#include <halvern/inertia/config.hpp>
#include <halvern/inertia/request.hpp>
#include <halvern/str/ascii.hpp>
#include <halvern/trace/subscriber.hpp>

#include "inertia/trim.hpp"

#include <string>

namespace halvern::inertia::protocol {

namespace {

using detail::trim;

// Rejects control bytes other than tab, and DEL, so a value can't break a header line; bytes 0x80
// and above pass, and an empty value passes.
bool is_header_value(std::string_view value) noexcept {
    for (unsigned char byte : value) {
        if ((byte < 0x20 && byte != '\t') || byte == 0x7f) return false;
    }
    return true;
}

// Checks each comma-separated item, trimmed and compared ignoring case. E.g. "Accept, x-inertia"
// fails on "Accept", drops the prefix up to the comma, then matches on the second item.
bool names_inertia(std::string_view value) {
    while (true) {
        std::size_t comma = value.find(',');
        if (str::ascii::iequals(trim(value.substr(0, comma)), "x-inertia")) return true;
        if (comma == std::string_view::npos) return false;
        value.remove_prefix(comma + 1);
    }
}

// Where "back" is: the Referer when it comes from this site's own origin, else the home page, so a
// Referer from another site never becomes the target.
std::string back_target(const request::InertiaRequest& request) {
    std::optional<std::string_view> referer = request.referer();
    // A Referer that is absent, or dropped by header_text for unprintable bytes, falls back to the
    // home page.
    if (!referer) return "/";
    std::string root(request.origin());
    // The current request scope's root URL, when there is one, replaces the origin built from the
    // request headers as the reference for the same-origin test.
    if (auto context = context::Context::try_current()) {
        if (const context::RequestScope* scope = context->request()) root = scope->root_url();
    }
    if (http::redirect::is_same_origin(*referer, root)) return std::string(*referer);
    return "/";
}

}  // namespace

// 201 counts alongside the 3xx codes, so a Created answer with a Location header also gets the
// fragment handling in finish_answer.
bool is_redirect_status(std::uint16_t status) noexcept {
    switch (status) {
        case 201:
        case 301:
        case 302:
        case 303:
        case 307:
        case 308: return true;
        default: return false;
    }
}

void see_other(const request::InertiaRequest& request, std::uint16_t& status) noexcept {
    // status is read and written in place; only a 302 changes, so the client follows with GET
    // rather than repeating the original method.
    if (status != 302) return;
    const std::string& method = request.method();
    if (method == "PUT" || method == "PATCH" || method == "DELETE" || method == "QUERY") status = 303;
}

void add_vary(http::headers::HeaderMap& headers) {
    // Leaves the headers alone when any existing Vary value already names X-Inertia; values that
    // aren't visible text are skipped rather than matched.
    for (std::string_view value : headers.get_all("vary")) {
        if (http::headers::is_visible_text(value) && names_inertia(value)) return;
    }
    headers.append("vary", "X-Inertia");
}

// Builds a body-less answer carrying exactly one given header plus the Vary entry.
Response empty_answer(std::uint16_t status, std::string_view name, std::string_view value) {
    Response answer(status);
    answer.headers().append(name, std::string(value));
    add_vary(answer.headers());
    return answer;
}

// Logs the rejected URL and answers 500 instead of sending a malformed header.
Response invalid_location_answer(std::string_view url) {
    trace::message(trace::Level::error, "inertia::protocol", "cannot redirect to a URL that isn't a valid header value",
                   {{"url", std::string(url)}});
    return Response(500, "Internal Server Error");
}

Response redirect(std::string_view url) {
    if (!is_header_value(url)) return invalid_location_answer(url);
    return empty_answer(302, "location", url);
}

Response location(const request::InertiaRequest& request, std::string_view url) {
    // A plain browser visit gets an ordinary 302; an Inertia request gets 409 with
    // X-Inertia-Location, which the Inertia client treats as a full visit to that URL.
    if (!request.is_inertia()) return redirect(url);
    if (!is_header_value(url)) return invalid_location_answer(url);
    return empty_answer(409, "x-inertia-location", url);
}

std::optional<Response> check_version(const request::InertiaRequest& request, const config::InertiaConfig& config) {
    // Only Inertia GETs are checked. A missing client version compares as empty, so it matches
    // only an empty server version.
    if (!request.is_inertia() || request.method() != "GET") return std::nullopt;
    std::string server = config.current_version();
    std::string_view client = request.version().value_or(std::string_view());
    if (server == client) return std::nullopt;
    // On a mismatch the client is sent back to its own URL, with the server's version attached
    // only when it is a valid header value.
    Response answer = location(request, request.url());
    if (is_header_value(server)) answer.headers().set("x-inertia-version", std::move(server));
    return answer;
}

std::optional<Response> finish_answer(const request::InertiaRequest& request, Response& answer, bool body_is_empty) {
    // Vary is added for every request, Inertia or not, since the same URL can answer either way.
    add_vary(answer.headers());
    if (!request.is_inertia()) return std::nullopt;
    // An empty 200 to an Inertia request becomes a redirect to back_target; e.g. after a PATCH,
    // the 302 from redirect becomes 303. A 500 from a rejected URL passes through see_other
    // unchanged.
    if (answer.status() == 200 && body_is_empty) {
        Response back = redirect(back_target(request));
        std::uint16_t status = back.status();
        see_other(request, status);
        back.set_status(status);
        return back;
    }
    std::uint16_t status = answer.status();
    see_other(request, status);
    answer.set_status(status);
    // Prefetch requests and non-redirect statuses stop here, so only a real redirect is inspected
    // for a fragment.
    if (!is_redirect_status(status) || request.is_prefetch()) return std::nullopt;
    std::optional<std::string_view> target = answer.headers().get("location");
    // A Location containing '#' replaces the whole answer with a 409 carrying the same target in
    // X-Inertia-Redirect.
    if (target && target->find('#') != std::string_view::npos) return empty_answer(409, "x-inertia-redirect", *target);
    return std::nullopt;
}

}  // namespace halvern::inertia::protocol

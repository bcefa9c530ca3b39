/*
 * Builds redirect responses and chooses their targets. back and intended take a URL from the
 * referer or the session only when it lies under the current site's root, and otherwise fall back
 * to the root or to a named route. A route that fails to resolve is kept as an error inside the
 * Redirect. into_response turns the Redirect into either that error's response or a response with
 * the status, a location header, the extra headers and any flashed data as an extension. Flash
 * logs values it can't serialize.
 */
#include <halvern/http/redirect.hpp>

#include <halvern/url/route.hpp>

#include <halvern/context/context.hpp>
#include <halvern/context/request_scope.hpp>
#include <halvern/session/session.hpp>
#include <halvern/trace/subscriber.hpp>

#include <fmt/format.h>

namespace halvern::http {

void flash::Flash::report_unwritable(std::string_view key, const ::halvern::json::Error& error) {
    trace::message(trace::Level::error, "halvern::http::flash", "failed to serialize data flashed with a response",
                   {{"error", fmt::format("{}", error)}, {"key", std::string(key)}});
}

namespace redirect {

namespace {

// Control bytes other than tab are rejected, as is DEL, so a CR or LF in a target can't end the
// location header early.
bool is_header_value(std::string_view text) noexcept {
    for (char c : text) {
        auto byte = static_cast<unsigned char>(c);
        if ((byte < 0x20 && byte != '\t') || byte == 0x7f) return false;
    }
    return true;
}

}  // namespace

bool is_same_origin(std::string_view url, std::string_view root) noexcept {
    if (root.empty() || !url.starts_with(root)) return false;
    // The origin ends with the root: a path, query or fragment may follow, a longer host may not.
    if (url.size() == root.size()) return true;
    char next = url[root.size()];
    return next == '/' || next == '?' || next == '#';
}

Redirect Redirect::back() {
    context::Context context = context::Context::expect_current("Redirect::back()");
    if (const context::RequestScope* request = context.request()) {
        const std::string& root = request->root_url();
        // The referer must lie under this request's own root, which may come from trusted
        // forwarding headers.
        if (const auto& referer = request->referer(); referer && is_same_origin(*referer, root)) {
            return to(*referer);
        }
    }
    if (auto session = session::Session::current()) {
        // Next comes the session's previous URL, checked against the context's root. With neither,
        // the target is the site root with a trailing slash.
        if (auto previous = session->previous_url(); previous && is_same_origin(*previous, context.root_url())) {
            return to(*previous);
        }
    }
    return to(context.root_url() + "/");
}

Redirect Redirect::intended(const routing::handler::HandlerId& handler, std::source_location location) {
    context::Context context = context::Context::expect_current("Redirect::intended()");
    if (auto session = session::Session::current()) {
        std::optional<std::string> target = session->get<std::string>("url.intended");
        // The key is forgotten before the check, so a stored URL is used at most once, even when
        // it is refused.
        session->forget("url.intended");
        // A session value is followed only to this site, so no stored URL sends a user elsewhere.
        if (target && is_same_origin(*target, context.root_url())) return to(std::move(*target));
    }
    return route(handler, location);
}

Redirect Redirect::route(const routing::handler::HandlerId& handler, std::source_location location) {
    return route(handler, routing::url::UrlParams(), location);
}

Redirect Redirect::route(const routing::handler::HandlerId& handler, const routing::url::UrlParams& params,
                         std::source_location location) {
    auto url = halvern::url::route(handler, params, location);
    // An unresolved route still yields a Redirect, which holds the error until into_response.
    if (!url) return Redirect(std::move(url).error());
    return Redirect(std::move(*url));
}

Redirect Redirect::with_header(std::string name, std::string value) && {
    headers_.append(std::move(name), std::move(value));
    return std::move(*this);
}

response::Response Redirect::into_response() && {
    if (auto* error = std::get_if<error::Error>(&target_)) return response::into_response(std::move(*error));
    std::string& url = std::get<std::string>(target_);
    if (!is_header_value(url)) {
        return response::into_response(
            error::Error::msg(fmt::format("can't redirect to `{}`: it isn't a valid header value", url)));
    }
    response::Response response(status_);
    response.set_header("location", std::move(url));
    // All names are removed before any is appended. A header given here therefore replaces one set
    // earlier, location included, while several values under one name all survive.
    for (const auto& entry : headers_) response.headers().remove(entry.name);
    for (const auto& entry : headers_) response.headers().append(entry.name, entry.value);
    // An empty flash adds no extension.
    if (!flash_.empty()) response.extensions().insert(std::move(flash_));
    return response;
}

}  // namespace redirect
}  // namespace halvern::http

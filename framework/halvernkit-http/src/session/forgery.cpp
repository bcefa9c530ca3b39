/*
 * Guards state-changing requests against cross-site forgery and gives the browser the session's
 * token as a script-readable `XSRF-TOKEN` cookie. A request passes when it is GET, HEAD or
 * OPTIONS, when its path matches an `except` pattern, or when `sec-fetch-site` says same-origin
 * (or same-site, if allowed). Otherwise, unless `origin_only` rejects it outright, the token the
 * request carries is compared in constant time with the session's `_token`. The Session is read
 * from the request's extensions, where StartSession put it, so this must run after StartSession.
 */
#include <halvern/session/forgery.hpp>

#include <halvern/config/config.hpp>
#include <halvern/cookie/encrypt_cookies.hpp>
#include <halvern/cookie/header.hpp>
#include <halvern/crypt/constant_time.hpp>
#include <halvern/http/headers.hpp>
#include <halvern/http/request.hpp>
#include <halvern/http/response.hpp>
#include <halvern/session/session.hpp>
#include <halvern/session/start_session.hpp>
#include <halvern/validation/decoded.hpp>

#include <optional>

namespace halvern::session::forgery {

namespace {

using http::request::ContentKind;
using http::request::Request;
using http::response::Response;

// Leading and trailing slashes are dropped from both path and pattern, so `/webhook/` and
// `webhook` compare alike.
std::string_view trim_slashes(std::string_view text) noexcept {
    while (!text.empty() && text.front() == '/') text.remove_prefix(1);
    while (!text.empty() && text.back() == '/') text.remove_suffix(1);
    return text;
}

bool glob(std::string_view text, std::string_view pattern) noexcept {
    std::size_t t = 0;
    std::size_t p = 0;
    std::size_t star = std::string_view::npos;
    std::size_t mark = 0;
    while (t < text.size()) {
        if (p < pattern.size() && pattern[p] == '*') {
            star = p++;
            mark = t;
        } else if (p < pattern.size() && pattern[p] == text[t]) {
            ++p;
            ++t;
        } else if (star != std::string_view::npos) {
            p = star + 1;
            t = ++mark;
        } else {
            return false;
        }
    }
    while (p < pattern.size() && pattern[p] == '*') ++p;
    // Leftover stars match the empty rest of the text; any other leftover pattern means no match.
    return p == pattern.size();
}

// An empty or non-string `_token` field counts as absent, so the search goes on to the headers.
std::optional<std::string> input_token(const Request& request) {
    const validation::decoded::Decoded* field = request.input("_token");
    if (field == nullptr) return std::nullopt;
    const std::string* text = field->if_string();
    if (text == nullptr || text->empty()) return std::nullopt;
    return *text;
}

std::optional<std::string> header_text(const Request& request, std::string_view name) {
    auto value = http::headers::text(request.headers(), name);
    if (!value) return std::nullopt;
    return std::string(*value);
}

// The token the request carries, first found wins: the "_token" field, "x-csrf-token", then the
// encrypted "XSRF-TOKEN" echoed in "x-xsrf-token", then a "_token" after a multipart body's files.
task::Task<Result<std::optional<std::string>>> request_token(Request& request) {
    // A multipart body that is still unread is only partly loaded here through `load_fields`. It
    // is read whole at the end, and only when no field or header has supplied the token.
    bool multipart_ahead = request.has_unread_multipart();
    if (multipart_ahead) {
        if (auto field = co_await request.load_fields("_token"); field && !field->empty()) co_return field;
    } else {
        ContentKind kind = request.content_kind();
        // Other bodies are loaded once, unless already loaded or of the `other` kind, so that
        // `input` can see `_token`. A load error fails the request.
        if (!request.is_loaded() && kind != ContentKind::other) {
            auto loaded = co_await request.load_body();
            if (!loaded) co_return std::unexpected(std::move(loaded).error());
        }
        if (auto field = input_token(request)) co_return field;
    }
    if (auto header = header_text(request, "x-csrf-token"); header && !header->empty()) co_return header;
    if (auto header = header_text(request, "x-xsrf-token")) {
        auto encrypter = request.encrypter();
        if (!encrypter) co_return std::unexpected(std::move(encrypter).error());
        // The header carries the encrypted cookie value. A value that fails to decrypt falls
        // through to the percent-decoding retry below.
        if (auto token = cookie::decrypt_cookie_value("XSRF-TOKEN", *header, *encrypter)) co_return token;
        // A client that echoes the cookie as it stands in the Cookie header sends it percent-encoded.
        std::string line = "XSRF-TOKEN=" + *header;
        std::string_view lines[] = {line};
        // Builds a one-cookie Cookie line so the header parser's value decoding can be reused,
        // then tries each decoded value.
        for (const cookie::RequestCookie& decoded : cookie::request_cookies(std::span<const std::string_view>(lines))) {
            if (auto token = cookie::decrypt_cookie_value("XSRF-TOKEN", decoded.value, *encrypter)) co_return token;
        }
    }
    if (multipart_ahead) {
        auto loaded = co_await request.load_body();
        if (!loaded) co_return std::unexpected(std::move(loaded).error());
        co_return input_token(request);
    }
    // No token was found anywhere; the caller treats nullopt as a mismatch.
    co_return std::nullopt;
}

}  // namespace

bool path_is_exempt(std::string_view path, std::string_view pattern) noexcept {
    return glob(trim_slashes(path), trim_slashes(pattern));
}

task::Task<Result<Response>> PreventRequestForgery::handle(Request request, http::middleware::pipeline::Next next) const {
    const Session* found = request.extensions().get<Session>();
    if (found == nullptr) {
        co_return std::unexpected(
            error::Error::with_status(500, "PreventRequestForgery needs a session: it must run after StartSession"));
    }
    // Copied because the request is moved into `next` below, after which `found` must not be used.
    Session session = *found;
    const std::string& method = request.method();
    bool passes = method == "GET" || method == "HEAD" || method == "OPTIONS";
    // Exempt patterns are tried only while the request hasn't already passed.
    for (std::size_t i = 0; !passes && i < except.size(); ++i) passes = path_is_exempt(request.path(), except[i]);
    if (!passes) {
        auto site = http::headers::text(request.headers(), "sec-fetch-site");
        // A missing header never passes here, so clients that send no Fetch Metadata fall through
        // to the token check.
        passes = site && (*site == "same-origin" || (allow_same_site && *site == "same-site"));
    }
    if (!passes) {
        // `origin_only` relies on Fetch Metadata alone: no token is consulted, and a failing
        // request gets 403 rather than 419.
        if (origin_only) co_return std::unexpected(error::Error::with_status(403, "Origin mismatch."));
        auto token = co_await request_token(request);
        if (!token) co_return std::unexpected(std::move(token).error());
        // A session without a token is compared against the empty string.
        std::string expected = session.token().value_or("");
        if (!*token || !crypt::constant_time_eq(**token, expected)) {
            co_return std::unexpected(error::Error::with_status(419, "CSRF token mismatch."));
        }
    }
    // Taken now, because the request is moved into `next` on the next line.
    std::shared_ptr<const config::Config> config = request.config();

    Response response = co_await std::move(next).run(std::move(request));

    // Every response from a passing request refreshes the cookie, exempt or not, so the browser
    // holds the session's token after this request.
    if (!origin_only) {
        // The defaults only for a request without settings: a whole configuration isn't cheap to make.
        std::optional<config::Config> defaults;
        const config::Config& settings = config ? *config : defaults.emplace();
        cookie::Cookie cookie = middleware::session_cookie(settings, "XSRF-TOKEN", session.token().value_or(""));
        // Unlike the session cookie, this one must be readable by scripts, which echo it back in
        // `x-xsrf-token`.
        cookie.attributes.http_only = false;
        if (auto text = cookie::header_value(cookie)) response.headers().append("set-cookie", std::move(*text));
    }
    co_return response;
}

}  // namespace halvern::session::forgery

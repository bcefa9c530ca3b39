/*
 * Reads the parts of an incoming HTTP request that the Inertia protocol uses. The InertiaRequest
 * constructor takes ownership of the headers, builds the absolute URL once from scheme, host and
 * path, records where the origin ends within it, and decodes the partial-data, partial-except,
 * reset and except-once lists up front. The other accessors read headers on demand. Every header
 * read goes through header_text, which treats a value with a byte outside printable ASCII (tab
 * aside) as absent. List headers are split on commas with empty items dropped.
 */
#include <halvern/inertia/request.hpp>

#include <halvern/http/uri.hpp>
#include <halvern/str/ascii.hpp>

#include "inertia/trim.hpp"

#include <array>
#include <utility>

namespace halvern::inertia::request {

namespace {

using detail::trim;

// Tab and bytes 0x20 to 0x7e pass; any other byte, including all non-ASCII, fails the whole value.
bool is_printable(std::string_view value) noexcept {
    for (unsigned char byte : value) {
        if (byte != '\t' && (byte < 0x20 || byte > 0x7e)) return false;
    }
    return true;
}

// The scheme a proxy reports: the first item of X-Forwarded-Proto, and only when it is one this
// server speaks (a chain "https, http" names the client's side first; anything else is noise).
std::optional<std::string> forwarded_scheme(const http::headers::HeaderMap& headers) {
    std::optional<std::string_view> value = header_text(headers, "x-forwarded-proto");
    if (!value) return std::nullopt;
    // Only the text before the first comma counts: "HTTPS, http" yields "https", while "ftp" or an
    // empty value yields nothing, leaving the URI's own scheme to decide.
    std::string_view first = trim(value->substr(0, value->find(',')));
    if (str::ascii::iequals(first, "http")) return "http";
    if (str::ascii::iequals(first, "https")) return "https";
    return std::nullopt;
}

}  // namespace

std::optional<std::string_view> header_text(const http::headers::HeaderMap& headers, std::string_view name) noexcept {
    std::optional<std::string_view> value = headers.get(name);
    // A value with a forbidden byte reads as missing, exactly like an absent header.
    if (!value || !is_printable(*value)) return std::nullopt;
    return value;
}

// Splits on commas and trims each item; "a, ,b," gives {"a", "b"}. A header that is missing,
// unprintable, or holds only commas and spaces returns nullopt rather than an empty list.
std::optional<std::vector<std::string>> header_list(const http::headers::HeaderMap& headers, std::string_view name) {
    std::optional<std::string_view> text = header_text(headers, name);
    if (!text) return std::nullopt;
    std::vector<std::string> items;
    std::string_view rest = *text;
    while (true) {
        std::size_t comma = rest.find(',');
        std::string_view item = trim(rest.substr(0, comma));
        if (!item.empty()) items.emplace_back(item);
        if (comma == std::string_view::npos) break;
        rest.remove_prefix(comma + 1);
    }
    if (items.empty()) return std::nullopt;
    return items;
}

InertiaRequest::InertiaRequest(std::string method, const http::uri::Uri& uri, http::headers::HeaderMap headers)
    : headers_(std::move(headers)), method_(std::move(method)) {
    // path_and_query is preferred; the bare path is used only when that comes back empty.
    path_ = uri.path_and_query();
    if (path_.empty()) path_ = std::string(uri.path());

    // Scheme precedence: a recognised X-Forwarded-Proto, then the URI's own scheme, then http.
    std::string scheme;
    if (std::optional<std::string> forwarded = forwarded_scheme(headers_)) {
        scheme = std::move(*forwarded);
    } else if (std::optional<std::string_view> own = uri.scheme()) {
        scheme = std::string(*own);
    } else {
        scheme = "http";
    }
    // Host precedence: a printable Host header, then the URI authority, then localhost.
    std::string_view host = "localhost";
    if (std::optional<std::string_view> given = header_text(headers_, "host")) {
        host = *given;
    } else if (std::optional<std::string_view> authority = uri.authority()) {
        host = *authority;
    }
    url_.reserve(scheme.size() + 3 + host.size() + path_.size());
    url_ += scheme;
    url_ += "://";
    url_ += host;
    // Recorded before the path is appended, so the first origin_size_ characters of url_ are
    // exactly scheme, "://" and host.
    origin_size_ = url_.size();
    url_ += path_;

    // Presence alone marks an Inertia request; the header's value is never inspected, even if
    // unprintable.
    is_inertia_ = headers_.contains("x-inertia");
    // only_ and except_ stay nullopt when their header is missing or empty, while reset_ and
    // except_once_props_ are assigned only when a non-empty list is found.
    only_ = header_list(headers_, "x-inertia-partial-data");
    except_ = header_list(headers_, "x-inertia-partial-except");
    if (auto list = header_list(headers_, "x-inertia-reset")) reset_ = std::move(*list);
    if (auto list = header_list(headers_, "x-inertia-except-once-props")) except_once_props_ = std::move(*list);
}

bool InertiaRequest::is_partial_for(std::string_view component) const noexcept {
    std::optional<std::string_view> partial = header_text(headers_, "x-inertia-partial-component");
    // An empty component header never matches, not even an empty component name.
    return partial && !partial->empty() && *partial == component;
}

std::optional<std::string_view> InertiaRequest::error_bag() const noexcept {
    std::optional<std::string_view> bag = header_text(headers_, "x-inertia-error-bag");
    // An empty bag name counts as no bag, so the caller sees nullopt in both cases.
    if (!bag || bag->empty()) return std::nullopt;
    return bag;
}

std::optional<std::string_view> InertiaRequest::version() const noexcept {
    return header_text(headers_, "x-inertia-version");
}

bool InertiaRequest::prepends() const noexcept {
    // Exact, case-sensitive comparison; a missing or unprintable header compares unequal, so the
    // answer is false.
    return header_text(headers_, "x-inertia-infinite-scroll-merge-intent") == std::string_view("prepend");
}

bool InertiaRequest::is_prefetch() const noexcept {
    // Any one of the three headers holding "prefetch", ignoring case, is enough; the first match
    // returns.
    constexpr std::array<std::string_view, 3> kNames{"purpose", "sec-purpose", "x-moz"};
    for (std::string_view name : kNames) {
        std::optional<std::string_view> value = header_text(headers_, name);
        if (value && str::ascii::iequals(*value, "prefetch")) return true;
    }
    return false;
}

std::optional<std::string_view> InertiaRequest::referer() const noexcept { return header_text(headers_, "referer"); }

std::string_view InertiaRequest::path_only() const noexcept {
    // Cuts at the first '?', so "/a?b=1" gives "/a"; with no query the whole path is returned.
    std::string_view path = path_;
    return path.substr(0, path.find('?'));
}

}  // namespace halvern::inertia::request

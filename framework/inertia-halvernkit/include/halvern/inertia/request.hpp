#pragma once

#include <halvern/http/headers.hpp>

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace halvern::http::uri {
class Uri;
}

// What the front end says about a visit through its request headers, read once per request.
namespace halvern::inertia::request {

/// The first value of `name` when every byte is printable ASCII (tab, space, 0x21-0x7E); not
/// trimmed. Absent otherwise.
[[nodiscard]] std::optional<std::string_view> header_text(const http::headers::HeaderMap& headers,
                                                          std::string_view name) noexcept;
/// `header_text` split at ",", each item trimmed, empty items dropped; absent when no item is left.
[[nodiscard]] std::optional<std::vector<std::string>> header_list(const http::headers::HeaderMap& headers,
                                                                  std::string_view name);

class InertiaRequest {
public:
    InertiaRequest(std::string method, const http::uri::Uri& uri, http::headers::HeaderMap headers);

    /// The path with its query ("/posts?page=2").
    [[nodiscard]] const std::string& path() const noexcept { return path_; }
    /// Scheme, "://", host and `path`.
    [[nodiscard]] const std::string& url() const noexcept { return url_; }
    /// Scheme, "://" and host: the origin `url` was built with.
    [[nodiscard]] std::string_view origin() const noexcept { return std::string_view(url_).substr(0, origin_size_); }
    [[nodiscard]] const http::headers::HeaderMap& headers() const noexcept { return headers_; }
    [[nodiscard]] std::span<const std::string> reset() const noexcept { return reset_; }
    [[nodiscard]] std::span<const std::string> except_once_props() const noexcept { return except_once_props_; }
    [[nodiscard]] std::optional<std::span<const std::string>> only() const noexcept { return as_span(only_); }
    [[nodiscard]] std::optional<std::span<const std::string>> except() const noexcept { return as_span(except_); }
    [[nodiscard]] const std::string& method() const noexcept { return method_; }
    [[nodiscard]] bool is_inertia() const noexcept { return is_inertia_; }

    /// Whether "x-inertia-partial-component" is present, not empty and equal to `component`.
    [[nodiscard]] bool is_partial_for(std::string_view component) const noexcept;
    /// "x-inertia-error-bag" when present and not empty.
    [[nodiscard]] std::optional<std::string_view> error_bag() const noexcept;
    /// "x-inertia-version".
    [[nodiscard]] std::optional<std::string_view> version() const noexcept;
    /// Whether the infinite-scroll merge intent is exactly "prepend".
    [[nodiscard]] bool prepends() const noexcept;
    /// Whether "purpose", "sec-purpose" or "x-moz" (the first that is) is "prefetch" in any case.
    [[nodiscard]] bool is_prefetch() const noexcept;
    [[nodiscard]] std::optional<std::string_view> referer() const noexcept;
    /// `path` before its first "?".
    [[nodiscard]] std::string_view path_only() const noexcept;

private:
    static std::optional<std::span<const std::string>> as_span(const std::optional<std::vector<std::string>>& list) noexcept {
        if (!list) return std::nullopt;
        return std::span<const std::string>(*list);
    }

    std::string path_;
    std::string url_;
    std::size_t origin_size_ = 0;
    http::headers::HeaderMap headers_;
    std::vector<std::string> reset_;
    std::vector<std::string> except_once_props_;
    std::optional<std::vector<std::string>> only_;
    std::optional<std::vector<std::string>> except_;
    std::string method_;
    bool is_inertia_ = false;
};

}  // namespace halvern::inertia::request

#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace halvern::http::uri {

/// A request target as received: an origin form ("/posts?page=2"), an absolute form of an http or
/// https URI ("http://host/path"), or "*". Its parts are views into its own text, percent-encoding
/// kept.
class Uri {
public:
    /// "/".
    Uri();

    /// The target when it is one of those forms, else none: a relative reference ("up"), another
    /// scheme, an http URI without a host, or one whose authority runs into its path ("http://a:1.2/x").
    [[nodiscard]] static std::optional<Uri> parse(std::string_view text);

    /// The whole target as received.
    [[nodiscard]] const std::string& as_string() const noexcept { return text_; }
    [[nodiscard]] std::optional<std::string_view> scheme() const noexcept { return part(scheme_); }
    /// The host and port of an absolute form, without user information.
    [[nodiscard]] std::optional<std::string_view> authority() const noexcept { return part(authority_); }
    /// The path; "/" for an absolute form without one.
    [[nodiscard]] std::string_view path() const noexcept;
    /// The query without its "?", or none when the target has no "?".
    [[nodiscard]] std::optional<std::string_view> query() const noexcept { return part(query_); }
    /// The path and, when there is one, "?" and the query.
    [[nodiscard]] std::string path_and_query() const;

    friend bool operator==(const Uri& a, const Uri& b) noexcept { return a.text_ == b.text_; }

private:
    struct Span {
        std::uint32_t offset = 0;
        std::uint32_t size = 0;
        bool present = false;
    };
    std::optional<std::string_view> part(Span span) const noexcept {
        if (!span.present) return std::nullopt;
        return std::string_view(text_).substr(span.offset, span.size);
    }

    std::string text_;
    Span scheme_;
    Span authority_;
    Span path_;
    Span query_;
};

}  // namespace halvern::http::uri

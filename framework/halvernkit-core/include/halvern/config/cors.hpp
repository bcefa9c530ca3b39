#pragma once

#include <halvern/config/env.hpp>

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace re2 {
class RE2;
}  // namespace re2

namespace halvern::config::cors {

/// Which request paths get cross-origin handling and what they allow. It has no environment keys:
/// an application that wants other values declares its own section. Default-constructed: the
/// paths "api/*", any method, origin and header, no credentials, no max age.
struct Cors {
    std::vector<std::string> paths{"api/*"};
    std::optional<std::vector<std::string>> allowed_methods;  ///< none (or "*" listed): any method
    std::optional<std::vector<std::string>> allowed_origins;  ///< none: any origin
    std::vector<std::string> allowed_origin_patterns;         ///< used only with `allowed_origins`
    std::optional<std::vector<std::string>> allowed_headers;  ///< none (or "*" listed): any header
    std::vector<std::string> exposed_headers;
    std::optional<env::Seconds> max_age;
    bool supports_credentials = false;

    bool operator==(const Cors&) const = default;
};

/// An origin wildcard pattern: every character stands for itself except "*", which matches any
/// run of characters (dots, slashes and the empty run included). Immutable; copies share the
/// compiled expression.
class OriginPattern {
public:
    /// Compiles `pattern`. The escaped expression is always well formed; one that the expression
    /// engine still refuses (its size limits) is a programming error and panics.
    explicit OriginPattern(std::string_view pattern);

    /// The expression text: the escaped pattern with each "*" made ".*".
    const std::string& text() const noexcept { return text_; }
    /// Whether the whole origin matches.
    [[nodiscard]] bool matches(std::string_view origin) const;

private:
    std::string text_;
    std::shared_ptr<const re2::RE2> regex_;
};

}  // namespace halvern::config::cors

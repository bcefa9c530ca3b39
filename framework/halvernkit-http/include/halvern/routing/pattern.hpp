#pragma once

#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// Route path and domain patterns: their checks and messages, the expansion of optional
// parameters, the form the path matcher receives, and filling them with values to make URLs.
// Pure functions of their texts; safe from any thread.
namespace halvern::routing::pattern {

/// The text between a segment's "{" and its final "}", read as: a trailing "?" (optional), then a
/// leading "*" (wildcard), then the first ":" splitting the name from a field.
struct PatternParameter {
    std::string name;
    std::optional<std::string> field;
    bool wildcard = false;
    bool optional = false;
};

/// One segment between "/" characters: its literal text before the parameter ("{{" and "}}"
/// already single braces), and the parameter, if any.
struct PatternSegment {
    std::string prefix;
    std::optional<PatternParameter> parameter;
};

/// Checks `path` and returns the patterns to register (several when trailing parameters are
/// optional, shortest first), normalised for the matcher; or the first problem's message.
[[nodiscard]] std::expected<std::vector<std::string>, std::string> check_path(std::string_view path);

/// The segment of a segment text that passed the checks.
[[nodiscard]] PatternSegment parse_segment(std::string_view segment);

/// The (name, optional) pairs of the path's parameters, in order.
[[nodiscard]] std::vector<std::pair<std::string, bool>> path_parameters(std::string_view path);
/// The (name, field) pairs of the parameters that name a field, in order.
[[nodiscard]] std::vector<std::pair<std::string, std::string>> field_bindings(std::string_view path);

/// The patterns of a fallback route: none for a default fallback, else the normalised rest and
/// the rest followed by "/{*fallback}".
[[nodiscard]] std::vector<std::string> fallback_patterns(std::string_view path);

/// A parameter lookup by name and the field the placeholder names after its ":" (empty for
/// none): a parameter's text, no value (an empty text counts as none), or the message of a value
/// that can't become text.
using Lookup =
    std::function<std::expected<std::optional<std::string>, std::string>(std::string_view name, std::string_view field)>;

/// Why a pattern couldn't be filled.
struct FillError {
    enum class Kind { missing, left_out, cannot_fill };
    Kind kind = Kind::missing;
    std::string name;
    /// `left_out`: the omitted optional parameter before `name`; `cannot_fill`: the message.
    std::string detail;
};

/// The URL path of `path` filled from `lookup`: literal text and values percent-encoded, a
/// wildcard value part by part. "/" when nothing was appended.
[[nodiscard]] std::expected<std::string, FillError> fill_path(std::string_view path, const Lookup& lookup);

/// One label of a domain pattern: literal text, or a parameter's name.
struct DomainLabel {
    std::string text;
    bool parameter = false;
    friend bool operator==(const DomainLabel&, const DomainLabel&) = default;
};
using Domain = std::vector<DomainLabel>;

/// The ordered (name, value) captures of a domain pattern.
using Captures = std::vector<std::pair<std::string, std::string>>;

/// The labels of `domain`, or the first problem's message.
[[nodiscard]] std::expected<Domain, std::string> parse_domain(std::string_view domain);
[[nodiscard]] std::vector<std::string> domain_parameters(const Domain& domain);
/// The captures when `host` has the pattern's labels (literals byte for byte), else none.
[[nodiscard]] std::optional<Captures> match_domain(const Domain& domain, std::string_view host);
/// The host of `domain` filled from `lookup`.
[[nodiscard]] std::expected<std::string, FillError> fill_domain(const Domain& domain, const Lookup& lookup);
/// "{}://{}{}": the scheme of `root_url` ("http" without one), `host`, and ":" with the root's
/// port when it names one. An unparsable root URL is an error message.
[[nodiscard]] std::expected<std::string, std::string> domain_root(std::string_view root_url, std::string_view host);

/// Whether `label` is a host label: non-empty ASCII letters, digits, "-" and "_".
[[nodiscard]] bool is_host_label(std::string_view label) noexcept;
/// One value part as a URL path segment: "." and ".." escaped, unreserved bytes kept, every other
/// byte "%XX" in upper case.
[[nodiscard]] std::string encode_part(std::string_view part);
/// Percent-decodes `text`; none for a bad escape or bytes that aren't UTF-8.
[[nodiscard]] std::optional<std::string> decode_utf8(std::string_view text);

}  // namespace halvern::routing::pattern

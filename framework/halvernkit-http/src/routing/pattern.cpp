/*
 * Parses, checks and renders route path and domain patterns, and fills them back in to build URLs.
 * A path pattern is split on '/' into segments. Each segment is a literal prefix, using '{{' and
 * '}}' for literal braces, plus at most one trailing {name}, {*name}, {name?} or {name:field}
 * parameter. check_path validates every segment and expands trailing optional parameters into one
 * normalized pattern per length. fill_path and fill_domain go the other way, using values from a
 * Lookup, and decode_utf8 undoes percent escapes.
 */
#include <halvern/routing/pattern.hpp>

#include <halvern/str/ascii.hpp>
#include <halvern/str/percent.hpp>
#include <halvern/str/utf8.hpp>

#include <boost/url/parse.hpp>

#include <fmt/format.h>

#include <algorithm>
#include <set>

namespace halvern::routing::pattern {
namespace {

// Keeps empty parts: "/a//b" gives "", "a", "", "b", and an empty text gives one empty part.
std::vector<std::string_view> split(std::string_view text, char separator) {
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    while (true) {
        auto end = text.find(separator, start);
        if (end == std::string_view::npos) {
            parts.push_back(text.substr(start));
            return parts;
        }
        parts.push_back(text.substr(start, end - start));
        start = end + 1;
    }
}

bool is_ascii_letter(char c) noexcept { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// Literal path text as the matcher compares it: visible ASCII stays (so "%20" stays), apart from
// the characters a URL path can't carry as they are.
std::string encode_literal(std::string_view text) {
    static constexpr str::percent::KeepSet kKept =
        str::percent::KeepSet::of([](unsigned char c) { return c >= 0x21 && c <= 0x7E; }).without("\"#<>?^`{}");
    return str::percent::encode(text, kKept);
}

// Reads a trailing '?', then a leading '*', then a ":field": "*path?" is an optional wildcard
// named path, and "post:slug" binds the field slug.
PatternParameter read_parameter(std::string_view text) {
    PatternParameter parameter;
    if (text.ends_with('?')) {
        parameter.optional = true;
        text.remove_suffix(1);
    }
    if (text.starts_with('*')) {
        parameter.wildcard = true;
        text.remove_prefix(1);
    }
    if (auto colon = text.find(':'); colon != std::string_view::npos) {
        parameter.field = std::string(text.substr(colon + 1));
        text = text.substr(0, colon);
    }
    parameter.name = std::string(text);
    return parameter;
}

// Doubled braces are skipped as literal text. The first single '{' must have a '}' that ends the
// segment, and the rest isn't checked: "post-{id}" passes, while "{id}x" and "a}" fail.
std::optional<std::string> check_braces(std::string_view segment) {
    for (std::size_t i = 0; i < segment.size(); ++i) {
        char c = segment[i];
        bool doubled = i + 1 < segment.size() && segment[i + 1] == c;
        if ((c == '{' || c == '}') && doubled) {
            ++i;
            continue;
        }
        if (c == '}') return fmt::format("`{}` has an unmatched brace: write `{{{{` or `}}}}` for a literal brace", segment);
        if (c == '{') {
            auto close = segment.find('}', i + 1);
            if (close == std::string_view::npos) {
                return fmt::format("`{}` has an unmatched brace: write `{{{{` or `}}}}` for a literal brace", segment);
            }
            if (close + 1 != segment.size()) {
                return fmt::format(
                    "`{}` has text after a parameter: a parameter must end its segment, though text may come "
                    "before it, as in `post-{{id}}`",
                    segment);
            }
            return std::nullopt;
        }
    }
    return std::nullopt;
}

// A C-style identifier: a letter or '_' first, then letters, digits or '_'.
bool is_field_name(std::string_view field) noexcept {
    if (field.empty() || !(is_ascii_letter(field[0]) || field[0] == '_')) return false;
    return std::all_of(field.begin(), field.end(),
                       [](char c) { return is_ascii_letter(c) || str::ascii::is_digit(c) || c == '_'; });
}

// Only a segment whose parameter names a field is checked, and a wildcard may not name one.
std::optional<std::string> check_field(const PatternSegment& segment) {
    if (!segment.parameter || !segment.parameter->field) return std::nullopt;
    const PatternParameter& parameter = *segment.parameter;
    if (parameter.wildcard) {
        return fmt::format("`{{*{}:{}}}` can't name a field: a wildcard parameter can't bind a model", parameter.name,
                           *parameter.field);
    }
    if (!is_field_name(*parameter.field)) {
        return fmt::format(
            "`{}` in `{{{}:{}}}` isn't a field name: name the field to find the model by, as in `{{post:slug}}`",
            *parameter.field, parameter.name, *parameter.field);
    }
    return std::nullopt;
}

// Drops the field name and percent-encodes the prefix, so "post-{post:slug}" renders as
// "post-{post}". A literal "{{" comes out escaped rather than as a brace.
std::string render_segment(std::string_view text) {
    PatternSegment segment = parse_segment(text);
    std::string out = encode_literal(segment.prefix);
    if (segment.parameter) {
        out += '{';
        if (segment.parameter->wildcard) out += '*';
        out += segment.parameter->name;
        if (segment.parameter->optional) out += '?';
        out += '}';
    }
    return out;
}

// Renders every segment, empty ones included, so "/a/" stays "/a/".
std::string normalize(std::string_view path) {
    std::string out;
    bool first = true;
    for (std::string_view segment : split(path, '/')) {
        if (!first) out += '/';
        first = false;
        out += render_segment(segment);
    }
    return out;
}

// True only for a segment that is exactly "{name?}": no prefix, not a wildcard, and a non-empty
// name with no braces, '*' or '?'.
bool is_whole_optional(const PatternSegment& segment) {
    if (!segment.prefix.empty() || !segment.parameter) return false;
    const PatternParameter& p = *segment.parameter;
    return p.optional && !p.wildcard && !p.name.empty() && p.name.find_first_of("{}*?") == std::string::npos;
}

}  // namespace

// Text before the first single '{' becomes the prefix, with doubled braces collapsed. Everything
// after that brace, less one trailing '}', is read as the parameter, so a segment holds at most
// one parameter.
PatternSegment parse_segment(std::string_view text) {
    PatternSegment segment;
    for (std::size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if ((c == '{' || c == '}') && i + 1 < text.size() && text[i + 1] == c) {
            segment.prefix += c;
            ++i;
        } else if (c == '{') {
            std::string_view inner = text.substr(i + 1);
            if (inner.ends_with('}')) inner.remove_suffix(1);
            segment.parameter = read_parameter(inner);
            break;
        } else {
            segment.prefix += c;
        }
    }
    return segment;
}

// Rejects ":id" and "*path" segments, then brace errors, then bad fields, running each check over
// all segments before starting the next.
std::expected<std::vector<std::string>, std::string> check_path(std::string_view path) {
    std::vector<std::string_view> segments = split(path, '/');
    for (std::string_view segment : segments) {
        if (segment.starts_with(':') || segment.starts_with('*')) {
            return std::unexpected(fmt::format(
                "`{}` isn't a parameter: parameters are written in braces, such as `{{id}}` or `{{*path}}`", segment));
        }
    }
    for (std::string_view segment : segments) {
        if (auto problem = check_braces(segment)) return std::unexpected(std::move(*problem));
    }
    for (std::string_view segment : segments) {
        if (auto problem = check_field(parse_segment(segment))) return std::unexpected(std::move(*problem));
    }
    // Without a '?', the path yields its one normalized pattern.
    if (path.find('?') == std::string_view::npos) return std::vector<std::string>{normalize(path)};

    // Any '?' in the path leads here, even one in a literal segment, and it must then sit in a
    // whole optional segment.
    std::string_view rest = path;
    while (rest.starts_with('/')) rest.remove_prefix(1);
    std::vector<std::string> collected;
    std::optional<std::size_t> first_optional;
    for (std::string_view segment : split(rest, '/')) {
        if (segment.find('?') != std::string_view::npos) {
            PatternSegment parsed = parse_segment(segment);
            if (!is_whole_optional(parsed)) {
                return std::unexpected(std::string("optional parameters must occupy a whole trailing segment: `{name?}`"));
            }
            // first_optional is the index in collected of the first optional segment; any literal
            // after it fails in the next branch.
            if (!first_optional) first_optional = collected.size();
            // The optional mark and any field are dropped, as normalize would drop the field
            // anyway.
            collected.push_back("{" + parsed.parameter->name + "}");
        } else if (first_optional) {
            return std::unexpected(std::string("only trailing parameters may be optional"));
        } else {
            collected.emplace_back(segment);
        }
    }
    std::vector<std::string> patterns;
    // Gives one pattern for each length from the required segments up to all of them.
    // "/posts/{id?}/{page?}" gives "/posts", "/posts/{id}" and "/posts/{id}/{page}", and "/{id?}"
    // gives "/" and "/{id}".
    for (std::size_t cut = *first_optional; cut <= collected.size(); ++cut) {
        std::string joined = "/";
        for (std::size_t i = 0; i < cut; ++i) {
            if (i > 0) joined += '/';
            joined += collected[i];
        }
        patterns.push_back(normalize(joined));
    }
    return patterns;
}

// Gives each parameter name with its optional flag, in path order; prefixes and fields are left
// out.
std::vector<std::pair<std::string, bool>> path_parameters(std::string_view path) {
    std::vector<std::pair<std::string, bool>> parameters;
    for (std::string_view segment : split(path, '/')) {
        PatternSegment parsed = parse_segment(segment);
        if (parsed.parameter) parameters.emplace_back(parsed.parameter->name, parsed.parameter->optional);
    }
    return parameters;
}

// Gives a name and field pair for each {name:field}, in path order.
std::vector<std::pair<std::string, std::string>> field_bindings(std::string_view path) {
    std::vector<std::pair<std::string, std::string>> bindings;
    for (std::string_view segment : split(path, '/')) {
        PatternSegment parsed = parse_segment(segment);
        if (parsed.parameter && parsed.parameter->field) bindings.emplace_back(parsed.parameter->name, *parsed.parameter->field);
    }
    return bindings;
}

// Drops trailing "{fallback}" text and slashes, then gives the prefix and the prefix with a
// catch-all. "/docs/{fallback}" gives "/docs" and "/docs/{*fallback}", while a path that empties
// out, such as "/", gives none.
std::vector<std::string> fallback_patterns(std::string_view path) {
    constexpr std::string_view kFallback = "{fallback}";
    while (path.ends_with(kFallback)) path.remove_suffix(kFallback.size());
    while (path.ends_with('/')) path.remove_suffix(1);
    if (path.empty()) return {};
    std::string rest = normalize(path);
    return {rest, rest + "/{*fallback}"};
}

// One label of ASCII letters, digits, '-' or '_', at least one character long.
bool is_host_label(std::string_view label) noexcept {
    return !label.empty() && std::all_of(label.begin(), label.end(), [](char c) {
        return is_ascii_letter(c) || str::ascii::is_digit(c) || c == '-' || c == '_';
    });
}

// Values are percent-encoded down to unreserved characters. "." and ".." are spelled as escapes so
// they aren't read as dot segments.
std::string encode_part(std::string_view part) {
    if (part == ".") return "%2E";
    if (part == "..") return "%2E%2E";
    return str::percent::encode(part, str::percent::kUnreserved);
}

// Skips empty segments, so "/a//b/" fills as "/a/b". A Lookup error gives cannot_fill. A missing
// or empty value gives missing for a required parameter and omits an optional one. Once an
// optional is omitted, any later filled parameter gives left_out, which names the first omitted
// parameter.
std::expected<std::string, FillError> fill_path(std::string_view path, const Lookup& lookup) {
    std::string out;
    std::optional<std::string> omitted;
    for (std::string_view text : split(path, '/')) {
        if (text.empty()) continue;
        PatternSegment segment = parse_segment(text);
        if (!segment.parameter) {
            out += '/';
            out += encode_literal(segment.prefix);
            continue;
        }
        const PatternParameter& parameter = *segment.parameter;
        auto value = lookup(parameter.name, parameter.field ? std::string_view(*parameter.field) : std::string_view());
        if (!value) return std::unexpected(FillError{FillError::Kind::cannot_fill, parameter.name, value.error()});
        bool absent = !*value || (*value)->empty();
        if (absent) {
            if (!parameter.optional) return std::unexpected(FillError{FillError::Kind::missing, parameter.name, {}});
            if (!omitted) omitted = parameter.name;
            continue;
        }
        // With "/p/{a?}/{b?}", an empty a and a b of "2" fails, since "/p/2" would match as a =
        // "2".
        if (omitted) return std::unexpected(FillError{FillError::Kind::left_out, parameter.name, *omitted});
        out += '/';
        out += encode_literal(segment.prefix);
        if (parameter.wildcard) {
            bool first = true;
            // A wildcard keeps its slashes but encodes each part, so "a/../b" fills as
            // "a/%2E%2E/b".
            for (std::string_view part : split(**value, '/')) {
                if (!first) out += '/';
                first = false;
                out += encode_part(part);
            }
        } else {
            out += encode_part(**value);
        }
    }
    if (out.empty()) out = "/";
    return out;
}

// Each '.'-separated label is either "{name}" or a plain host label. The name must use letters,
// digits or '_' and be unique in the domain. A scheme, a port or an empty label fails, and
// "{team}.example.com" gives one parameter and two literals.
std::expected<Domain, std::string> parse_domain(std::string_view domain) {
    Domain labels;
    std::set<std::string, std::less<>> seen;
    for (std::string_view label : split(domain, '.')) {
        if (label.size() >= 2 && label.starts_with('{') && label.ends_with('}')) {
            std::string_view name = label.substr(1, label.size() - 2);
            bool valid = !name.empty() && std::all_of(name.begin(), name.end(), [](char c) {
                return is_ascii_letter(c) || str::ascii::is_digit(c) || c == '_';
            });
            if (!valid) return std::unexpected(fmt::format("invalid domain parameter `{}`", name));
            if (!seen.emplace(name).second) return std::unexpected(fmt::format("duplicate domain parameter `{}`", name));
            labels.push_back({std::string(name), true});
        } else if (is_host_label(label)) {
            labels.push_back({std::string(label), false});
        } else {
            return std::unexpected(std::string("domains must contain host labels or `{parameters}`, without a scheme or port"));
        }
    }
    return labels;
}

std::vector<std::string> domain_parameters(const Domain& domain) {
    std::vector<std::string> names;
    for (const DomainLabel& label : domain) {
        if (label.parameter) names.push_back(label.text);
    }
    return names;
}

// Labels pair up one to one, so "{team}.example.com" matches "acme.example.com" and captures team
// as "acme". It rejects "a.b.example.com", and literal labels compare exactly, case included.
std::optional<Captures> match_domain(const Domain& domain, std::string_view host) {
    Captures captures;
    std::size_t index = 0;
    std::size_t start = 0;
    while (true) {
        auto end = host.find('.', start);
        std::string_view label = host.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
        // The host has more labels than the pattern.
        if (index >= domain.size()) return std::nullopt;
        const DomainLabel& expected = domain[index++];
        if (expected.parameter) {
            if (!is_host_label(label)) return std::nullopt;
            captures.emplace_back(expected.text, std::string(label));
        } else if (label != expected.text) {
            return std::nullopt;
        }
        if (end == std::string_view::npos) break;
        start = end + 1;
    }
    // The host has fewer labels than the pattern.
    if (index != domain.size()) return std::nullopt;
    return captures;
}

// Each parameter's value must be one non-empty host label, so a value containing '.' can't add
// labels.
std::expected<std::string, FillError> fill_domain(const Domain& domain, const Lookup& lookup) {
    std::string host;
    for (const DomainLabel& label : domain) {
        if (!host.empty()) host += '.';
        if (!label.parameter) {
            host += label.text;
            continue;
        }
        auto value = lookup(label.text, {});
        if (!value) return std::unexpected(FillError{FillError::Kind::cannot_fill, label.text, value.error()});
        if (!*value || (*value)->empty()) return std::unexpected(FillError{FillError::Kind::missing, label.text, {}});
        if (!is_host_label(**value)) {
            return std::unexpected(FillError{FillError::Kind::cannot_fill, label.text,
                                             fmt::format("`{}` isn't a single host label", **value)});
        }
        host += **value;
    }
    return host;
}

std::expected<std::string, std::string> domain_root(std::string_view root_url, std::string_view host) {
    auto parsed = boost::urls::parse_uri_reference(root_url);
    if (!parsed) return std::unexpected(fmt::format("the root URL `{}` can't be parsed", root_url));
    std::string scheme = parsed->has_scheme() ? std::string(parsed->scheme()) : std::string("http");
    std::string port = parsed->has_port() ? ":" + std::string(parsed->port()) : std::string();
    return fmt::format("{}://{}{}", scheme, host, port);
}

// Decodes every %XY and fails on a '%' without two hex digits after it; '+' stays as it is. The
// decoded bytes must form valid UTF-8, so "%C3%A9" decodes and "%FF" fails.
std::optional<std::string> decode_utf8(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            out += text[i];
            continue;
        }
        if (i + 2 >= text.size()) return std::nullopt;
        auto hex = [](char c) -> int {
            if (str::ascii::is_digit(c)) return c - '0';
            if (c >= 'a' && c <= 'f') return c - 'a' + 10;
            if (c >= 'A' && c <= 'F') return c - 'A' + 10;
            return -1;
        };
        int high = hex(text[i + 1]);
        int low = hex(text[i + 2]);
        if (high < 0 || low < 0) return std::nullopt;
        out += static_cast<char>(high * 16 + low);
        i += 2;
    }
    if (!str::utf8::is_valid(out)) return std::nullopt;
    return out;
}

}  // namespace halvern::routing::pattern

/*
 * Expands `{name}` and `{+name}` placeholders in a URL with values from the given parameters,
 * percent-encoding each value. A simple placeholder keeps only unreserved characters unencoded. A
 * `+` placeholder also keeps the reserved characters in `kReservedKept`, so a value such as "a/b"
 * stays a path.
 */
#include <halvern/http/client/template.hpp>

#include <halvern/str/ascii.hpp>
#include <halvern/str/percent.hpp>

#include <fmt/format.h>

namespace halvern::http::client::url_template {

namespace {

constexpr str::percent::KeepSet kSimpleKept = str::percent::kUnreserved;
constexpr str::percent::KeepSet kReservedKept = kSimpleKept.with("!#$%&'()*+,/:;=?@[]");

void append_encoded(std::string& out, std::string_view value, bool reserved) {
    str::percent::encode_into(out, value, reserved ? kReservedKept : kSimpleKept);
}

// A linear search, so with duplicate names the first pair wins.
const std::string* find(const Parameters& parameters, std::string_view name) {
    for (const auto& [key, value] : parameters) {
        if (key == name) return &value;
    }
    return nullptr;
}

}  // namespace

std::expected<std::string, std::string> expand(std::string_view url, const std::optional<Parameters>& parameters) {
    // With no parameters at all, braces are left exactly as written.
    if (!parameters) return std::string(url);
    std::string out;
    out.reserve(url.size());
    std::string_view rest = url;
    while (true) {
        auto open = rest.find('{');
        // A '{' with no later '}' ends expansion: the rest, brace included, is copied as it
        // stands.
        auto close = open == std::string_view::npos ? open : rest.find('}', open);
        if (close == std::string_view::npos) {
            out.append(rest);
            return out;
        }
        out.append(rest.substr(0, open));
        std::string_view raw = rest.substr(open + 1, close - open - 1);
        // `raw` keeps the '+' so the error message shows the placeholder as written.
        bool reserved = raw.starts_with('+');
        std::string_view name = reserved ? raw.substr(1) : raw;
        const std::string* value = find(*parameters, name);
        if (value == nullptr) {
            return std::unexpected(fmt::format(
                "the HTTP request's URL has a `{{{}}}` placeholder without a value: give it one with `url_parameters`",
                raw));
        }
        // Empty, "." and ".." are refused only for simple placeholders. They pass the unreserved
        // encoding unchanged and would drop or climb a path segment.
        if (!reserved && (value->empty() || *value == "." || *value == "..")) {
            return std::unexpected(fmt::format("the URL parameter `{}` can't be `{}`", name, *value));
        }
        append_encoded(out, *value, reserved);
        // `close` is an offset into `rest`, so this skips past the placeholder just handled.
        rest.remove_prefix(close + 1);
    }
}

}  // namespace halvern::http::client::url_template

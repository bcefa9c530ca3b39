#include <halvern/http/client/template.hpp>

#include <halvern/str/ascii.hpp>

#include <fmt/format.h>

namespace halvern::http::client::url_template {

namespace {

bool keep_simple(unsigned char c) {
    return str::ascii::is_alphanumeric(static_cast<char>(c)) || c == '-' || c == '.' || c == '_' || c == '~';
}

bool keep_reserved(unsigned char c) {
    if (keep_simple(c)) return true;
    return std::string_view("!#$%&'()*+,/:;=?@[]").find(static_cast<char>(c)) != std::string_view::npos;
}

void append_encoded(std::string& out, std::string_view value, bool reserved) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    for (char c : value) {
        auto byte = static_cast<unsigned char>(c);
        if (reserved ? keep_reserved(byte) : keep_simple(byte)) {
            out += c;
        } else {
            out += '%';
            out += kHex[byte >> 4];
            out += kHex[byte & 0xF];
        }
    }
}

const std::string* find(const Parameters& parameters, std::string_view name) {
    for (const auto& [key, value] : parameters) {
        if (key == name) return &value;
    }
    return nullptr;
}

}  // namespace

std::expected<std::string, std::string> expand(std::string_view url, const std::optional<Parameters>& parameters) {
    if (!parameters) return std::string(url);
    std::string out;
    out.reserve(url.size());
    std::string_view rest = url;
    while (true) {
        auto open = rest.find('{');
        auto close = open == std::string_view::npos ? open : rest.find('}', open);
        if (close == std::string_view::npos) {
            out.append(rest);
            return out;
        }
        out.append(rest.substr(0, open));
        std::string_view raw = rest.substr(open + 1, close - open - 1);
        bool reserved = raw.starts_with('+');
        std::string_view name = reserved ? raw.substr(1) : raw;
        const std::string* value = find(*parameters, name);
        if (value == nullptr) {
            return std::unexpected(fmt::format(
                "the HTTP request's URL has a `{{{}}}` placeholder without a value: give it one with `url_parameters`",
                raw));
        }
        if (!reserved && (value->empty() || *value == "." || *value == "..")) {
            return std::unexpected(fmt::format("the URL parameter `{}` can't be `{}`", name, *value));
        }
        append_encoded(out, *value, reserved);
        rest.remove_prefix(close + 1);
    }
}

}  // namespace halvern::http::client::url_template

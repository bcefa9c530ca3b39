/*
 * Builds Content-Disposition values. Every value has a quoted ASCII `filename`. When that ASCII
 * form differs from the real name, a `filename*` parameter carrying the name's UTF-8 bytes,
 * percent-encoded, is added as well.
 */
#include <halvern/http/file.hpp>

#include "http/latin_ascii.hpp"

#include <halvern/str/ascii.hpp>
#include <halvern/str/utf8.hpp>

#include <fmt/format.h>

namespace halvern::http::file {

namespace {

// These are the characters that may appear unescaped in the `filename*` value; every other byte is
// percent-encoded.
bool is_attr_char(unsigned char c) {
    constexpr std::string_view kMarks = "!#$&+-.^_`|~";
    return str::ascii::is_alphanumeric(c) || kMarks.find(static_cast<char>(c)) != std::string_view::npos;
}

}  // namespace

// Converts the name with `to_latin_ascii`, then walks it one code point at a time. '%' is dropped,
// anything still above ASCII becomes "[?]", and control characters, '"', '/' and '\\' become '_'.
// For example, "a/b.txt" gives "a_b.txt".
std::string ascii_fallback_name(std::string_view name) {
    icu::UnicodeString text = detail::to_latin_ascii(name);
    std::string out;
    for (std::int32_t i = 0; i < text.length();) {
        UChar32 c = text.char32At(i);
        i += U16_LENGTH(c);
        if (c == '%') {
            // A percent sign would read as the start of an escape to some clients.
            continue;
        }
        if (c > 0x7f) {
            out += "[?]";
        } else if (c < 0x20 || c == 0x7f || c == '"' || c == '/' || c == '\\') {
            out += '_';
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

std::string content_disposition(std::string_view type, std::string_view name) {
    std::string fallback = ascii_fallback_name(name);
    std::string value = fmt::format("{}; filename=\"{}\"", type, fallback);
    // For example, "a/b.txt" has the fallback "a_b.txt", which differs, so
    // `filename*=UTF-8''a%2Fb.txt` is added. A name that is already plain ASCII gets only
    // `filename`.
    if (fallback != name) {
        value += "; filename*=UTF-8''";
        for (char c : name) {
            auto byte = static_cast<unsigned char>(c);
            if (is_attr_char(byte)) value += c;
            else value += fmt::format("%{:02X}", byte);
        }
    }
    return value;
}

// An explicit name is used for both inline and attachment responses. Without one, an inline
// response gets no header, and an attachment takes the last path component, but only when it is
// valid UTF-8.
std::optional<std::string> disposition_header(const FileResponse& file) {
    std::string_view type = file.attachment ? "attachment" : "inline";
    if (file.name) return content_disposition(type, *file.name);
    if (!file.attachment) return std::nullopt;
    std::filesystem::path last = file.path.filename();
    if (last.empty()) return std::nullopt;
    std::string name = last.string();
    // A name that isn't valid UTF-8 can't be offered to the browser.
    if (!str::utf8::is_valid(name)) return std::nullopt;
    return content_disposition(type, name);
}

}  // namespace halvern::http::file

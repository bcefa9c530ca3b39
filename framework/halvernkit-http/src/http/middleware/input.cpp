/*
 * Builds the input transforms that trim string values and turn empty strings into null, and the
 * two middlewares that register them on the request. walker turns a leaf function into a shared
 * transform that visits every top-level member of the input object. It recurses through arrays and
 * objects with a dotted path such as "items.0.name" and calls the leaf on each string. Each leaf
 * skips the paths in its except list. The middlewares only hand their transform to
 * request.transform and pass the request on.
 */
#include <halvern/http/middleware/input.hpp>

#include <halvern/str/utf8.hpp>

#include <unicode/uchar.h>

#include <algorithm>

namespace halvern::http::middleware::input {

namespace {

bool is_excepted(const Except& except, const std::string& path) {
    // Matches the full dotted path exactly, so "password" exempts the top-level key but not
    // "user.password".
    return std::find(except->begin(), except->end(), path) != except->end();
}

// NUL is trimmed along with every code point that has the Unicode White_Space property.
bool is_trimmed(UChar32 c) { return c == 0 || u_hasBinaryProperty(c, UCHAR_WHITE_SPACE); }

// `text` without the trimmed code points at either end; none when there are none. An ill-formed
// stretch is never trimmed.
std::optional<std::string> trimmed(const std::string& text) {
    std::optional<std::size_t> begin;
    std::size_t end = 0;
    for (const str::utf8::CodePoint c : str::utf8::code_points(text)) {
        if (c.well_formed && is_trimmed(static_cast<UChar32>(c.value))) continue;
        if (!begin) begin = c.offset;
        end = c.offset + c.length;
    }
    // All trimmable becomes the empty string, but an already empty text returns none so that it
    // stays as it is.
    if (!begin) return text.empty() ? std::nullopt : std::optional<std::string>(std::string());
    // None means nothing to trim, and the caller leaves the value untouched; "  hi\n" gives begin
    // 2, end 4 and "hi".
    if (*begin == 0 && end == text.size()) return std::nullopt;
    return text.substr(*begin, end - *begin);
}

template <class Leaf>
void walk(json::Value& value, std::string& path, const Leaf& leaf) {
    if (std::string* text = value.if_string()) {
        leaf(value, *text, path);
    } else if (json::Array* array = value.if_array()) {
        std::size_t mark = path.size();
        for (std::size_t i = 0; i < array->size(); ++i) {
            path.append(".").append(std::to_string(i));
            walk((*array)[i], path, leaf);
            // Cutting back to the mark restores the parent's path before the next sibling is
            // appended.
            path.resize(mark);
        }
    } else if (json::Object* object = value.if_object()) {
        std::size_t mark = path.size();
        for (json::Member& member : *object) {
            path.append(".").append(member.key);
            walk(member.value, path, leaf);
            path.resize(mark);
        }
    }
}

template <class Leaf>
http::input::Transform walker(Leaf leaf) {
    return std::make_shared<const std::function<void(json::Object&)>>([leaf](json::Object& input) {
        std::string path;
        for (json::Member& member : input) {
            path = member.key;
            walk(member.value, path, leaf);
        }
    });
}

Except shared(std::vector<std::string> except) {
    return std::make_shared<const std::vector<std::string>>(std::move(except));
}

}  // namespace

http::input::Transform trim_strings(Except except) {
    return walker([except](json::Value& value, const std::string& text, const std::string& path) {
        if (is_excepted(except, path)) return;
        // The value is replaced only when trimming changed the text.
        if (auto shorter = trimmed(text)) value = json::Value(std::move(*shorter));
    });
}

http::input::Transform empty_strings_to_null(Except except) {
    return walker([except](json::Value& value, const std::string& text, const std::string& path) {
        // Only a string that is empty when this leaf sees it becomes null; a whitespace-only
        // string stays unless it was trimmed first.
        if (text.empty() && !is_excepted(except, path)) value = json::Value();
    });
}

TrimStrings::TrimStrings(std::vector<std::string> except) : transform_(trim_strings(shared(std::move(except)))) {}

// Because matching is exact, these exemptions cover top-level fields only.
TrimStrings TrimStrings::defaults() { return TrimStrings({"password", "password_confirmation", "current_password"}); }

middleware::detail::Verdict TrimStrings::before(pipeline::Request& request) const {
    request.transform(transform_);
    return middleware::detail::Pass{};
}

ConvertEmptyStringsToNull::ConvertEmptyStringsToNull(std::vector<std::string> except)
    : transform_(empty_strings_to_null(shared(std::move(except)))) {}

middleware::detail::Verdict ConvertEmptyStringsToNull::before(pipeline::Request& request) const {
    request.transform(transform_);
    return middleware::detail::Pass{};
}

}  // namespace halvern::http::middleware::input

#include <halvern/http/client/decode_error.hpp>

#include <halvern/str/utf8.hpp>

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <vector>

namespace halvern::http::client::error {

namespace {

constexpr std::size_t kSummaryCharacters = 120;

}  // namespace

std::string redacted_url(std::string_view url) {
    std::string out;
    std::string_view rest = url;
    if (auto scheme = url.find("://"); scheme != std::string_view::npos) {
        out.append(url.substr(0, scheme + 3));
        rest = url.substr(scheme + 3);
        auto authority_end = rest.find_first_of("/?#");
        auto at = rest.substr(0, authority_end).rfind('@');
        if (at != std::string_view::npos) rest.remove_prefix(at + 1);
    }
    // Query strings carry codes and tokens (sign-in endpoints put them there).
    out.append(rest.substr(0, rest.find_first_of("?#")));
    return out;
}

std::optional<std::string> body_summary(std::string_view body) {
    // Decode into code points, each ill-formed stretch one U+FFFD.
    std::vector<UChar32> points;
    for (const str::utf8::CodePoint c : str::utf8::code_points(body)) points.push_back(static_cast<UChar32>(c.value));
    std::size_t first = 0;
    std::size_t last = points.size();
    while (first < last && u_hasBinaryProperty(points[first], UCHAR_WHITE_SPACE)) ++first;
    while (last > first && u_hasBinaryProperty(points[last - 1], UCHAR_WHITE_SPACE)) --last;
    if (first == last) return std::nullopt;
    bool truncated = last - first > kSummaryCharacters;
    if (truncated) last = first + kSummaryCharacters;
    std::string out;
    for (std::size_t i = first; i < last; ++i) {
        std::uint8_t buffer[4];
        std::int32_t written = 0;
        U8_APPEND_UNSAFE(buffer, written, points[i]);
        out.append(reinterpret_cast<const char*>(buffer), static_cast<std::size_t>(written));
    }
    if (truncated) out += " (truncated...)";
    return out;
}

DecodeError DecodeError::from_response(std::string_view url, std::uint16_t status, std::string_view type_name,
                                       std::shared_ptr<const halvern::error::DynError> source, std::string_view body) {
    return DecodeError{redacted_url(url), status, type_name, std::move(source), body_summary(body)};
}

}  // namespace halvern::http::client::error

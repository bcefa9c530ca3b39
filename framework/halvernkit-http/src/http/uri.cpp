#include <halvern/http/uri.hpp>

#include <halvern/http/headers.hpp>
#include <halvern/str/ascii.hpp>

#include <boost/url/parse.hpp>

#include <array>
#include <limits>

namespace halvern::http::uri {

Uri::Uri() : text_("/") { path_ = Span{0, 1, true}; }

namespace {

bool is_web_scheme(std::string_view scheme) noexcept {
    return headers::name_equals(scheme, "http") || headers::name_equals(scheme, "https");
}

// What a path may hold as it stands: unreserved, sub-delims, ":", "@" and "/". A query takes "?"
// too; "%" begins an escape.
constexpr std::array<bool, 256> kPathChars = [] {
    std::array<bool, 256> table{};
    for (int c = 'a'; c <= 'z'; ++c) table[static_cast<std::size_t>(c)] = true;
    for (int c = 'A'; c <= 'Z'; ++c) table[static_cast<std::size_t>(c)] = true;
    for (int c = '0'; c <= '9'; ++c) table[static_cast<std::size_t>(c)] = true;
    for (char c : std::string_view("-._~!$&'()*+,;=:@/")) table[static_cast<unsigned char>(c)] = true;
    return table;
}();

bool is_hex(char c) noexcept {
    return str::ascii::is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// An origin-form target read in one pass, for the targets nearly every request has: the path up
// to the first "?", the query after it. False when the target holds anything else (a character
// outside the grammar, a broken escape), and the full parser decides.
bool split_plain_origin_form(std::string_view text, std::size_t& question) noexcept {
    question = std::string_view::npos;
    for (std::size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (kPathChars[static_cast<unsigned char>(c)]) continue;
        if (c == '?') {
            if (question == std::string_view::npos) question = i;
            continue;
        }
        if (c == '%' && i + 2 < text.size() && is_hex(text[i + 1]) && is_hex(text[i + 2])) {
            i += 2;
            continue;
        }
        return false;
    }
    return true;
}

}  // namespace

std::optional<Uri> Uri::parse(std::string_view text) {
    if (text.empty() || text.size() > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
    Uri uri;
    uri.text_ = std::string(text);
    if (uri.text_ == "*") {
        uri.path_ = Span{0, 1, true};
        return uri;
    }
    // A target that begins with "/" is a path ("//x" included), never a network-path reference;
    // anything else must be an absolute http or https URI.
    bool origin = uri.text_.front() == '/';
    if (std::size_t question = 0; origin && split_plain_origin_form(uri.text_, question)) {
        auto size = static_cast<std::uint32_t>(uri.text_.size());
        if (question == std::string_view::npos) {
            uri.path_ = Span{0, size, true};
        } else {
            auto at = static_cast<std::uint32_t>(question);
            uri.path_ = Span{0, at, true};
            uri.query_ = Span{at + 1, size - at - 1, true};
        }
        return uri;
    }
    auto parsed = origin ? boost::urls::parse_origin_form(uri.text_) : boost::urls::parse_absolute_uri(uri.text_);
    if (!parsed) return std::nullopt;
    const auto& url = *parsed;
    if (!origin) {
        // The parser lets a port stop at its first non-digit and takes the rest for the path
        // ("http://a:20.03/x" as port 20 and path ".03/x"); after an authority a path is empty or
        // begins with "/".
        std::string_view path = url.encoded_path();
        if (!is_web_scheme(url.scheme()) || !url.has_authority() || url.encoded_host().empty() ||
            (!path.empty() && path.front() != '/')) {
            return std::nullopt;
        }
    }
    const char* base = uri.text_.data();
    auto span_of = [base](std::string_view view) {
        if (view.data() == nullptr) return Span{0, 0, true};
        return Span{static_cast<std::uint32_t>(view.data() - base), static_cast<std::uint32_t>(view.size()), true};
    };
    uri.scheme_ = url.has_scheme() ? span_of(url.scheme()) : Span{};
    // The host and port only: user information never names the server.
    uri.authority_ = url.has_authority() ? span_of(url.encoded_host_and_port()) : Span{};
    uri.path_ = span_of(url.encoded_path());
    uri.query_ = url.has_query() ? span_of(url.encoded_query()) : Span{};
    return uri;
}

std::string_view Uri::path() const noexcept {
    std::string_view path = *part(path_);
    return path.empty() ? std::string_view("/") : path;
}

std::string Uri::path_and_query() const {
    std::string out(path());
    if (auto q = query()) {
        out += '?';
        out += *q;
    }
    return out;
}

}  // namespace halvern::http::uri

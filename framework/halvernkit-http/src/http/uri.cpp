#include <halvern/http/uri.hpp>

#include <halvern/http/headers.hpp>

#include <boost/url/parse.hpp>

#include <limits>

namespace halvern::http::uri {

Uri::Uri() : text_("/") { path_ = Span{0, 1, true}; }

namespace {

bool is_web_scheme(std::string_view scheme) noexcept {
    return headers::name_equals(scheme, "http") || headers::name_equals(scheme, "https");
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

#include <halvern/http/uri.hpp>

#include <boost/url/parse.hpp>

#include <limits>

namespace halvern::http::uri {

Uri::Uri() : text_("/") { path_ = Span{0, 1, true}; }

std::optional<Uri> Uri::parse(std::string_view text) {
    if (text.empty() || text.size() > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
    Uri uri;
    uri.text_ = std::string(text);
    // A target that begins with "/" is a path ("//x" included), never a network-path reference.
    auto parsed = uri.text_.front() == '/' ? boost::urls::parse_origin_form(uri.text_)
                                           : boost::urls::parse_uri_reference(uri.text_);
    if (!parsed) return std::nullopt;
    const char* base = uri.text_.data();
    auto span_of = [base](std::string_view view) {
        if (view.data() == nullptr) return Span{0, 0, true};
        return Span{static_cast<std::uint32_t>(view.data() - base), static_cast<std::uint32_t>(view.size()), true};
    };
    const auto& url = *parsed;
    uri.scheme_ = url.has_scheme() ? span_of(url.scheme()) : Span{};
    if (url.has_authority()) {
        // The host and port only: user information never names the server.
        auto host = url.encoded_host_and_port();
        uri.authority_ = span_of(host);
    } else {
        uri.authority_ = Span{};
    }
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

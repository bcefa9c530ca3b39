#include <halvern/http/url.hpp>

namespace halvern::http::url {

std::string_view host_of(std::string_view url) noexcept {
    if (auto scheme = url.find("://"); scheme != std::string_view::npos) url.remove_prefix(scheme + 3);
    url = url.substr(0, url.find_first_of("/?#"));
    if (url.starts_with('[')) {
        auto close = url.find(']');
        return close == std::string_view::npos ? url.substr(1) : url.substr(1, close - 1);
    }
    return url.substr(0, url.find(':'));
}

}  // namespace halvern::http::url

#include <halvern/http/url.hpp>

namespace halvern::http::url {

std::string_view host_of(std::string_view url) noexcept {
    if (auto scheme = url.find("://"); scheme != std::string_view::npos) url.remove_prefix(scheme + 3);
    // One pass: `find_first_of` looks each character up in the set with a call of its own.
    std::size_t end = 0;
    while (end < url.size() && url[end] != '/' && url[end] != '?' && url[end] != '#') ++end;
    url = url.substr(0, end);
    if (url.starts_with('[')) {
        auto close = url.find(']');
        return close == std::string_view::npos ? url.substr(1) : url.substr(1, close - 1);
    }
    return url.substr(0, url.find(':'));
}

}  // namespace halvern::http::url

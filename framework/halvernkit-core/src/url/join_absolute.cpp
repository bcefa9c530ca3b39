/*
 * Resolves a link against a root: a link with one of the listed prefixes, or with "://" anywhere,
 * comes back unchanged. Any other link loses its leading slashes and is appended to the root, with
 * its query kept.
 */
#include <halvern/url.hpp>

#include <array>

namespace halvern::url {

std::string join_absolute(std::string_view root, std::string_view url) {
    constexpr std::array<std::string_view, 7> kAbsolute{"#", "//", "http://", "https://", "mailto:", "tel:", "sms:"};
    for (std::string_view prefix : kAbsolute) {
        if (url.starts_with(prefix)) return std::string(url);
    }
    if (url.find("://") != std::string_view::npos) return std::string(url);
    auto question = url.find('?');
    std::string_view path = url.substr(0, question);
    while (path.starts_with('/')) path.remove_prefix(1);
    std::string out(root);
    if (!path.empty()) {
        out += '/';
        out += path;
    }
    if (question != std::string_view::npos) {
        out += '?';
        out += url.substr(question + 1);
    }
    return out;
}

}  // namespace halvern::url

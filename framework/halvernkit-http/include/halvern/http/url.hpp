#pragma once

#include <string_view>

// Reading parts of URL texts the way request dispatch needs them.
namespace halvern::http::url {

/// The host of a URL or origin text: what follows "://" (or the whole text), cut at the first
/// "/", "?" or "#"; for a bracketed IPv6 address the text inside the brackets, otherwise the text
/// before the first ":". The view points into `url`.
[[nodiscard]] std::string_view host_of(std::string_view url) noexcept;

}  // namespace halvern::http::url

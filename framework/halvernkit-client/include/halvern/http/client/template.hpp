#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace halvern::http::client::url_template {

using Parameters = std::vector<std::pair<std::string, std::string>>;

/// `url` with each `{name}` replaced by its value, percent-encoded to stay inside one segment,
/// and each `{+name}` by its value with reserved characters kept. Without parameters the text
/// is returned unchanged. Fails with the message of a missing value or of a simple value that is
/// empty, "." or "..".
[[nodiscard]] std::expected<std::string, std::string> expand(std::string_view url,
                                                             const std::optional<Parameters>& parameters);

}  // namespace halvern::http::client::url_template

#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace halvern::routing::url {

/// The values that fill a route's URL: named values and positional values, each in the order
/// given. Taking a value removes it; named values left over become the query.
class UrlParams {
public:
    UrlParams& named(std::string name, std::string value) & {
        named_.emplace_back(std::move(name), std::move(value));
        return *this;
    }
    UrlParams&& named(std::string name, std::string value) && { return std::move(named(std::move(name), std::move(value))); }
    UrlParams& positional(std::string value) & {
        positional_.push_back(std::move(value));
        return *this;
    }
    UrlParams&& positional(std::string value) && { return std::move(positional(std::move(value))); }

    /// The first named value called `name`, else the first positional value left, else none.
    std::optional<std::string> take(std::string_view name);

    [[nodiscard]] const std::vector<std::pair<std::string, std::string>>& named_values() const noexcept { return named_; }
    [[nodiscard]] const std::vector<std::string>& positional_values() const noexcept { return positional_; }
    /// Takes out every named value left, in order.
    std::vector<std::pair<std::string, std::string>> take_named() { return std::exchange(named_, {}); }

private:
    std::vector<std::pair<std::string, std::string>> named_;
    std::vector<std::string> positional_;
};

}  // namespace halvern::routing::url

#pragma once

#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace halvern::json {
class Value;
}

namespace halvern::routing::url {

/// The values that fill a route's URL: named values and positional values, each in the order
/// given. Taking a value removes it; named values left over become the query.
///
/// A value is a text, or a JSON map standing for a record (a model's fields): a placeholder that
/// names a field (`{post:slug}`) takes the map's item of that name, any other its `id`.
class UrlParams {
public:
    /// One value: its text, or for a map its compact JSON (for messages) and the map itself.
    struct Param {
        std::string text;
        std::shared_ptr<const json::Value> map;
    };

    UrlParams& named(std::string name, std::string value) & {
        named_.emplace_back(std::move(name), Param{std::move(value), nullptr});
        return *this;
    }
    UrlParams&& named(std::string name, std::string value) && { return std::move(named(std::move(name), std::move(value))); }
    UrlParams& positional(std::string value) & {
        positional_.push_back(Param{std::move(value), nullptr});
        return *this;
    }
    UrlParams&& positional(std::string value) && { return std::move(positional(std::move(value))); }
    /// A JSON value: a map is kept whole for the placeholder to pick its item; anything else
    /// counts as its text.
    UrlParams& named_value(std::string name, const json::Value& value) &;
    UrlParams& positional_value(const json::Value& value) &;

    /// The text of the first named value called `name`, else of the first positional value
    /// left, else none. `field` is the item a map gives (its `id` when empty); a map without it
    /// is the message.
    std::expected<std::optional<std::string>, std::string> take(std::string_view name, std::string_view field = {});

    /// The texts of the positional values left (a map as its compact JSON).
    [[nodiscard]] std::vector<std::string> positional_values() const;
    /// Takes out every named value left, in order, a map by its `id`; a map without one is the
    /// message.
    std::expected<std::vector<std::pair<std::string, std::string>>, std::string> take_named();

private:
    std::vector<std::pair<std::string, Param>> named_;
    std::vector<Param> positional_;
};

}  // namespace halvern::routing::url

#pragma once

#include <halvern/error/error.hpp>
#include <halvern/json/value.hpp>
#include <halvern/routing/handler.hpp>
#include <halvern/routing/url_params.hpp>

#include <expected>
#include <source_location>
#include <string>
#include <string_view>

namespace halvern::url {

/// The absolute URL of the route `handler` serves, filled with `params`, under the current
/// context's root URL (the request's inside a request, else the configured application URL).
/// The route table's lookup and filling errors come back with the caller's location. Must run
/// inside the application.
[[nodiscard]] Result<std::string> route(const routing::handler::HandlerId& handler, routing::url::UrlParams params = {},
                                        std::source_location location = std::source_location::current());

}  // namespace halvern::url

namespace halvern::routing::url {

/// Template values as route parameter text: a string or number as it prints; a map by its entry
/// named by the placeholder's field, else its "id", which must be a number or a string.
struct RouteParamValue {
    [[nodiscard]] static std::expected<std::string, std::string> plain(const json::Value& value);
    [[nodiscard]] static std::expected<std::string, std::string> with_field(const json::Value& value,
                                                                            std::string_view field);
};

}  // namespace halvern::routing::url

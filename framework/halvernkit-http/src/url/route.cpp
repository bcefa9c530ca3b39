/*
 * Builds URLs for named route handlers and turns values given for route placeholders into their
 * text. `route` takes the current context and fetches its route table. It asks the table to fill
 * the handler's pattern with the parameters and the root URL, then joins the two parts it gets
 * back. The parameter helpers read strings and numbers as their text and maps through one of their
 * fields. They also read booleans as "true" or "false".
 */
#include <halvern/url/route.hpp>

#include <halvern/container/services.hpp>
#include <halvern/context/context.hpp>
#include <halvern/routing/table.hpp>
#include <halvern/url.hpp>

#include <fmt/format.h>

namespace halvern::url {

Result<std::string> route(const routing::handler::HandlerId& handler, routing::url::UrlParams params,
                          std::source_location location) {
    // The caller's `location` is forwarded here and on every error path, so a failure points at
    // the code that asked for the URL rather than at this function.
    auto context = context::Context::expect_current("halvern::url::route()", location);
    auto table = context.services().get<routing::table::RouteTable>();
    // Without a route table in the services no handler can be resolved, so the error names the
    // handler and carries status 500.
    if (!table) {
        return std::unexpected(error::Error::with_status(500, fmt::format("`{}` doesn't handle any route", handler.name),
                                                         location));
    }
    // On success `url_for` yields a pair whose two parts `join_root` combines into the final URL.
    auto filled = table->url_for(handler, std::move(params), context.root_url(), location);
    // The table's error is re-tagged with the caller's location before it is passed on.
    if (!filled) return std::unexpected(std::move(filled).error().at(location));
    return join_root(filled->first, filled->second);
}

}  // namespace halvern::url

namespace halvern::routing::url {

namespace {

// Only strings and numbers have a scalar text, and a number uses its `text()` form; booleans,
// null, lists and maps give none, leaving that case to the callers.
std::optional<std::string> scalar_text(const json::Value& value) {
    if (const auto* text = value.if_string()) return *text;
    if (const auto* number = value.if_number()) return number->text();
    return std::nullopt;
}

}  // namespace

// A map fills the placeholder with its `id`, so {"id": 7} gives "7", and a map without a scalar
// `id` is an error. Booleans give "true" or "false", and any other value, such as null or a list,
// gives an empty string rather than an error.
std::expected<std::string, std::string> RouteParamValue::plain(const json::Value& value) {
    if (const auto* map = value.if_object()) {
        const json::Value* id = map->find("id");
        if (auto text = id ? scalar_text(*id) : std::nullopt) return *text;
        return std::unexpected(std::string(
            "a route parameter given a map uses its `id`, which this one doesn't have: pass the value itself, such as "
            "`post.slug`"));
    }
    if (auto text = scalar_text(value)) return *text;
    if (const auto* flag = value.if_bool()) return std::string(*flag ? "true" : "false");
    return std::string();
}

// For `{..:field}` placeholders a map supplies its named field, so {"slug": "hello"} with field
// `slug` gives "hello". A value that isn't a map falls back to `plain` and ignores the field.
std::expected<std::string, std::string> RouteParamValue::with_field(const json::Value& value, std::string_view field) {
    if (const auto* map = value.if_object()) {
        const json::Value* entry = map->find(field);
        if (auto text = entry ? scalar_text(*entry) : std::nullopt) return *text;
        return std::unexpected(
            fmt::format("the map has no `{}` for `{{..:{}}}` to fill the placeholder with", field, field));
    }
    return plain(value);
}

}  // namespace halvern::routing::url

/*
 * Turns a handler into the URL of its route. RouteTable keeps listing entries and, for each
 * handler, their positions; find_route requires exactly one route per handler. url_for fills the
 * route's domain and then its path from UrlParams, turns leftover named values into a form-encoded
 * query string, and rejects leftover positional values. UrlParams hands out a named value by name
 * or else the next positional one, rendering object values whole or by one field.
 * route_for_handler resolves a handler by full name or "::" suffix and suggests names when nothing
 * matches.
 */
#include <halvern/routing/table.hpp>

#include <halvern/panic.hpp>
#include <halvern/json/value.hpp>
#include <halvern/json/write.hpp>
#include <halvern/routing/pattern.hpp>
#include <halvern/str/percent.hpp>
#include <halvern/url/route.hpp>
#include <fmt/format.h>

#include <algorithm>

namespace halvern::routing::table {

namespace {

// The domain, or nothing, is written directly before the uri.
std::string label_of(const RouteInfo& info) { return info.domain.value_or("") + info.uri; }

// Lookup failures are reported with status 500 at the caller's source location.
error::Error lookup_error(std::string message, std::source_location location) {
    return error::Error::with_status(500, std::move(message), location);
}

std::string fill_message(const pattern::FillError& error, std::string_view handler, std::string_view label) {
    switch (error.kind) {
        case pattern::FillError::Kind::missing:
            return fmt::format("missing parameter `{}` for `{}` ({})", error.name, handler, label);
        case pattern::FillError::Kind::left_out:
            return fmt::format("parameter `{}` for `{}` ({}) can't be filled while `{}` before it is left out",
                               error.name, handler, label, error.detail);
        // Breaks out to share the general message below the switch.
        case pattern::FillError::Kind::cannot_fill:
            break;
    }
    return fmt::format("parameter `{}` for `{}` ({}) can't be filled: {}", error.name, handler, label, error.detail);
}

}  // namespace

}  // namespace halvern::routing::table

namespace halvern::routing::url {

namespace {

// A plain value gives its stored text. An object value is rendered by RouteParamValue, whole when
// no field is asked for and otherwise by that field. Its error passes through unchanged.
std::expected<std::optional<std::string>, std::string> text_of(UrlParams::Param param, std::string_view field) {
    if (!param.map) return std::optional<std::string>(std::move(param.text));
    auto text = field.empty() ? RouteParamValue::plain(*param.map) : RouteParamValue::with_field(*param.map, field);
    if (!text) return std::unexpected(std::move(text).error());
    return std::optional<std::string>(std::move(*text));
}

// Objects keep the whole value for field lookups, with written JSON as their text. Other values
// use plain rendering, falling back to written JSON when that fails.
UrlParams::Param param_of(const json::Value& value) {
    if (value.is_object()) return UrlParams::Param{json::write(value), std::make_shared<const json::Value>(value)};
    auto text = RouteParamValue::plain(value);
    return UrlParams::Param{text ? std::move(*text) : json::write(value), nullptr};
}

}  // namespace

UrlParams& UrlParams::named_value(std::string name, const json::Value& value) & {
    named_.emplace_back(std::move(name), param_of(value));
    return *this;
}

UrlParams& UrlParams::positional_value(const json::Value& value) & {
    positional_.push_back(param_of(value));
    return *this;
}

// Only the first named entry with this name is consumed; a second with the same name stays for a
// later lookup or the query string. Otherwise the front positional value is consumed, so
// positional values fill placeholders in the order lookups ask for them. With neither, the result
// is an empty optional.
std::expected<std::optional<std::string>, std::string> UrlParams::take(std::string_view name, std::string_view field) {
    auto named = std::find_if(named_.begin(), named_.end(), [&](const auto& entry) { return entry.first == name; });
    if (named != named_.end()) {
        Param param = std::move(named->second);
        named_.erase(named);
        return text_of(std::move(param), field);
    }
    if (!positional_.empty()) {
        Param param = std::move(positional_.front());
        positional_.erase(positional_.begin());
        return text_of(std::move(param), field);
    }
    return std::optional<std::string>();
}

std::vector<std::string> UrlParams::positional_values() const {
    std::vector<std::string> texts;
    for (const Param& param : positional_) texts.push_back(param.text);
    return texts;
}

std::expected<std::vector<std::pair<std::string, std::string>>, std::string> UrlParams::take_named() {
    std::vector<std::pair<std::string, std::string>> texts;
    // exchange empties named_ up front, so after an error the remaining named values are gone too.
    for (auto& [name, param] : std::exchange(named_, {})) {
        auto text = text_of(std::move(param), {});
        if (!text) return std::unexpected(std::move(text).error());
        // text_of only succeeds with a filled optional, so the double dereference always reaches a
        // string.
        texts.emplace_back(std::move(name), std::move(**text));
    }
    return texts;
}

}  // namespace halvern::routing::url

namespace halvern::routing::table {

// Positions index listing_ and come only from ordinary routes, so fallbacks never appear here.
std::vector<const RouteInfo*> RouteTable::routes_of(const HandlerId& handler) const {
    std::vector<const RouteInfo*> routes;
    if (auto found = handlers_.find(handler); found != handlers_.end()) {
        for (std::size_t position : found->second) routes.push_back(&listing_[position]);
    }
    return routes;
}

Result<const RouteInfo*> RouteTable::find_route(const HandlerId& handler, std::source_location location) const {
    auto found = handlers_.find(handler);
    if (found == handlers_.end() || found->second.empty()) {
        return std::unexpected(lookup_error(fmt::format("`{}` doesn't handle any route", handler.name), location));
    }
    // A handler serving several routes can't choose one, so the error lists every route's label.
    if (found->second.size() > 1) {
        std::vector<std::string> labels;
        for (std::size_t position : found->second) labels.push_back(label_of(listing_[position]));
        std::string joined;
        for (const auto& label : labels) joined += (joined.empty() ? "" : ", ") + label;
        return std::unexpected(lookup_error(
            fmt::format("`{}` handles more than one route ({}): give each its own handler, or make the others "
                        "redirects with `route.redirect(..)`",
                        handler.name, joined),
            location));
    }
    return &listing_[found->second.front()];
}

Result<std::pair<std::string, std::string>> RouteTable::url_for(const HandlerId& handler, url::UrlParams params,
                                                                std::string_view root_url,
                                                                std::source_location location) const {
    auto found = find_route(handler, location);
    if (!found) return std::unexpected(std::move(found).error());
    const RouteInfo& info = **found;
    std::string label = label_of(info);
    // Every placeholder draws from the same params. The domain is filled first, so values it
    // consumes are not left for the path or the query.
    pattern::Lookup lookup = [&](std::string_view name,
                                 std::string_view field) -> std::expected<std::optional<std::string>, std::string> {
        return params.take(name, field);
    };
    std::string root(root_url);
    if (info.domain) {
        auto domain = pattern::parse_domain(*info.domain);
        // build rejects domains that don't parse, so a built table only holds parseable ones.
        if (!domain) halvern::panic("the application checked its domains when it started");
        auto host = pattern::fill_domain(*domain, lookup);
        if (!host) return std::unexpected(lookup_error(fill_message(host.error(), handler.name, label), location));
        auto made = pattern::domain_root(root_url, *host);
        if (!made) return std::unexpected(lookup_error(made.error(), location));
        root = std::move(*made);
    }
    auto path = pattern::fill_path(info.uri, lookup);
    if (!path) return std::unexpected(lookup_error(fill_message(path.error(), handler.name, label), location));
    // Named values no placeholder used become the query string, in the order given. Named id=3 and
    // page=2 against "/users/{id}" give "/users/3?page=2".
    auto taken = params.take_named();
    if (!taken) return std::unexpected(lookup_error(std::move(taken).error(), location));
    const auto& left = *taken;
    if (!left.empty()) {
        *path += '?';
        bool first = true;
        for (const auto& [name, value] : left) {
            if (!first) *path += '&';
            first = false;
            str::percent::form_encode_into(*path, name);
            *path += '=';
            str::percent::form_encode_into(*path, value);
        }
    }
    // Leftover positional values mean more were given than the route has placeholders. The first
    // one is named in the error, and the built path is discarded.
    if (!params.positional_values().empty()) {
        return std::unexpected(lookup_error(
            fmt::format("unused parameter `{}` for `{}` ({})", params.positional_values().front(), handler.name, label),
            location));
    }
    return std::pair{std::move(root), std::move(*path)};
}

Result<std::pair<std::string, std::string>> RouteTable::route_for_handler(std::string_view name, url::UrlParams params,
                                                                          std::string_view root_url,
                                                                          std::source_location location) const {
    std::vector<const HandlerId*> ids;
    for (const auto& [id, positions] : handlers_) ids.push_back(&id);
    // Sorting by name keeps candidates and suggestions in a stable order, whatever order handlers_
    // iterates in.
    std::sort(ids.begin(), ids.end(), [](const HandlerId* a, const HandlerId* b) { return a->name < b->name; });
    // Matches the exact name or a name ending in "::" plus the wanted text. So "show" matches
    // "users::show" but not "users::reshow".
    auto matching = [&](std::string_view wanted) {
        std::vector<const HandlerId*> found;
        std::string suffix = fmt::format("::{}", wanted);
        for (const HandlerId* id : ids) {
            if (id->name == wanted || std::string_view(id->name).ends_with(suffix)) found.push_back(id);
        }
        return found;
    };
    auto candidates = matching(name);
    if (candidates.size() == 1) return url_for(*candidates.front(), std::move(params), root_url, location);
    if (candidates.size() > 1) {
        std::string names;
        for (const HandlerId* id : candidates) names += fmt::format("{}`{}`", names.empty() ? "" : " or ", id->name);
        return std::unexpected(lookup_error(
            fmt::format("`{}` could be the handler of more than one route: name more of its path, such as {}", name, names),
            location));
    }
    // With no match, the last segment is tried for suggestions. "admin::users::show" is retried as
    // "show", suggesting every handler named "show" or ending in "::show".
    auto last = name.rfind("::");
    std::string_view tail = last == std::string_view::npos ? name : name.substr(last + 2);
    auto suggestions = matching(tail);
    std::string advice = "`route:list` lists them";
    if (!suggestions.empty()) {
        std::string names;
        for (const HandlerId* id : suggestions) names += fmt::format("{}`{}`", names.empty() ? "" : ", ", id->name);
        advice = fmt::format("did you mean {}?", names);
    }
    return std::unexpected(lookup_error(fmt::format("no route's handler is `{}`: {}", name, advice), location));
}

}  // namespace halvern::routing::table

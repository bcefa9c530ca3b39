#include <halvern/routing/redirect.hpp>

#include <halvern/routing/pattern.hpp>
#include <halvern/routing/table.hpp>

#include <fmt/format.h>

#include <algorithm>
#include <memory>

namespace halvern::routing::redirect {

namespace {

using http::request::Request;
using http::response::Response;

// Adjacent characters join into one text item, so a segment holding only a placeholder has exactly
// one item; check relies on that to tell when a placeholder fills its whole segment.
void append_text(std::vector<Item>& items, char c) {
    if (!items.empty()) {
        if (auto* text = std::get_if<std::string>(&items.back())) {
            *text += c;
            return;
        }
    }
    items.emplace_back(std::string(1, c));
}

// Reads the text between braces from the outside in: a trailing '?' makes it optional, a leading
// '*' makes it a wildcard, and what follows the first ':' is the field. "*path:x?" gives name
// "path", field "x", wildcard and optional.
Placeholder read_placeholder(std::string_view text) {
    Placeholder placeholder;
    if (text.ends_with('?')) {
        placeholder.optional = true;
        text.remove_suffix(1);
    }
    if (text.starts_with('*')) {
        placeholder.wildcard = true;
        text.remove_prefix(1);
    }
    if (auto colon = text.find(':'); colon != std::string_view::npos) {
        placeholder.field = std::string(text.substr(colon + 1));
        text = text.substr(0, colon);
    }
    placeholder.name = std::string(text);
    return placeholder;
}

std::size_t path_start(std::string_view destination) {
    auto scheme = destination.find("://");
    if (scheme == std::string_view::npos || destination.substr(0, scheme).find_first_of("/?#{") != std::string_view::npos) {
        return 0;
    }
    auto start = destination.find_first_of("/?#", scheme + 3);
    return start == std::string_view::npos ? destination.size() : start;
}

// A linear search by name; the first match wins, and its index goes to `position` when that isn't
// null.
const std::pair<std::string, bool>* find_parameter(const std::vector<std::pair<std::string, bool>>& parameters,
                                                   std::string_view name, std::size_t* position) {
    for (std::size_t i = 0; i < parameters.size(); ++i) {
        if (parameters[i].first == name) {
            if (position) *position = i;
            return &parameters[i];
        }
    }
    return nullptr;
}

// A placeholder must name a route parameter. One the route makes optional must be written with
// '?', since it may have no value; a required parameter may still be written optional.
std::expected<void, std::string> check_one(const Placeholder& placeholder,
                                           const std::vector<std::pair<std::string, bool>>& parameters) {
    const auto* parameter = find_parameter(parameters, placeholder.name, nullptr);
    if (!parameter) {
        return std::unexpected(fmt::format(
            "the route has no `{}` parameter (write `{{{{` and `}}}}` for literal braces)", placeholder.name));
    }
    if (parameter->second && !placeholder.optional) {
        return std::unexpected(fmt::format("`{}` is optional in the route, so write `{{{}?}}`", placeholder.name,
                                           placeholder.name));
    }
    return {};
}

// No current route, or an empty value, counts as no value, so the placeholder is left out.
std::optional<std::string> value_of(const table::CurrentRoute* route, std::string_view name) {
    if (!route) return std::nullopt;
    for (const auto& [parameter, value] : route->parameters()) {
        if (parameter == name && !value.empty()) return value;
    }
    return std::nullopt;
}

// A wildcard keeps its slashes and encodes each part between them: "a b/c" becomes encode_part("a
// b") + "/" + encode_part("c"). Any other value goes to encode_part whole.
std::string encode_value(const Placeholder& placeholder, std::string_view value) {
    if (!placeholder.wildcard) return pattern::encode_part(value);
    std::string out;
    std::size_t start = 0;
    while (true) {
        auto end = value.find('/', start);
        out += pattern::encode_part(value.substr(start, end == std::string_view::npos ? end : end - start));
        if (end == std::string_view::npos) return out;
        out += '/';
        start = end + 1;
    }
}

// `empty` is set only when the items hold a placeholder, none got a value, and nothing came out,
// i.e. the segment was made only of absent placeholders. A segment of plain text, even an empty
// one, never sets it.
std::string fill_items(const std::vector<Item>& items, const table::CurrentRoute* route, bool* empty) {
    std::string out;
    bool any_value = false;
    bool any_placeholder = false;
    for (const Item& item : items) {
        if (const auto* text = std::get_if<std::string>(&item)) {
            out += *text;
            continue;
        }
        const auto& placeholder = std::get<Placeholder>(item);
        any_placeholder = true;
        if (auto value = value_of(route, placeholder.name)) {
            out += encode_value(placeholder, *value);
            any_value = true;
        }
    }
    if (empty) *empty = any_placeholder && !any_value && out.empty();
    return out;
}

// One redirect as served: the parsed template and the status it answers with, shared read-only by
// every request to the endpoint.
struct Destination {
    RedirectTemplate parsed;
    std::uint16_t status;
};

// Location is the origin, then each segment after a '/', skipping segments left empty by absent
// placeholders, then the tail. For "/posts/{id?}" the segments are "", "posts" and {id?}: with id
// 7 this gives "/posts/7", and without it "/posts". Skipping a segment also drops its '/', so no
// "//" appears.
task::Task<Response> answer(std::shared_ptr<const Destination> destination, Request request) {
    const auto* route = request.extensions().get<table::CurrentRoute>();
    std::string location = destination->parsed.origin;
    for (std::size_t i = 0; i < destination->parsed.segments.size(); ++i) {
        bool empty = false;
        std::string segment = fill_items(destination->parsed.segments[i], route, &empty);
        if (empty) continue;
        if (i > 0) location += '/';
        location += segment;
    }
    location += fill_items(destination->parsed.tail, route, nullptr);
    Response response(destination->status);
    // A location that came out empty (an empty destination, or one made only of absent
    // placeholders) is sent as "/".
    response.set_header("location", location.empty() ? std::string("/") : std::move(location));
    co_return response;
}

}  // namespace

std::expected<RedirectTemplate, std::string> RedirectTemplate::parse(std::string_view destination) {
    RedirectTemplate parsed;
    std::size_t start = path_start(destination);
    parsed.origin = std::string(destination.substr(0, start));
    // The origin is copied as written; braces there are refused rather than read as placeholders.
    if (parsed.origin.find_first_of("{}") != std::string::npos) {
        return std::unexpected(std::string("the destination's scheme and host can't use parameters"));
    }
    // Segment 0 holds what comes before the first '/'. It is empty for an absolute path like "/a",
    // which makes the location start with '/'.
    parsed.segments.emplace_back();
    bool in_tail = false;
    for (std::size_t i = start; i < destination.size(); ++i) {
        char c = destination[i];
        std::vector<Item>& items = in_tail ? parsed.tail : parsed.segments.back();
        // A doubled brace is one literal brace, in the path and the tail alike; the second brace
        // is skipped.
        if ((c == '{' || c == '}') && i + 1 < destination.size() && destination[i + 1] == c) {
            append_text(items, c);
            ++i;
        } else if (c == '{') {
            auto close = destination.find('}', i + 1);
            if (close == std::string_view::npos) {
                return std::unexpected(std::string("a `{` is never closed (write `{{` for a literal brace)"));
            }
            std::string_view text = destination.substr(i + 1, close - i - 1);
            Placeholder placeholder = read_placeholder(text);
            // The name is what remains after the markers are stripped. An empty name ("{}", "{?}")
            // or one still holding '{', '*', '?' or '/' is refused.
            if (placeholder.name.empty() || placeholder.name.find_first_of("{*?/") != std::string::npos) {
                return std::unexpected(
                    fmt::format("`{{{}}}` isn't a placeholder: write `{{name}}`, `{{*name}}` or `{{name?}}`", text));
            }
            items.emplace_back(std::move(placeholder));
            i = close;
        } else if (c == '}') {
            return std::unexpected(std::string("a `}` closes no placeholder (write `}}` for a literal brace)"));
        } else if (c == '/' && !in_tail) {
            parsed.segments.emplace_back();
        } else if ((c == '?' || c == '#') && !in_tail) {
            in_tail = true;
            append_text(parsed.tail, c);
        } else {
            append_text(items, c);
        }
    }
    return parsed;
}

std::expected<void, std::string> RedirectTemplate::check(std::string_view destination,
                                                         const std::vector<std::pair<std::string, bool>>& parameters) {
    auto parsed = parse(destination);
    if (!parsed) return std::unexpected(std::move(parsed).error());
    std::optional<std::pair<std::string, std::size_t>> last_optional;
    for (const auto& segment : parsed->segments) {
        for (const Item& item : segment) {
            const auto* placeholder = std::get_if<Placeholder>(&item);
            if (!placeholder) continue;
            if (auto checked = check_one(*placeholder, parameters); !checked) return checked;
            std::size_t position = 0;
            // check_one has passed, so the parameter exists and is never null here.
            const auto* parameter = find_parameter(parameters, placeholder->name, &position);
            // Once a whole-segment optional placeholder has been seen, each later placeholder in
            // the path must be route-optional and must come no earlier than it among the route's
            // parameters. Otherwise answer could skip the earlier segment while filling a later
            // one, shifting the later value into the earlier place.
            if (last_optional && (!parameter->second || position < last_optional->second)) {
                return std::unexpected(fmt::format("`{{{}?}}` can be left out, but not while `{{{}}}` after it is filled in",
                                                   last_optional->first, placeholder->name));
            }
            // Only a placeholder that fills its whole segment can cause the segment to be dropped;
            // one written beside text keeps its segment.
            bool whole = segment.size() == 1;
            if (whole && placeholder->optional && parameter->second) last_optional.emplace(placeholder->name, position);
        }
    }
    // The tail has no segments to drop, so its placeholders only need to pass check_one.
    for (const Item& item : parsed->tail) {
        if (const auto* placeholder = std::get_if<Placeholder>(&item)) {
            if (auto checked = check_one(*placeholder, parameters); !checked) return checked;
        }
    }
    return {};
}

http::middleware::pipeline::Service endpoint(std::string destination, std::uint16_t status) {
    auto parsed = RedirectTemplate::parse(destination);
    // A destination that doesn't parse is reported when the table is built; nothing serves it.
    auto shared = std::make_shared<const Destination>(Destination{parsed ? std::move(*parsed) : RedirectTemplate{}, status});
    // The template is parsed once per endpoint, and every request shares it through the captured
    // pointer.
    return [shared](Request request) { return answer(shared, std::move(request)); };
}

}  // namespace halvern::routing::redirect

/*
 * Supplies the built-in functions `range`, `dict` and `namespace`, the methods callable on maps
 * and strings, and dotted attribute-path lookup. register_builtins installs the functions, filters
 * and tests into an environment. Methods take all their arguments through Args before calling
 * finish, so finish can reject surplus positionals, names given twice and unused keywords. Text
 * that would grow past the build limit fails through the bounds checks. upper, lower, the strips
 * and replace keep the source string's safe mark.
 */
#include "bounds.hpp"
#include "builtins.hpp"
#include "filter_support.hpp"

#include <halvern/str/case.hpp>

#include <fmt/format.h>

#include <charconv>

namespace halvern::view::jinja::lang::detail {

namespace {

// The six ASCII whitespace characters. The strip methods use them when no `chars` is given, and
// `split` uses them when no separator is given.
bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

// Trims from the chosen ends every character found in `chars`, or whitespace when `chars` is
// absent. An empty `chars` strips nothing. For example, ("xxaxx", "x", true, false) gives "axx".
std::string_view strip_chars(std::string_view text, std::optional<std::string_view> chars, bool left, bool right) {
    auto strip_this = [&](char c) { return chars ? chars->find(c) != std::string_view::npos : is_blank(c); };
    while (left && !text.empty() && strip_this(text.front())) text.remove_prefix(1);
    while (right && !text.empty() && strip_this(text.back())) text.remove_suffix(1);
    return text;
}

// `range` builds its whole list at once: a template can't ask for more numbers than this.
constexpr std::size_t kMaxRange = 100000;

// One argument is a stop counted from 0, two are start and stop, and three add a step. finish runs
// before any lookup, so any keyword argument is refused.
Expected<Value> range(State&, Args& args) {
    Expected<void> checked = args.finish(3);
    if (!checked) return std::unexpected(std::move(checked).error());
    std::vector<std::int64_t> bounds;
    for (const Value& value : args.positional()) {
        std::optional<std::int64_t> number = value.as_int();
        if (!number) {
            return fail(ErrorKind::bad_argument, fmt::format("`range` takes integers, not {}", kind_name(value.kind())));
        }
        bounds.push_back(*number);
    }
    if (bounds.empty()) return fail(ErrorKind::missing_argument, "`range` needs at least a stop");
    std::int64_t start = bounds.size() > 1 ? bounds[0] : 0;
    std::int64_t stop = bounds.size() > 1 ? bounds[1] : bounds[0];
    std::int64_t step = bounds.size() > 2 ? bounds[2] : 1;
    if (step == 0) return fail(ErrorKind::bad_argument, "`range` can't step by zero");
    // Counted in 128 bits: the bounds' distance can exceed what 64 bits hold.
    __int128 distance = step > 0 ? static_cast<__int128>(stop) - start : static_cast<__int128>(start) - stop;
    __int128 stride = step > 0 ? static_cast<__int128>(step) : -static_cast<__int128>(step);
    // The count is the ceiling of distance over stride. range(0, 10, 3) gives (10 - 1) / 3 + 1 = 4
    // numbers: 0 3 6 9. range(5, 0, -2) gives a distance of 5 and a count of 3: 5 3 1. A distance
    // of zero or less gives an empty list.
    __int128 count = distance <= 0 ? 0 : (distance - 1) / stride + 1;
    // Checked before reserving, so an oversized request fails without allocating.
    if (count > static_cast<__int128>(kMaxRange)) {
        return fail(ErrorKind::invalid_operation,
                    fmt::format("`range` makes at most {} numbers, and this one would make {}", kMaxRange,
                                static_cast<std::uint64_t>(count)));
    }
    std::vector<Value> items;
    items.reserve(static_cast<std::size_t>(count));
    // Each value lies between start and stop, so the 128-bit result fits back into 64 bits.
    for (__int128 i = 0; i < count; ++i) items.push_back(Value::integer(static_cast<std::int64_t>(start + i * step)));
    return Value::sequence(std::move(items));
}

// Copies the optional positional map, then sets each keyword over it, so dict(m, a=1) replaces m's
// `a`. Keywords are read directly from the list, not through get.
Expected<Value> dict(State&, Args& args) {
    if (args.positional().size() > 1) return fail(ErrorKind::too_many_arguments, "`dict` takes one map and keyword arguments");
    Map map;
    if (!args.positional().empty()) {
        const Map* base = args.positional()[0].as_map();
        if (base == nullptr) return fail(ErrorKind::bad_argument, "`dict` takes a map and keyword arguments");
        map = *base;
    }
    for (const Kwarg& kw : args.keywords()) map.insert_or_assign(kw.name, kw.value);
    return Value::map(std::move(map));
}

// Follows the same argument rules as `dict`, but the map is handed to make_namespace along with
// the render state.
Expected<Value> namespace_(State& state, Args& args) {
    if (args.positional().size() > 1) return fail(ErrorKind::too_many_arguments, "`namespace` takes one map and keyword arguments");
    Map map;
    if (!args.positional().empty()) {
        const Map* base = args.positional()[0].as_map();
        if (base == nullptr) return fail(ErrorKind::bad_argument, "`namespace` takes a map and keyword arguments");
        map = *base;
    }
    for (const Kwarg& kw : args.keywords()) map.insert_or_assign(kw.name, kw.value);
    return make_namespace(state, std::move(map));
}

std::unexpected<Error> no_method(const Value& target, std::string_view name) {
    return fail(ErrorKind::unknown_method, fmt::format("{} has no method named {}", kind_name(target.kind()), name));
}

// items, keys and values take no arguments and follow the map's own iteration order. Each `items`
// entry is a two-item sequence of key and value.
Expected<Value> map_method(const Map& map, const Value& target, std::string_view name, Args& args) {
    if (name == "items" || name == "keys" || name == "values") {
        if (Expected<void> checked = args.finish(0); !checked) return std::unexpected(std::move(checked).error());
        std::vector<Value> out;
        out.reserve(map.size());
        for (const auto& [key, value] : map) {
            if (name == "items") {
                out.push_back(Value::sequence({key, value}));
            } else {
                out.push_back(name == "keys" ? key : value);
            }
        }
        return Value::sequence(std::move(out));
    }
    if (name == "get") {
        Expected<const Value*> key = args.required(0, "key");
        if (!key) return std::unexpected(std::move(key).error());
        // The key may come at position 0 or as `key`, and the default at position 1 or as
        // `default`. A missing key returns the default, or none when none was given.
        const Value* fallback = args.get(1, "default");
        if (Expected<void> checked = args.finish(2); !checked) return std::unexpected(std::move(checked).error());
        if (const Value* value = map.find(**key)) return *value;
        return fallback == nullptr ? Value::none() : *fallback;
    }
    return no_method(target, name);
}

// Rebuilt text stays safe only if the source string was marked safe.
Value keep_safety(const Value& source, std::string text) {
    return source.is_safe() ? Value::safe_string(std::move(text)) : Value::string(std::move(text));
}

}  // namespace

// Requires a string target, since as_string is dereferenced unchecked. call_builtin_method only
// calls this after is_string.
Expected<Value> string_method(const Value& target, std::string_view name, Args& args) {
    const std::string& text = *target.as_string();
    if (name == "upper" || name == "lower") {
        if (Expected<void> checked = args.finish(0); !checked) return std::unexpected(std::move(checked).error());
        return keep_safety(target, name == "upper" ? upper_text(text) : str::case_::lower(text));
    }
    // strip trims both ends, lstrip only the left and rstrip only the right, as the two name
    // comparisons decide.
    if (name == "strip" || name == "lstrip" || name == "rstrip") {
        Expected<std::optional<std::string_view>> chars = args.optional_string(0, "chars");
        if (!chars) return std::unexpected(std::move(chars).error());
        if (Expected<void> checked = args.finish(1); !checked) return std::unexpected(std::move(checked).error());
        return keep_safety(target, std::string(strip_chars(text, *chars, name != "rstrip", name != "lstrip")));
    }
    // Both methods read their one argument under the keyword name `prefix`.
    if (name == "startswith" || name == "endswith") {
        Expected<std::string_view> part = args.string(0, "prefix");
        if (!part) return std::unexpected(std::move(part).error());
        if (Expected<void> checked = args.finish(1); !checked) return std::unexpected(std::move(checked).error());
        return Value::boolean(name == "startswith" ? text.starts_with(*part) : text.ends_with(*part));
    }
    if (name == "split") {
        Expected<std::optional<std::string_view>> separator = args.optional_string(0, "sep");
        if (!separator) return std::unexpected(std::move(separator).error());
        if (Expected<void> checked = args.finish(1); !checked) return std::unexpected(std::move(checked).error());
        // The parts are plain strings even when the target was safe.
        std::vector<Value> parts;
        std::string_view rest = text;
        if (!*separator) {
            // Runs of whitespace separate parts, and empty parts are dropped, so " a  b " gives
            // ["a", "b"].
            std::size_t at = 0;
            while (at < rest.size()) {
                while (at < rest.size() && is_blank(rest[at])) ++at;
                std::size_t end = at;
                while (end < rest.size() && !is_blank(rest[end])) ++end;
                if (end > at) parts.push_back(Value::string(std::string(rest.substr(at, end - at))));
                at = end;
            }
        } else {
            if ((*separator)->empty()) return fail(ErrorKind::bad_argument, "`split` can't split on an empty separator");
            // Every piece is kept, including empty ones. "a,,b" split on "," gives ["a", "", "b"],
            // and an empty string gives [""]. The last piece is cut at npos, which substr reads as
            // the rest.
            while (true) {
                std::size_t at = rest.find(**separator);
                parts.push_back(Value::string(std::string(rest.substr(0, at))));
                if (at == std::string_view::npos) break;
                rest.remove_prefix(at + (*separator)->size());
            }
        }
        return Value::sequence(std::move(parts));
    }
    if (name == "replace") {
        Expected<std::string_view> old_text = args.string(0, "old");
        if (!old_text) return std::unexpected(std::move(old_text).error());
        Expected<std::string_view> new_text = args.string(1, "new");
        if (!new_text) return std::unexpected(std::move(new_text).error());
        if (Expected<void> checked = args.finish(2); !checked) return std::unexpected(std::move(checked).error());
        std::string out;
        std::string_view rest = text;
        // An empty `old` leaves the text unchanged. Argument errors are still reported before this
        // point.
        if (old_text->empty()) return keep_safety(target, text);
        for (std::size_t at = rest.find(*old_text); at != std::string_view::npos; at = rest.find(*old_text)) {
            out += rest.substr(0, at);
            out += *new_text;
            // Checked after each replacement, so growth past the limit stops the loop before the
            // whole result is built.
            if (!text_fits(out.size())) return too_large("`replace`");
            rest.remove_prefix(at + old_text->size());
        }
        out += rest;
        return keep_safety(target, std::move(out));
    }
    return no_method(target, name);
}

Expected<Value> call_builtin_method(const Value& target, std::string_view name, Args& args) {
    // Maps are tried before strings. Any other kind has no methods.
    if (const Map* map = target.as_map()) return map_method(*map, target, name, args);
    if (target.is_string()) return string_method(target, name, args);
    return no_method(target, name);
}

// Walks a dotted path one part at a time. A part that parses fully as an integer indexes by
// number. Any other part tries the attribute, then the string key. For example, "users.0.name"
// takes item 0 of users, then its name. The walk stops at the first undefined result and returns
// it.
Value attribute_path(const Value& value, std::string_view path) {
    Value current = value;
    while (true) {
        std::size_t dot = path.find('.');
        std::string_view part = path.substr(0, dot);
        std::int64_t index = 0;
        auto [end, ec] = std::from_chars(part.data(), part.data() + part.size(), index);
        Value next;
        // The whole part must parse, so "1a" or an empty part is looked up as a name, while "-1"
        // counts as an index.
        if (ec == std::errc() && end == part.data() + part.size() && !part.empty()) {
            next = current.get_item(Value::integer(index));
        } else {
            next = current.get_attr(part);
            if (next.is_undefined()) next = current.get_item(Value::string(std::string(part)));
        }
        current = std::move(next);
        if (dot == std::string_view::npos || current.is_undefined()) return current;
        path.remove_prefix(dot + 1);
    }
}

// Adds the three functions, then the filter and test sets.
void register_builtins(Environment& environment) {
    environment.add_function("range", range);
    environment.add_function("dict", dict);
    environment.add_function("namespace", namespace_);
    register_filters(environment);
    register_tests(environment);
}

}  // namespace halvern::view::jinja::lang::detail

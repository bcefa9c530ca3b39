/*
 * Converts template values into an HTML attribute bag and exposes that bag to templates as an
 * object. `attributes(...)` runs each map entry through attribute_value: booleans become flags,
 * strings become text or safe HTML, numbers become text, and none or undefined becomes an off
 * flag. The bag is then wrapped in a TemplateAttributes object. Only `class` may be a sequence or
 * a map: class_list flattens one level of list and keeps map keys whose condition is true, and the
 * names are joined with spaces. The object's methods merge, filter, test and read attributes, and
 * return either a new wrapped bag or a plain value.
 */
#include <halvern/view/jinja/attributes/attributes.hpp>

#include <fmt/format.h>

namespace halvern::view::jinja::attributes {

namespace {

using lang::ErrorKind;
using lang::Expected;
using lang::Value;
using lang::ValueKind;
namespace bag = view::attributes;

// The kind's name with "a" before it, as the class error writes it.
std::string a_kind(const Value& value) { return fmt::format("a {}", lang::kind_name(value.kind())); }

Expected<void> class_list(const Value& value, std::vector<std::string>& out, bool nested);

// Keeps each key whose condition is truthy, in the map's iteration order. For example, `{"active":
// is_active}` adds `active` only when is_active is true.
Expected<void> map_classes(const lang::Map& map, std::vector<std::string>& out) {
    for (const auto& [key, condition] : map) {
        if (condition.is_true()) out.push_back(key.to_string());
    }
    return {};
}

// Handles one entry of a class list. None, undefined and false add nothing, so conditional entries
// can drop out. True falls through to the error because it names no class. Strings and numbers are
// added by their text, and a map adds its truthy keys.
Expected<void> class_item(const Value& value, std::vector<std::string>& out) {
    if (value.is_undefined() || value.is_none()) return {};
    if (auto flag = value.as_bool()) {
        if (!*flag) return {};
    } else if (value.is_string() || value.kind() == ValueKind::number) {
        out.push_back(value.to_string());
        return {};
    } else if (const lang::Map* map = value.as_map()) {
        return map_classes(*map, out);
    }
    return lang::fail(ErrorKind::invalid_operation,
                      fmt::format("a class is a string, or a map of classes to conditions, not {}", a_kind(value)));
}

// At the top level (nested false), a sequence is walked one level deep and a map is read directly.
// Items are handled with nested true, so a list inside a list is refused, while a map inside a
// list still reaches class_item, which accepts maps. For example, `["btn", {"active": true},
// none]` gives btn and active.
Expected<void> class_list(const Value& value, std::vector<std::string>& out, bool nested) {
    if (value.kind() == ValueKind::sequence && !nested) {
        for (const Value& item : *value.as_sequence()) {
            if (item.kind() == ValueKind::sequence) {
                return lang::fail(ErrorKind::invalid_operation,
                                  fmt::format("a class is a string, or a map of classes to conditions, not {}", a_kind(item)));
            }
            if (auto listed = class_list(item, out, true); !listed) return listed;
        }
        return {};
    }
    if (const lang::Map* map = value.as_map(); map != nullptr && !nested) return map_classes(*map, out);
    return class_item(value, out);
}

// Converts every entry and sets it into the given bag, which lets merge pass its defaults in. The
// first failed conversion or rejected set ends the loop with that error.
Expected<bag::Attributes> from_map(const lang::Map& map, bag::Attributes attributes = {}) {
    for (const auto& [key, value] : map) {
        std::string name = key.to_string();
        auto converted = attribute_value(name, value);
        if (!converted) return std::unexpected(converted.error());
        if (auto set = attributes.set(name, std::move(*converted)); !set) {
            return lang::fail(ErrorKind::invalid_operation, set.error().to_string());
        }
    }
    return attributes;
}

// Positional arguments may be names or sequences of names, so `only("id", ["class", "style"])`
// gives three names. Sequence items are taken by their text and are not checked to be strings.
Expected<std::vector<std::string>> names_of(lang::Args& args) {
    std::vector<std::string> names;
    for (const Value& argument : args.positional()) {
        if (argument.is_string()) {
            names.push_back(*argument.as_string());
        } else if (const std::vector<Value>* items = argument.as_sequence()) {
            for (const Value& item : *items) names.push_back(item.to_string());
        } else {
            return lang::fail(ErrorKind::bad_argument,
                              fmt::format("attribute names are strings or sequences of strings, not {}", lang::kind_name(argument.kind())));
        }
    }
    if (auto finished = args.finish(args.positional().size()); !finished) return std::unexpected(finished.error());
    return names;
}

Value object_of(bag::Attributes attributes) {
    return Value::object(std::make_shared<TemplateAttributes>(std::move(attributes)));
}

}  // namespace

Expected<bag::Value> attribute_value(std::string_view name, const Value& value) {
    // Booleans are tested first. False switches the attribute off; true on any name except `class`
    // becomes a bare flag.
    if (auto flag = value.as_bool()) {
        // A class is a name or a list of them: true names none, and says so.
        if (name == "class" && *flag) {
            return lang::fail(ErrorKind::invalid_operation,
                              fmt::format("a class is a string, or a map of classes to conditions, not {}", a_kind(value)));
        }
        return bag::Flag{*flag};
    }
    if (value.is_string()) {
        // Safe strings keep their markup as Html; other strings become Text.
        if (value.is_safe()) return bag::Html{*value.as_string()};
        return bag::Text{*value.as_string()};
    }
    // Numbers become their text, so a tabindex of 0 gives "0".
    if (value.kind() == ValueKind::number) return bag::Text{value.to_string()};
    // None or undefined switches the attribute off instead of writing an empty value.
    if (value.is_undefined() || value.is_none()) return bag::Flag{false};
    if (name == "class" && (value.kind() == ValueKind::sequence || value.kind() == ValueKind::map)) {
        std::vector<std::string> classes;
        if (auto listed = class_list(value, classes, false); !listed) return std::unexpected(listed.error());
        std::string joined;
        // Joins with single spaces, so ["btn", "primary"] gives "btn primary" and an empty list
        // gives empty text.
        for (const std::string& one : classes) joined += (joined.empty() ? "" : " ") + one;
        return bag::Text{std::move(joined)};
    }
    return lang::fail(ErrorKind::invalid_operation,
                      fmt::format("the attribute `{}` is a {}: only `class` may be a list or map", name, lang::kind_name(value.kind())));
}

// Takes one optional argument. No argument, none or undefined gives an empty bag. An existing
// attributes object is returned unchanged, so passing one through again has no effect. Any other
// value that is not a map is an error.
Expected<Value> attributes(lang::State&, lang::Args& args) {
    const Value* given = args.get(0, "attributes");
    if (auto finished = args.finish(1); !finished) return std::unexpected(finished.error());
    if (given == nullptr || given->is_undefined() || given->is_none()) return object_of({});
    if (given->downcast<TemplateAttributes>() != nullptr) return *given;
    const lang::Map* map = given->as_map();
    if (map == nullptr) {
        return lang::fail(ErrorKind::invalid_operation,
                          fmt::format("attributes are a map of names and values, not {}", lang::kind_name(given->kind())));
    }
    auto converted = from_map(*map);
    if (!converted) return std::unexpected(converted.error());
    return object_of(std::move(*converted));
}

Expected<Value> TemplateAttributes::call_method(lang::State& state, std::string_view name, lang::Args& args) const {
    if (name == "merge") {
        bag::Attributes defaults;
        // The optional positional map supplies the defaults. Keywords are then converted on top of
        // them through from_map before bag_.merge combines the result with this bag.
        if (const Value* map = args.get(0, "")) {
            const lang::Map* entries = map->as_map();
            if (entries == nullptr) {
                return lang::fail(ErrorKind::invalid_operation,
                                  fmt::format("attributes are a map of names and values, not {}", lang::kind_name(map->kind())));
            }
            auto converted = from_map(*entries);
            if (!converted) return std::unexpected(converted.error());
            defaults = std::move(*converted);
        }
        lang::Map keywords;
        // Each keyword is also fetched through args.keyword, so it counts as used when finish(1)
        // checks the arguments.
        for (const lang::Kwarg& keyword : args.keywords()) {
            keywords.insert_or_assign(keyword.name, keyword.value);
            (void)args.keyword(keyword.name);
        }
        if (auto finished = args.finish(1); !finished) return std::unexpected(finished.error());
        auto with_keywords = from_map(keywords, std::move(defaults));
        if (!with_keywords) return std::unexpected(with_keywords.error());
        return object_of(bag_.merge(*with_keywords));
    }
    if (name == "only" || name == "except") {
        auto names = names_of(args);
        if (!names) return std::unexpected(names.error());
        return object_of(name == "only" ? bag_.only(*names) : bag_.except(*names));
    }
    // `has` reports whether the name is present. `get` gives undefined when it is absent, a plain
    // string for text, a safe string for HTML, and a boolean for a flag.
    if (name == "has" || name == "get") {
        auto attribute = args.string(0, "name");
        if (!attribute) return std::unexpected(attribute.error());
        if (auto finished = args.finish(1); !finished) return std::unexpected(finished.error());
        const bag::Value* found = bag_.get(*attribute);
        if (name == "has") return Value::boolean(found != nullptr);
        if (found == nullptr) return Value::undefined();
        if (const auto* text = std::get_if<bag::Text>(found)) return Value::string(text->text);
        if (const auto* markup = std::get_if<bag::Html>(found)) return Value::safe_string(markup->html);
        // Any value that is neither Text nor Html is read as a Flag.
        return Value::boolean(std::get<bag::Flag>(*found).on);
    }
    // Method names not handled here go to the base Object handling.
    return lang::Object::call_method(state, name, args);
}

}  // namespace halvern::view::jinja::attributes

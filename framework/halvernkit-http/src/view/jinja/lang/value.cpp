/*
 * Implements the engine's dynamic Value and its insertion-ordered Map. kind_ tags each Value:
 * booleans and numbers live in scalar_, with float_ telling floats from integers, while text, item
 * vectors, maps and host objects sit behind a shared data_ pointer whose type follows the kind.
 * safe_ marks markup-safe strings, and on map and sequence kinds marks data_ as an Object, which
 * the accessors check before casting. Containers record their depth when built and refuse to pass
 * kMaxValueNesting, and display counts depth per thread to cut self-holding objects short.
 */
#include <halvern/view/jinja/lang/value.hpp>

#include "names.hpp"
#include "number_text.hpp"

#include <halvern/str/utf8.hpp>
#include <halvern/view/jinja/lang/object.hpp>

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <utility>

namespace halvern::view::jinja::lang {

// The "value" fallback covers enum values outside the listed ones.
std::string_view kind_name(ValueKind kind) noexcept {
    switch (kind) {
        case ValueKind::undefined: return "undefined";
        case ValueKind::none: return "none";
        case ValueKind::boolean: return "bool";
        case ValueKind::number: return "number";
        case ValueKind::string: return "string";
        case ValueKind::bytes: return "bytes";
        case ValueKind::sequence: return "sequence";
        case ValueKind::map: return "map";
        case ValueKind::iterator: return "iterator";
        case ValueKind::plain_object: return "plain object";
        case ValueKind::invalid: return "invalid value";
    }
    return "value";
}

namespace {

using Items = std::vector<Value>;

// Precondition: data_ holds a std::string, which is true for the string, bytes and invalid kinds,
// the only ones read through this.
const std::string& held_text(const std::shared_ptr<const void>& data) {
    return *static_cast<const std::string*>(data.get());
}

// Python's index rule: negative indexes count from the end.
std::optional<std::size_t> resolve_index(const Value& key, std::size_t size) {
    // Only integer numbers can index; floats, booleans and strings give none. With size 3, key -1
    // resolves to 2, and -4 resolves to -1, which is out of range.
    std::optional<std::int64_t> index = key.as_int();
    if (!index) return std::nullopt;
    std::int64_t at = *index < 0 ? *index + static_cast<std::int64_t>(size) : *index;
    if (at < 0 || at >= static_cast<std::int64_t>(size)) return std::nullopt;
    return static_cast<std::size_t>(at);
}

void append_quoted(std::string& out, std::string_view text) {
    // Double quotes are chosen only when the text has a single quote and no double quote. So
    // "it's" is written in double quotes and a"b as 'a"b', and text holding both kinds is written
    // as 'it\'s "x"'.
    char quote = text.find('\'') != std::string_view::npos && text.find('"') == std::string_view::npos ? '"' : '\'';
    out += quote;
    for (char c : text) {
        switch (c) {
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            default:
                if (c == quote) out += '\\';
                out += c;
        }
    }
    out += quote;
}

// A container that would pass the nesting bound becomes this invalid value instead.
Value nested_too_deep() {
    return Value::invalid(fmt::format("a list or map can't nest more than {} levels deep", kMaxValueNesting));
}

// How deep the display on this thread is, through lists, maps and objects: an object may hold
// itself (`{% set ns.me = ns %}`), and what displays past the bound is written "...".
thread_local std::size_t t_display_depth = 0;
// Set whenever a display is cut, and read and cleared by display_was_cut.
thread_local bool t_display_cut = false;

// Counts one display level for as long as it lives, so the depth drops again on every path out of
// append_to.
class DisplayLevel {
public:
    DisplayLevel() noexcept { ++t_display_depth; }
    ~DisplayLevel() { --t_display_depth; }
    DisplayLevel(const DisplayLevel&) = delete;
    DisplayLevel& operator=(const DisplayLevel&) = delete;
    // Tested after the increment, so kMaxValueNesting levels display and the next one is cut.
    bool too_deep() const noexcept { return t_display_depth > kMaxValueNesting; }
};

// Formats an item inside a list or map. Strings are quoted, none and undefined read "none" where
// at top level they print nothing, and everything else goes through the depth-checked append_to.
void append_repr(std::string& out, const Value& value) {
    if (value.is_string()) {
        append_quoted(out, *value.as_string());
    } else if (value.is_none() || value.is_undefined()) {
        out += "none";
    } else {
        value.append_to(out);
    }
}

}  // namespace

Value Value::none() noexcept {
    Value value;
    value.kind_ = ValueKind::none;
    return value;
}

Value Value::boolean(bool truth) noexcept {
    Value value;
    value.kind_ = ValueKind::boolean;
    value.scalar_.boolean = truth;
    return value;
}

// Integers and floats share the number kind; float_ alone tells which member of scalar_ is live.
Value Value::integer(std::int64_t number) noexcept {
    Value value;
    value.kind_ = ValueKind::number;
    value.scalar_.integer = number;
    return value;
}

Value Value::floating(double number) noexcept {
    Value value;
    value.kind_ = ValueKind::number;
    value.float_ = true;
    value.scalar_.floating = number;
    return value;
}

Value Value::string(std::string text) {
    Value value;
    value.kind_ = ValueKind::string;
    value.data_ = std::make_shared<const std::string>(std::move(text));
    return value;
}

Value Value::safe_string(std::string text) {
    Value value = string(std::move(text));
    value.safe_ = true;
    return value;
}

Value Value::bytes(std::string data) {
    Value value;
    value.kind_ = ValueKind::bytes;
    value.data_ = std::make_shared<const std::string>(std::move(data));
    return value;
}

// A container's depth is one more than its deepest item. Items already at kMaxValueNesting make
// the result an invalid value instead of a sequence.
Value Value::sequence(std::vector<Value> items) {
    std::size_t deepest = 0;
    for (const Value& item : items) deepest = std::max<std::size_t>(deepest, item.depth_);
    if (deepest >= kMaxValueNesting) return nested_too_deep();
    Value value;
    value.depth_ = static_cast<std::uint16_t>(deepest + 1);
    value.kind_ = ValueKind::sequence;
    value.data_ = std::make_shared<const Items>(std::move(items));
    return value;
}

// An invalid result from sequence is passed on as it is, not turned into an iterator.
Value Value::iterator(std::vector<Value> items) {
    Value value = sequence(std::move(items));
    if (value.kind_ == ValueKind::sequence) value.kind_ = ValueKind::iterator;
    return value;
}

// Keys count toward depth as well as values, since a key may itself be a list or map.
Value Value::map(Map entries) {
    std::size_t deepest = 0;
    for (const auto& [key, item] : entries) deepest = std::max<std::size_t>({deepest, key.depth_, item.depth_});
    if (deepest >= kMaxValueNesting) return nested_too_deep();
    Value value;
    value.depth_ = static_cast<std::uint16_t>(deepest + 1);
    value.kind_ = ValueKind::map;
    value.data_ = std::make_shared<const Map>(std::move(entries));
    return value;
}

// A null pointer becomes none. The object's shape picks the kind, so a map- or sequence-shaped
// object reports that kind while the accessors route it to the Object.
Value Value::object(std::shared_ptr<const Object> object) {
    if (!object) return none();
    Value value;
    switch (object->shape()) {
        case ObjectShape::plain: value.kind_ = ValueKind::plain_object; break;
        case ObjectShape::map: value.kind_ = ValueKind::map; break;
        case ObjectShape::sequence: value.kind_ = ValueKind::sequence; break;
    }
    value.safe_ = true;  // marks the data as an object rather than a list or a map
    value.data_ = std::move(object);
    return value;
}

Value Value::invalid(std::string message) {
    Value value;
    value.kind_ = ValueKind::invalid;
    value.data_ = std::make_shared<const std::string>(std::move(message));
    return value;
}

// Integers that fit in int64 stay integers; larger ones and non-integers become floats, or
// HUGE_VAL when conversion fails. Repeated object keys collapse through insert_or_assign, keeping
// the first position with the last value.
Value Value::from_json(const json::Value& json) {
    switch (json.kind()) {
        case json::Kind::null: return none();
        case json::Kind::boolean: return boolean(json.as_bool());
        case json::Kind::number: {
            const json::Number& number = json.as_number();
            if (number.is_integer()) {
                if (std::optional<std::int64_t> integer_value = number.to_int64()) return integer(*integer_value);
            }
            return floating(number.to_double().value_or(HUGE_VAL));
        }
        case json::Kind::string: return string(json.as_string());
        case json::Kind::array: {
            Items items;
            items.reserve(json.as_array().size());
            for (const json::Value& item : json.as_array()) items.push_back(from_json(item));
            return sequence(std::move(items));
        }
        case json::Kind::object: {
            Map entries;
            entries.reserve(json.as_object().size());
            for (const json::Member& member : json.as_object()) {
                entries.insert_or_assign(member.key, from_json(member.value));
            }
            return map(std::move(entries));
        }
    }
    return none();
}

// Undefined and none both become JSON null, and iterators become arrays. Bytes, plain objects,
// invalid values, object-backed maps or lists and non-finite floats are refused. Conversion stops
// at the first item that fails.
Expected<json::Value> Value::to_json() const {
    switch (kind_) {
        case ValueKind::undefined:
        case ValueKind::none: return json::Value();
        case ValueKind::boolean: return json::Value(scalar_.boolean);
        case ValueKind::number:
            if (!float_) return json::Value(scalar_.integer);
            if (!std::isfinite(scalar_.floating)) {
                return fail(ErrorKind::invalid_operation, "a float that is not finite can't be written as JSON");
            }
            return json::Value(scalar_.floating);
        case ValueKind::string: return json::Value(held_text(data_));
        case ValueKind::sequence:
        case ValueKind::iterator: {
            const Items* items = as_sequence();
            if (items == nullptr) break;
            json::Array array;
            array.reserve(items->size());
            for (const Value& item : *items) {
                Expected<json::Value> converted = item.to_json();
                if (!converted) return converted;
                array.push_back(std::move(*converted));
            }
            return json::Value(std::move(array));
        }
        case ValueKind::map: {
            const Map* entries = as_map();
            if (entries == nullptr) break;
            json::Object object;
            object.reserve(entries->size());
            for (const auto& [key, item] : *entries) {
                if (!key.is_string()) {
                    return fail(ErrorKind::invalid_operation, "a map with keys other than strings can't be written as JSON");
                }
                Expected<json::Value> converted = item.to_json();
                if (!converted) return converted;
                object.insert_or_assign(*key.as_string(), std::move(*converted));
            }
            return json::Value(std::move(object));
        }
        default: break;
    }
    return fail(ErrorKind::invalid_operation, fmt::format("a value of kind {} can't be written as JSON", kind_name(kind_)));
}

std::optional<bool> Value::as_bool() const noexcept {
    if (kind_ != ValueKind::boolean) return std::nullopt;
    return scalar_.boolean;
}

// Only integer-kind numbers answer, so 2.0 gives no integer here, while as_double widens integers.
std::optional<std::int64_t> Value::as_int() const noexcept {
    if (kind_ != ValueKind::number || float_) return std::nullopt;
    return scalar_.integer;
}

std::optional<double> Value::as_double() const noexcept {
    if (kind_ != ValueKind::number) return std::nullopt;
    return float_ ? scalar_.floating : static_cast<double>(scalar_.integer);
}

// Bytes answer here too, so callers reading text see bytes as text.
const std::string* Value::as_string() const noexcept {
    if (kind_ != ValueKind::string && kind_ != ValueKind::bytes) return nullptr;
    return &held_text(data_);
}

// Object-backed sequences give null here; they are reached through as_object.
const std::vector<Value>* Value::as_sequence() const noexcept {
    if ((kind_ != ValueKind::sequence && kind_ != ValueKind::iterator) || safe_) return nullptr;
    return static_cast<const Items*>(data_.get());
}

const Map* Value::as_map() const noexcept {
    if (kind_ != ValueKind::map || safe_) return nullptr;
    return static_cast<const Map*>(data_.get());
}

// A plain object is always an Object. Map and sequence kinds are Objects only when safe_ marks
// them.
const Object* Value::as_object() const noexcept {
    bool is_object = kind_ == ValueKind::plain_object ||
                     ((kind_ == ValueKind::map || kind_ == ValueKind::sequence) && safe_);
    return is_object ? static_cast<const Object*>(data_.get()) : nullptr;
}

std::shared_ptr<const Object> Value::object_handle() const noexcept {
    if (as_object() == nullptr) return nullptr;
    return std::static_pointer_cast<const Object>(data_);
}

const std::string* Value::invalid_message() const noexcept {
    return kind_ == ValueKind::invalid ? &held_text(data_) : nullptr;
}

// Objects decide for themselves, so past this line sequence and map kinds hold real containers and
// their accessors return non-null. Iterators are true even when empty.
bool Value::is_true() const {
    if (const Object* object = as_object()) return object->is_true();
    switch (kind_) {
        case ValueKind::undefined:
        case ValueKind::none:
        case ValueKind::invalid: return false;
        case ValueKind::boolean: return scalar_.boolean;
        case ValueKind::number: return float_ ? scalar_.floating != 0.0 : scalar_.integer != 0;
        case ValueKind::string:
        case ValueKind::bytes: return !held_text(data_).empty();
        case ValueKind::sequence: return !as_sequence()->empty();
        case ValueKind::map: return !as_map()->empty();
        case ValueKind::iterator:
        case ValueKind::plain_object: return true;
    }
    return true;
}

// Strings are measured in code points and bytes in bytes, so "héllo" is 5 as a string and 6 as
// bytes. Iterators, numbers and other kinds have no length.
std::optional<std::size_t> Value::length() const {
    if (const Object* object = as_object()) return object->length();
    switch (kind_) {
        case ValueKind::string: {
            std::size_t count = 0;
            for ([[maybe_unused]] const str::utf8::CodePoint c : str::utf8::code_points(held_text(data_))) ++count;
            return count;
        }
        case ValueKind::bytes: return held_text(data_).size();
        case ValueKind::sequence: return as_sequence()->size();
        case ValueKind::map: return as_map()->size();
        default: return std::nullopt;
    }
}

// On a map, the name is looked up among string keys through Map::find. Other kinds without an
// object give Value().
Value Value::get_attr(std::string_view name) const {
    if (const Object* object = as_object()) return object->get_attr(name);
    if (const Map* entries = as_map()) {
        if (const Value* value = entries->find(name)) return *value;
    }
    return Value();
}

// Strings index by code point and give a one-code-point string: "héllo"[1] is "é" and [-1] is "o".
// Iterators can't be indexed.
Value Value::get_item(const Value& key) const {
    if (const Object* object = as_object()) return object->get_item(key);
    if (const Map* entries = as_map()) {
        if (const Value* value = entries->find(key)) return *value;
        return Value();
    }
    if (kind_ == ValueKind::sequence) {
        const Items& items = *as_sequence();
        if (std::optional<std::size_t> at = resolve_index(key, items.size())) return items[*at];
        return Value();
    }
    if (kind_ == ValueKind::string) {
        std::vector<std::string_view> points;
        const std::string& text = held_text(data_);
        for (const str::utf8::CodePoint c : str::utf8::code_points(text)) points.push_back(std::string_view(text).substr(c.offset, c.length));
        if (std::optional<std::size_t> at = resolve_index(key, points.size())) return string(std::string(points[*at]));
    }
    return Value();
}

// Maps yield their keys in insertion order, strings yield one-code-point strings, and iterators
// yield a copy of their items. An invalid value fails with its own message.
Expected<std::vector<Value>> Value::iterate() const {
    if (const Object* object = as_object()) {
        if (std::optional<Items> items = object->iterate()) return std::move(*items);
        return fail(ErrorKind::invalid_operation, fmt::format("{} is not iterable", kind_name(kind_)));
    }
    switch (kind_) {
        case ValueKind::undefined: return fail(ErrorKind::undefined, "an undefined value can't be iterated");
        case ValueKind::sequence:
        case ValueKind::iterator: return *as_sequence();
        case ValueKind::map: {
            Items keys;
            keys.reserve(as_map()->size());
            for (const auto& entry : *as_map()) keys.push_back(entry.first);
            return keys;
        }
        case ValueKind::string: {
            Items points;
            const std::string& text = held_text(data_);
            for (const str::utf8::CodePoint c : str::utf8::code_points(text)) {
                points.push_back(string(text.substr(c.offset, c.length)));
            }
            return points;
        }
        case ValueKind::invalid: return fail(ErrorKind::invalid_operation, held_text(data_));
        default: return fail(ErrorKind::invalid_operation, fmt::format("{} is not iterable", kind_name(kind_)));
    }
}

// Strings are copied straight out; every other kind renders through append_to.
std::string Value::to_string() const {
    if (kind_ == ValueKind::string) return held_text(data_);
    std::string out;
    append_to(out);
    return out;
}

// Only lists, maps and plain objects open a display level, and object-backed maps and lists carry
// those kinds too. The level ends when this returns, so the depth follows the current nesting, not
// the total.
void Value::append_to(std::string& out) const {
    if (kind_ == ValueKind::sequence || kind_ == ValueKind::map || kind_ == ValueKind::plain_object) {
        DisplayLevel level;
        if (level.too_deep()) {
            t_display_cut = true;
            out += "...";
            return;
        }
        append_nested(out);
        return;
    }
    append_nested(out);
}

// Tells whether any display on this thread was cut since the last call, and resets the flag.
bool Value::display_was_cut() noexcept { return std::exchange(t_display_cut, false); }

// At top level, undefined and none render as nothing and strings render raw. Inside lists and
// maps, append_repr quotes strings and goes back through append_to for the depth bound.
void Value::append_nested(std::string& out) const {
    if (const Object* object = as_object()) {
        object->display(out);
        return;
    }
    switch (kind_) {
        case ValueKind::undefined:
        case ValueKind::none: return;
        case ValueKind::boolean: out += scalar_.boolean ? "true" : "false"; return;
        case ValueKind::number:
            if (float_) {
                detail::append_float(out, scalar_.floating);
            } else {
                fmt::format_to(std::back_inserter(out), "{}", scalar_.integer);
            }
            return;
        case ValueKind::string:
        case ValueKind::bytes: out += held_text(data_); return;
        case ValueKind::sequence: {
            out += '[';
            bool first = true;
            for (const Value& item : *as_sequence()) {
                if (!first) out += ", ";
                first = false;
                append_repr(out, item);
            }
            out += ']';
            return;
        }
        case ValueKind::map: {
            out += '{';
            bool first = true;
            for (const auto& [key, item] : *as_map()) {
                if (!first) out += ", ";
                first = false;
                append_repr(out, key);
                out += ": ";
                append_repr(out, item);
            }
            out += '}';
            return;
        }
        // Iterators are not expanded.
        case ValueKind::iterator: out += "<iterator>"; return;
        case ValueKind::plain_object: return;
        case ValueKind::invalid: out += "<invalid value: " + held_text(data_) + ">"; return;
    }
}

// Undefined reads "undefined" only at top level; inside a list it reads "none".
std::string Value::repr() const {
    std::string out;
    if (const Object* object = as_object()) {
        object->debug(out);
    } else if (kind_ == ValueKind::undefined) {
        out = "undefined";
    } else {
        append_repr(out, *this);
    }
    return out;
}

// Numbers compare by value across kinds, with booleans as 1 and 0, so true == 1 and 1 == 1.0, but
// a number never equals a string. Two integers compare exactly, not through double, where 2^53 and
// 2^53 + 1 would look equal. NaN equals nothing.
bool operator==(const Value& left, const Value& right) noexcept {
    auto numeric = [](const Value& value) -> std::optional<double> {
        if (std::optional<bool> truth = value.as_bool()) return *truth ? 1.0 : 0.0;
        return value.as_double();
    };
    if (left.kind_ == ValueKind::number || right.kind_ == ValueKind::number) {
        if (left.is_integer() && right.is_integer()) return left.scalar_.integer == right.scalar_.integer;
        std::optional<double> a = numeric(left);
        std::optional<double> b = numeric(right);
        return a && b && *a == *b;
    }
    if (left.kind_ != right.kind_) return false;
    // Objects are equal only when they share the same data_ pointer.
    if (left.as_object() != nullptr || right.as_object() != nullptr) return left.data_ == right.data_;
    switch (left.kind_) {
        case ValueKind::undefined:
        case ValueKind::none: return true;
        case ValueKind::boolean: return left.scalar_.boolean == right.scalar_.boolean;
        case ValueKind::string:
        case ValueKind::bytes:
        case ValueKind::invalid: return held_text(left.data_) == held_text(right.data_);
        case ValueKind::sequence:
        // Lists compare item by item through this operator, so [1] equals [1.0]. An iterator never
        // equals a list, since their kinds differ.
        case ValueKind::iterator: return *left.as_sequence() == *right.as_sequence();
        // Maps ignore entry order: the sizes must match and each key must find an equal value in
        // the other map.
        case ValueKind::map: {
            const Map& a = *left.as_map();
            const Map& b = *right.as_map();
            if (a.size() != b.size()) return false;
            for (const auto& [key, item] : a) {
                const Value* other = b.find(key);
                if (other == nullptr || !(*other == item)) return false;
            }
            return true;
        }
        default: return left.data_ == right.data_;
    }
}

// Duplicate keys collapse, keeping the first position with the last value.
Map::Map(std::vector<Entry> entries) {
    entries_.reserve(entries.size());
    for (Entry& entry : entries) insert_or_assign(std::move(entry.first), std::move(entry.second));
}

// String keys go through the name lookup. Any other key is matched with operator==, so a key of 1
// also finds an entry under 1.0 or true.
const Value* Map::find(const Value& key) const noexcept {
    if (key.is_string()) return find(std::string_view(*key.as_string()));
    for (const Entry& entry : entries_) {
        if (entry.first == key) return &entry.second;
    }
    return nullptr;
}

const Value* Map::find(std::string_view key) const noexcept {
    for (const Entry& entry : entries_) {
        if (!entry.first.is_string()) continue;
        if (detail::same_name(held_text(entry.first.data_), key)) return &entry.second;
    }
    return nullptr;
}

// Matching uses operator==, so a key of 1.0 overwrites the value under 1 and the stored key stays
// 1. Each insert scans every entry.
void Map::insert_or_assign(Value key, Value value) {
    for (Entry& entry : entries_) {
        if (entry.first == key) {
            entry.second = std::move(value);
            return;
        }
    }
    entries_.emplace_back(std::move(key), std::move(value));
}

// Matches existing string keys byte for byte, and otherwise appends a new string key.
void Map::insert_or_assign(std::string_view key, Value value) {
    for (Entry& entry : entries_) {
        if (entry.first.is_string() && *entry.first.as_string() == key) {
            entry.second = std::move(value);
            return;
        }
    }
    entries_.emplace_back(Value::string(std::string(key)), std::move(value));
}

}  // namespace halvern::view::jinja::lang

/*
 * Implements the JSON value containers. Object keeps its members in a vector in insertion order
 * and finds keys by linear scan. Both constructors merge repeated keys. operator[] and
 * insert_or_assign append only when find misses, so together they keep each key once. Value's
 * typed accessors panic with a message naming the held and the wanted kind. Equality of objects
 * does not depend on member order.
 */
#include <halvern/json/value.hpp>
#include <halvern/panic.hpp>

#include "json/repeated_keys.hpp"

#include <fmt/format.h>

#include <algorithm>

namespace halvern::json {

namespace {

[[noreturn]] void wrong_kind(Kind held, Kind wanted) {
    panic(fmt::format("the JSON value is {}, not {}", kind_name(held), kind_name(wanted)));
}

}  // namespace

std::string_view kind_name(Kind kind) noexcept {
    switch (kind) {
        case Kind::null:
            return "null";
        case Kind::boolean:
            return "boolean";
        case Kind::number:
            return "number";
        case Kind::string:
            return "string";
        case Kind::array:
            return "array";
        case Kind::object:
            return "object";
    }
    // Reached only for a value outside the listed enumerators.
    return "unknown";
}

Object::Object(std::initializer_list<Member> members) : members_(members) {
    // A repeated key keeps its first position and takes the last value given: {a:1, b:2, a:3}
    // becomes {a:3, b:2}. The list of repeats is not kept.
    merge_repeated_keys(members_);
}

Object::Object(std::vector<Member> members) : members_(std::move(members)) {
    merge_repeated_keys(members_);
}

Value* Object::find(std::string_view key) noexcept {
    for (Member& member : members_) {
        if (member.key == key) return &member.value;
    }
    return nullptr;
}

const Value* Object::find(std::string_view key) const noexcept {
    for (const Member& member : members_) {
        if (member.key == key) return &member.value;
    }
    return nullptr;
}

Value& Object::operator[](std::string_view key) {
    if (Value* value = find(key)) return *value;
    return members_.emplace_back(std::string(key), Value()).value;
}

Value& Object::insert_or_assign(std::string key, Value value) {
    if (Value* present = find(key)) {
        *present = std::move(value);
        return *present;
    }
    return members_.emplace_back(std::move(key), std::move(value)).value;
}

std::optional<Value> Object::take(std::string_view key) {
    // Removes the first member with the key. erase shifts the later members down and keeps their
    // order.
    auto it = std::find_if(members_.begin(), members_.end(),
                           [&](const Member& member) { return member.key == key; });
    if (it == members_.end()) return std::nullopt;
    std::optional<Value> value(std::move(it->value));
    members_.erase(it);
    return value;
}

// True exactly when a member with the key was present and removed.
bool Object::erase(std::string_view key) { return take(key).has_value(); }

bool operator==(const Object& left, const Object& right) {
    // The constructors and the inserting methods keep keys distinct. So equal sizes, plus a match
    // in `right` with an equal value for every left member, means both hold the same members in
    // any order.
    if (left.size() != right.size()) return false;
    for (const Member& member : left) {
        const Value* other = right.find(member.key);
        if (other == nullptr || !(*other == member.value)) return false;
    }
    return true;
}

bool Value::as_bool() const {
    if (const bool* value = if_bool()) return *value;
    // wrong_kind never returns, so no return statement follows it.
    wrong_kind(kind(), Kind::boolean);
}

const Number& Value::as_number() const {
    if (const Number* value = if_number()) return *value;
    wrong_kind(kind(), Kind::number);
}

const std::string& Value::as_string() const {
    if (const std::string* value = if_string()) return *value;
    wrong_kind(kind(), Kind::string);
}

const Array& Value::as_array() const {
    if (const Array* value = if_array()) return *value;
    wrong_kind(kind(), Kind::array);
}

const Object& Value::as_object() const {
    if (const Object* value = if_object()) return *value;
    wrong_kind(kind(), Kind::object);
}

Array& Value::as_array() {
    if (Array* value = if_array()) return *value;
    wrong_kind(kind(), Kind::array);
}

Object& Value::as_object() {
    if (Object* value = if_object()) return *value;
    wrong_kind(kind(), Kind::object);
}

}  // namespace halvern::json

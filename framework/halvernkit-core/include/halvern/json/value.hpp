#pragma once

#include <halvern/json/number.hpp>

#include <concepts>
#include <cstddef>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace halvern::json {

class Value;
struct Member;

/// A JSON array.
using Array = std::vector<Value>;

/// A JSON object whose members keep their insertion order. Each key is held once: setting a key
/// that is present replaces its value in its place. Lookups compare keys in order, which is
/// quickest for the small objects JSON mostly carries; objects of thousands of members are better
/// read by iterating.
class Object {
public:
    Object() = default;
    Object(const Object& other);
    Object(Object&& other) noexcept;
    Object& operator=(const Object& other);
    Object& operator=(Object&& other) noexcept;
    ~Object();
    /// The members in order; a key that comes again replaces the earlier value and keeps the
    /// earlier key's position (the reader's rule for repeated keys).
    Object(std::initializer_list<Member> members);
    explicit Object(std::vector<Member> members);

    std::size_t size() const noexcept;
    bool empty() const noexcept;
    void reserve(std::size_t count);
    void clear() noexcept;

    Member* begin() noexcept;
    Member* end() noexcept;
    const Member* begin() const noexcept;
    const Member* end() const noexcept;

    /// The value of `key`, or nullptr. The pointer lives until the object next changes.
    Value* find(std::string_view key) noexcept;
    const Value* find(std::string_view key) const noexcept;
    bool contains(std::string_view key) const noexcept { return find(key) != nullptr; }

    /// The value of `key`, appended as null when absent.
    Value& operator[](std::string_view key);
    /// Sets `key`: a present key keeps its position and takes `value`; a new key goes last.
    Value& insert_or_assign(std::string key, Value value);
    /// Removes `key`, keeping the others in order, and hands back its value (none when absent).
    std::optional<Value> take(std::string_view key);
    /// Removes `key`, keeping the others in order; false when it was absent.
    bool erase(std::string_view key);

    /// Equal when both hold the same keys with equal values, whatever their order.
    friend bool operator==(const Object& left, const Object& right);

private:
    friend class Reader;  // the parser's event handler, which applies the repeated-key rule itself

    std::vector<Member> members_;
};

/// The six kinds of JSON value, in the order `Value` holds them.
enum class Kind { null, boolean, number, string, array, object };

/// A JSON value: null, a boolean, a number (its exact text), a string (UTF-8), an array or an
/// object. It owns everything it holds; moving it is cheap and never throws, copying is deep.
class Value {
public:
    Value() noexcept = default;
    Value(std::nullptr_t) noexcept {}
    /// `bool` itself only, so that nothing else (a pointer, a wide or UTF-8 string literal, a
    /// floating-point value) becomes a truth value by conversion.
    template <std::same_as<bool> T>
    Value(T value) noexcept : data_(std::in_place_type<bool>, value) {}
    template <Integer T>
    Value(T value) : data_(std::in_place_type<Number>, Number::from(value)) {}
    /// The shortest text that reads back as `value`; null for infinities and NaN, which JSON
    /// cannot write.
    template <std::floating_point T>
    Value(T value) {
        if (std::optional<Number> number = Number::from(value)) data_.emplace<Number>(std::move(*number));
    }
    Value(Number value) noexcept : data_(std::in_place_type<Number>, std::move(value)) {}
    Value(std::string value) noexcept : data_(std::in_place_type<std::string>, std::move(value)) {}
    Value(std::string_view value) : data_(std::in_place_type<std::string>, value) {}
    Value(const char* value) : data_(std::in_place_type<std::string>, value) {}
    Value(Array value) noexcept : data_(std::in_place_type<Array>, std::move(value)) {}
    Value(Object value) noexcept : data_(std::in_place_type<Object>, std::move(value)) {}

    Kind kind() const noexcept { return static_cast<Kind>(data_.index()); }
    bool is_null() const noexcept { return kind() == Kind::null; }
    bool is_bool() const noexcept { return kind() == Kind::boolean; }
    bool is_number() const noexcept { return kind() == Kind::number; }
    bool is_string() const noexcept { return kind() == Kind::string; }
    bool is_array() const noexcept { return kind() == Kind::array; }
    bool is_object() const noexcept { return kind() == Kind::object; }

    /// The held value when the value is of that kind, else nullptr.
    const bool* if_bool() const noexcept { return std::get_if<bool>(&data_); }
    const Number* if_number() const noexcept { return std::get_if<Number>(&data_); }
    const std::string* if_string() const noexcept { return std::get_if<std::string>(&data_); }
    const Array* if_array() const noexcept { return std::get_if<Array>(&data_); }
    const Object* if_object() const noexcept { return std::get_if<Object>(&data_); }
    bool* if_bool() noexcept { return std::get_if<bool>(&data_); }
    Number* if_number() noexcept { return std::get_if<Number>(&data_); }
    std::string* if_string() noexcept { return std::get_if<std::string>(&data_); }
    Array* if_array() noexcept { return std::get_if<Array>(&data_); }
    Object* if_object() noexcept { return std::get_if<Object>(&data_); }

    /// The held value; panics when the value is of another kind, which is the caller's fault
    /// (check `kind()` or use `if_…` for values from outside).
    bool as_bool() const;
    const Number& as_number() const;
    const std::string& as_string() const;
    const Array& as_array() const;
    const Object& as_object() const;
    Array& as_array();
    Object& as_object();

    /// Structural equality: numbers by their text, objects whatever their member order.
    friend bool operator==(const Value& left, const Value& right) = default;

private:
    std::variant<std::monostate, bool, Number, std::string, Array, Object> data_;
};

/// One member of an object.
struct Member {
    std::string key;
    Value value;

    friend bool operator==(const Member&, const Member&) = default;
};

// Defined here, where `Member` is complete: the vector's members are constexpr, and some
// compilers instantiate those as soon as they are named (by `Value`'s constructors, say).
inline Object::Object(const Object& other) = default;
inline Object::Object(Object&& other) noexcept = default;
inline Object& Object::operator=(const Object& other) = default;
inline Object& Object::operator=(Object&& other) noexcept = default;
inline Object::~Object() = default;
inline std::size_t Object::size() const noexcept { return members_.size(); }
inline bool Object::empty() const noexcept { return members_.empty(); }
inline void Object::reserve(std::size_t count) { members_.reserve(count); }
inline void Object::clear() noexcept { members_.clear(); }
inline Member* Object::begin() noexcept { return members_.data(); }
inline Member* Object::end() noexcept { return members_.data() + members_.size(); }
inline const Member* Object::begin() const noexcept { return members_.data(); }
inline const Member* Object::end() const noexcept { return members_.data() + members_.size(); }

/// "null", "boolean", "number", "string", "array" or "object".
std::string_view kind_name(Kind kind) noexcept;

}  // namespace halvern::json

#pragma once

#include <halvern/json/error.hpp>
#include <halvern/json/parse.hpp>
#include <halvern/json/value.hpp>
#include <halvern/json/write.hpp>

#include <concepts>
#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace halvern::json {

/// How values of `T` become JSON and come back. A specialisation provides either or both of
///   static Expected<Value> to_json(const T& value);
///   static Expected<T> from_json(const Value& value);
/// Specialise it for your own types, or describe a struct as a record (record.hpp). Errors of
/// `from_json` name the offending value's path through `Error::in_member` / `in_element`.
template <class T>
struct Convert;

template <class T>
concept Writable = requires(const T& value) {
    { Convert<T>::to_json(value) } -> std::same_as<Expected<Value>>;
};

template <class T>
concept Readable = requires(const Value& value) {
    { Convert<T>::from_json(value) } -> std::same_as<Expected<T>>;
};

namespace detail {
// Out of line: the checks every integer and float conversion shares.
Expected<std::int64_t> read_signed(const Value& value, std::int64_t min, std::int64_t max);
Expected<std::uint64_t> read_unsigned(const Value& value, std::uint64_t max);
Expected<double> read_double(const Value& value, double max);
Expected<Value> float_to_json(std::optional<Number> number);
/// `error` with the position, in `text`, of the value its path leads to.
Error place_in_text(std::string_view text, Error error);
}  // namespace detail

template <Writable T>
[[nodiscard]] Expected<Value> to_json(const T& value) {
    return Convert<T>::to_json(value);
}

template <Readable T>
[[nodiscard]] Expected<T> from_json(const Value& value) {
    return Convert<T>::from_json(value);
}

/// `value` as compact JSON text.
template <Writable T>
[[nodiscard]] Expected<std::string> to_json_text(const T& value) {
    Expected<Value> json = to_json(value);
    if (!json) return std::unexpected(std::move(json).error());
    return write(*json);
}

/// Reads `text` as one `T`. A key given twice in any object is refused ("duplicate field `{}`"),
/// so that a record never silently takes one of two values. A value of the wrong shape fails with
/// its path and the line and column where it starts.
template <Readable T>
[[nodiscard]] Expected<T> from_json_text(std::string_view text) {
    Expected<Value> json = parse(text, ParseOptions{.repeated_keys = RepeatedKeys::reject});
    if (!json) return std::unexpected(std::move(json).error());
    Expected<T> read = from_json<T>(*json);
    if (!read) return std::unexpected(detail::place_in_text(text, std::move(read).error()));
    return read;
}


template <>
struct Convert<Value> {
    static Expected<Value> to_json(const Value& value) { return value; }
    static Expected<Value> from_json(const Value& value) { return value; }
};

template <>
struct Convert<Object> {
    static Expected<Value> to_json(const Object& value) { return Value(value); }
    static Expected<Object> from_json(const Value& value);
};

template <>
struct Convert<Array> {
    static Expected<Value> to_json(const Array& value) { return Value(value); }
    static Expected<Array> from_json(const Value& value);
};

template <>
struct Convert<Number> {
    static Expected<Value> to_json(const Number& value) { return Value(value); }
    static Expected<Number> from_json(const Value& value);
};

template <>
struct Convert<bool> {
    static Expected<Value> to_json(bool value) { return Value(value); }
    static Expected<bool> from_json(const Value& value);
};

template <>
struct Convert<std::string> {
    static Expected<Value> to_json(const std::string& value) { return Value(value); }
    static Expected<std::string> from_json(const Value& value);
};

template <>
struct Convert<std::string_view> {
    static Expected<Value> to_json(std::string_view value) { return Value(value); }
};

template <Integer T>
struct Convert<T> {
    static Expected<Value> to_json(T value) { return Value(value); }
    static Expected<T> from_json(const Value& value) {
        if constexpr (std::is_signed_v<T>) {
            auto read = detail::read_signed(value, std::numeric_limits<T>::min(),
                                            std::numeric_limits<T>::max());
            if (!read) return std::unexpected(std::move(read).error());
            return static_cast<T>(*read);
        } else {
            auto read = detail::read_unsigned(value, std::numeric_limits<T>::max());
            if (!read) return std::unexpected(std::move(read).error());
            return static_cast<T>(*read);
        }
    }
};

/// Infinities and NaN have no JSON form: writing one fails with "not a JSON number".
template <std::floating_point T>
    requires(std::same_as<T, float> || std::same_as<T, double>)
struct Convert<T> {
    static Expected<Value> to_json(T value) { return detail::float_to_json(Number::from(value)); }
    static Expected<T> from_json(const Value& value) {
        auto read = detail::read_double(value, std::numeric_limits<T>::max());
        if (!read) return std::unexpected(std::move(read).error());
        return static_cast<T>(*read);
    }
};

/// None is null, both ways; a record field of this type may also be missing.
template <class T>
struct Convert<std::optional<T>> {
    static Expected<Value> to_json(const std::optional<T>& value)
        requires Writable<T>
    {
        if (!value) return Value();
        return Convert<T>::to_json(*value);
    }
    static Expected<std::optional<T>> from_json(const Value& value)
        requires Readable<T>
    {
        if (value.is_null()) return std::optional<T>();
        Expected<T> read = Convert<T>::from_json(value);
        if (!read) return std::unexpected(std::move(read).error());
        return std::optional<T>(std::move(*read));
    }
};

template <class T>
struct Convert<std::vector<T>> {
    static Expected<Value> to_json(const std::vector<T>& items)
        requires Writable<T>
    {
        Array array;
        array.reserve(items.size());
        for (const T& item : items) {
            Expected<Value> json = Convert<T>::to_json(item);
            if (!json) return std::unexpected(std::move(json).error().in_element(array.size()));
            array.push_back(std::move(*json));
        }
        return Value(std::move(array));
    }
    static Expected<std::vector<T>> from_json(const Value& value)
        requires Readable<T>
    {
        const Array* array = value.if_array();
        if (array == nullptr) return std::unexpected(Error::invalid_type(value, "an array"));
        std::vector<T> items;
        items.reserve(array->size());
        for (const Value& element : *array) {
            Expected<T> item = Convert<T>::from_json(element);
            if (!item) return std::unexpected(std::move(item).error().in_element(items.size()));
            items.push_back(std::move(*item));
        }
        return items;
    }
};

/// An object; its members are read in document order and written in key order.
template <class T>
struct Convert<std::map<std::string, T>> {
    static Expected<Value> to_json(const std::map<std::string, T>& entries)
        requires Writable<T>
    {
        Object object;
        object.reserve(entries.size());
        for (const auto& [key, entry] : entries) {
            Expected<Value> json = Convert<T>::to_json(entry);
            if (!json) return std::unexpected(std::move(json).error().in_member(key));
            object.insert_or_assign(key, std::move(*json));
        }
        return Value(std::move(object));
    }
    static Expected<std::map<std::string, T>> from_json(const Value& value)
        requires Readable<T>
    {
        const Object* object = value.if_object();
        if (object == nullptr) return std::unexpected(Error::invalid_type(value, "an object"));
        std::map<std::string, T> entries;
        for (const Member& member : *object) {
            Expected<T> entry = Convert<T>::from_json(member.value);
            if (!entry) return std::unexpected(std::move(entry).error().in_member(member.key));
            entries.emplace(member.key, std::move(*entry));
        }
        return entries;
    }
};

}  // namespace halvern::json

#pragma once

#include <halvern/json/convert.hpp>

#include <fmt/format.h>

#include <concepts>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>

namespace halvern::json {

/// One field of a record: its JSON key and the data member that holds it.
template <class Owner, class Type>
struct Field {
    std::string_view key;
    Type Owner::*member;
};

template <class Owner, class Type>
constexpr Field<Owner, Type> field(std::string_view key, Type Owner::*member) {
    return {key, member};
}

/// A struct whose JSON form is an object of its fields, in the order listed. It says so with two
/// static members:
///   static constexpr std::string_view json_name = "Address";   // errors say "struct Address"
///   static constexpr auto json_fields() {
///       return std::tuple{json::field("email", &Address::email), json::field("name", &Address::name)};
///   }
/// Reading takes an object (other keys are ignored; a missing field fails with "missing field
/// `{}`" unless its type is an optional, which is then none) or an array of exactly the fields'
/// values in order ("invalid length {}, expected struct Address with 2 elements" otherwise).
template <class T>
concept Record = requires {
    { T::json_name } -> std::convertible_to<std::string_view>;
    T::json_fields();
};

namespace detail {

template <class T>
inline constexpr bool kIsOptional = false;
template <class T>
inline constexpr bool kIsOptional<std::optional<T>> = true;

template <class Owner, class Type>
bool write_field(Object& object, const Owner& record, const Field<Owner, Type>& field,
                 std::optional<Error>& failure) {
    Expected<Value> json = Convert<Type>::to_json(record.*field.member);
    if (!json) {
        failure = std::move(json).error().in_member(field.key);
        return false;
    }
    object.insert_or_assign(std::string(field.key), std::move(*json));
    return true;
}

template <class Owner, class Type>
bool read_field(Owner& record, const Value* json, const Field<Owner, Type>& field,
                std::optional<Error>& failure, auto&& place) {
    if (json == nullptr) {
        if constexpr (kIsOptional<Type>) return true;
        failure = Error::missing_field(field.key);
        return false;
    }
    Expected<Type> read = Convert<Type>::from_json(*json);
    if (!read) {
        failure = place(std::move(read).error());
        return false;
    }
    record.*field.member = std::move(*read);
    return true;
}

std::string record_length_text(std::string_view name, std::size_t count);

}  // namespace detail

template <Record T>
struct Convert<T> {
    static constexpr std::size_t kCount = std::tuple_size_v<decltype(T::json_fields())>;

    static Expected<Value> to_json(const T& record) {
        Object object;
        object.reserve(kCount);
        std::optional<Error> failure;
        std::apply([&](const auto&... fields) {
            (detail::write_field(object, record, fields, failure) && ...);
        }, T::json_fields());
        if (failure) return std::unexpected(std::move(*failure));
        return Value(std::move(object));
    }

    static Expected<T> from_json(const Value& value)
        requires std::default_initializable<T>
    {
        T record{};
        std::optional<Error> failure;
        if (const Object* object = value.if_object()) {
            std::apply([&](const auto&... fields) {
                (detail::read_field(record, object->find(fields.key), fields, failure,
                                    [&](Error error) { return std::move(error).in_member(fields.key); }) &&
                 ...);
            }, T::json_fields());
        } else if (const Array* array = value.if_array()) {
            if (array->size() != kCount) {
                return std::unexpected(Error::invalid_length(
                    array->size(), detail::record_length_text(T::json_name, kCount)));
            }
            std::size_t index = 0;
            std::apply([&](const auto&... fields) {
                ((detail::read_field(record, &(*array)[index], fields, failure,
                                     [&](Error error) { return std::move(error).in_element(index); }) &&
                  (++index, true)) &&
                 ...);
            }, T::json_fields());
        } else {
            return std::unexpected(Error::invalid_type(value, fmt::format("struct {}", T::json_name)));
        }
        if (failure) return std::unexpected(std::move(*failure));
        return record;
    }
};

}  // namespace halvern::json

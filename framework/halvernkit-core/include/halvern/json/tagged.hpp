#pragma once

#include <halvern/json/convert.hpp>
#include <halvern/json/record.hpp>

#include <fmt/format.h>

#include <array>
#include <concepts>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

namespace halvern::json {

/// A struct holding a `std::variant` of records whose JSON form is one object: the member
/// `json_tag` names the alternative, and the alternative's own fields stand beside it, in any
/// order. It says so with four static members:
///   struct Source {
///       std::variant<Bytes, Path> value;
///       static constexpr std::string_view json_name = "Source";  // "internally tagged enum Source"
///       static constexpr std::string_view json_tag = "from";
///       static constexpr auto json_variant = &Source::value;
///   };
/// and each alternative is a `Record` that also names its tag value:
///   static constexpr std::string_view json_tag_value = "bytes";
/// Writing puts the tag first, then the alternative's fields. Reading takes only an object; a
/// missing tag is "missing field `from`", one that isn't a string expects "variant identifier",
/// and an unknown one is "unknown variant `{}`, expected one of `bytes`, `path`".
template <class T>
concept Tagged = requires {
    { T::json_name } -> std::convertible_to<std::string_view>;
    { T::json_tag } -> std::convertible_to<std::string_view>;
    T::json_variant;
};

namespace detail {

template <class V>
struct TaggedAlternatives;

template <class... Alternatives>
struct TaggedAlternatives<std::variant<Alternatives...>> {
    static constexpr std::array<std::string_view, sizeof...(Alternatives)> kNames{Alternatives::json_tag_value...};

    /// The alternative whose tag value is `tag`, read from `value`; false when none has it.
    template <class V>
    static bool read(std::string_view tag, const Value& value, V& out, std::optional<Error>& failure) {
        return (read_one<Alternatives>(tag, value, out, failure) || ...);
    }

private:
    template <class A, class V>
    static bool read_one(std::string_view tag, const Value& value, V& out, std::optional<Error>& failure) {
        if (tag != A::json_tag_value) return false;
        Expected<A> read = Convert<A>::from_json(value);
        if (read) {
            out = std::move(*read);
        } else {
            failure = std::move(read).error();
        }
        return true;
    }
};

/// "unknown variant `{}`, expected one of `a`, `b`".
Error unknown_variant(std::string_view tag, const std::string_view* names, std::size_t count);
/// The object `tag_key: tag_value` followed by the members of `fields`, an object.
Value tagged_object(std::string_view tag_key, std::string_view tag_value, Value fields);

}  // namespace detail

template <Tagged T>
struct Convert<T> {
    using Variant = std::remove_cvref_t<decltype(std::declval<T&>().*T::json_variant)>;
    using Alternatives = detail::TaggedAlternatives<Variant>;

    static Expected<Value> to_json(const T& tagged) {
        return std::visit(
            [](const auto& alternative) -> Expected<Value> {
                using A = std::remove_cvref_t<decltype(alternative)>;
                Expected<Value> fields = Convert<A>::to_json(alternative);
                if (!fields) return fields;
                return detail::tagged_object(T::json_tag, A::json_tag_value, std::move(*fields));
            },
            tagged.*T::json_variant);
    }

    static Expected<T> from_json(const Value& value)
        requires std::default_initializable<T>
    {
        const Object* object = value.if_object();
        if (object == nullptr) {
            return std::unexpected(Error::invalid_type(value, fmt::format("internally tagged enum {}", T::json_name)));
        }
        const Value* tag = object->find(T::json_tag);
        if (tag == nullptr) return std::unexpected(Error::missing_field(T::json_tag));
        const std::string* name = tag->if_string();
        if (name == nullptr) return std::unexpected(Error::invalid_type(*tag, "variant identifier").in_member(T::json_tag));
        T tagged{};
        std::optional<Error> failure;
        if (!Alternatives::read(*name, value, tagged.*T::json_variant, failure)) {
            return std::unexpected(
                detail::unknown_variant(*name, Alternatives::kNames.data(), Alternatives::kNames.size()).in_member(T::json_tag));
        }
        if (failure) return std::unexpected(std::move(*failure));
        return tagged;
    }
};

}  // namespace halvern::json

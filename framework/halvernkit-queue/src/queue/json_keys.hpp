#pragma once

#include <halvern/json/convert.hpp>

#include <string_view>
#include <utility>

// Reading one key of a queue record's JSON object, with the reader's errors placed at the key.
namespace halvern::json::keys {

/// A key that must be there, read as `T`.
template <class T>
Expected<T> required(const Object& object, std::string_view key) {
    const Value* value = object.find(key);
    if (value == nullptr) return std::unexpected(Error::missing_field(key));
    Expected<T> read = from_json<T>(*value);
    if (!read) return std::unexpected(std::move(read).error().in_member(key));
    return read;
}

/// A key that may be missing: then `fallback`. Null reads as none only where `T` is an optional.
template <class T>
Expected<T> optional_key(const Object& object, std::string_view key, T fallback = {}) {
    const Value* value = object.find(key);
    if (value == nullptr) return fallback;
    Expected<T> read = from_json<T>(*value);
    if (!read) return std::unexpected(std::move(read).error().in_member(key));
    return read;
}

}  // namespace halvern::json::keys

#pragma once

#include <halvern/hash.hpp>
#include <halvern/model/write/pending_values.hpp>

#include <string>
#include <type_traits>

namespace halvern::model::write {

/// The value of a password column: the hash of `plain`, made when the write resolves its values
/// (on the blocking pool, through the model factory's hashing, which a factory scope caches).
/// A password of more than 72 bytes fails there with the hasher's error.
[[nodiscard]] ValueSource<hash::PasswordHash> hashed_password(std::string plain);

/// Whether `V` given for a field of type `T` is a plain password: any value other than a
/// `PasswordHash` set on a stored hash, which the write must hash first.
template <class T, class V>
inline constexpr bool is_plain_for_hash =
    std::is_same_v<T, hash::PasswordHash> && !std::is_same_v<std::remove_cvref_t<V>, hash::PasswordHash>;
[[nodiscard]] inline ValueSource<hash::PasswordHash> hashed_password(const hash::Password& plain) {
    return hashed_password(plain.as_str());
}

}  // namespace halvern::model::write

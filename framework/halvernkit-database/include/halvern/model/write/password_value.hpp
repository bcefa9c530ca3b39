#pragma once

#include <halvern/hash.hpp>
#include <halvern/model/write/pending_values.hpp>

#include <string>

namespace halvern::model::write {

/// The value of a password column: the hash of `plain`, made when the write resolves its values
/// (on the blocking pool, through the model factory's hashing, which a factory scope caches).
/// A password of more than 72 bytes fails there with the hasher's error.
[[nodiscard]] ValueSource<hash::PasswordHash> hashed_password(std::string plain);
[[nodiscard]] inline ValueSource<hash::PasswordHash> hashed_password(const hash::Password& plain) {
    return hashed_password(plain.as_str());
}

}  // namespace halvern::model::write

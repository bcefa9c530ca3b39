/*
 * Defers password hashing into a pending write value. Its task hashes the plain text through the
 * factory and wraps the result as a password hash. A hashing error comes back as the task's error.
 */
#include <halvern/model/write/password_value.hpp>

#include <halvern/model/factory.hpp>

namespace halvern::model::write {
namespace {

task::Task<Result<hash::PasswordHash>> hash_when_run(std::string plain) {
    auto made = co_await factory::hash_password(std::move(plain));
    if (!made) co_return std::unexpected(std::move(made).error());
    co_return hash::PasswordHash(std::move(*made));
}

}  // namespace

ValueSource<hash::PasswordHash> hashed_password(std::string plain) {
    return ValueSource<hash::PasswordHash>::pending(hash_when_run(std::move(plain)));
}

}  // namespace halvern::model::write

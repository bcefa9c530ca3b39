/*
 * Reads the bcrypt cost from the current context's configuration, so the one-argument rehash
 * checks compare against it; `caller` names the asker for `expect_current`.
 */
#include <halvern/hash.hpp>

#include <halvern/config/config.hpp>
#include <halvern/context/context.hpp>

namespace halvern::hash {

std::uint32_t configured_rounds(std::string_view caller) {
    return context::Context::expect_current(caller).config()->hashing.rounds;
}

bool needs_rehash(std::string_view hash) { return needs_rehash(hash, configured_rounds("halvern::hash::needs_rehash()")); }

bool needs_rehash(const PasswordHash& hash) { return needs_rehash(std::string_view(hash.as_str())); }

}  // namespace halvern::hash

#include <halvern/auth/remember_token.hpp>

#include <halvern/crypt/constant_time.hpp>

namespace halvern::auth::remember_token {

bool RememberToken::matches(std::string_view token) const noexcept { return crypt::constant_time_eq(text_, token); }

}  // namespace halvern::auth::remember_token

#include <halvern/hash.hpp>

#include <halvern/crypt/constant_time.hpp>
#include <halvern/task/blocking.hpp>
#include <halvern/task/spawn.hpp>

#include "crypt/random.hpp"

#include <crypt.h>

#include <fmt/format.h>

#include <array>
#include <cstring>
#include <expected>
#include <memory>

namespace halvern::hash {
namespace {

constexpr std::size_t kSaltBytes = 16;

// crypt_rn's working area (32 KiB, so on the heap), wiped afterwards: it held the password.
struct CryptArea {
    std::unique_ptr<crypt_data> data = std::make_unique<crypt_data>();
    CryptArea() = default;
    CryptArea(const CryptArea&) = delete;
    CryptArea& operator=(const CryptArea&) = delete;
    ~CryptArea() { explicit_bzero(data.get(), sizeof(crypt_data)); }
};

std::string_view first_72_bytes(std::string_view password) noexcept {
    return password.substr(0, std::min(password.size(), kMaxPasswordBytes));
}

// A "$2y$" hash at `rounds` with fresh salt; on failure the reason's text. Runs on the pool.
std::expected<std::string, std::string> bcrypt_hash(const std::string& password, std::uint32_t rounds) {
    std::array<std::uint8_t, kSaltBytes> salt{};
    std::string failure;
    if (!crypt::detail::random_bytes(salt, failure)) {
        return std::unexpected(fmt::format("the operating system couldn't provide random bytes ({})", failure));
    }
    std::array<char, CRYPT_GENSALT_OUTPUT_SIZE> setting{};
    if (crypt_gensalt_rn("$2y$", rounds, reinterpret_cast<const char*>(salt.data()), static_cast<int>(salt.size()),
                         setting.data(), static_cast<int>(setting.size())) == nullptr) {
        return std::unexpected(fmt::format("bcrypt couldn't make a salt: {}", std::strerror(errno)));
    }
    CryptArea area;
    const char* hashed = crypt_rn(password.c_str(), setting.data(), area.data.get(), sizeof(crypt_data));
    if (hashed == nullptr || hashed[0] == '*') {
        return std::unexpected(fmt::format("bcrypt failed: {}", std::strerror(errno)));
    }
    return std::string(hashed);
}

// Whether bcrypt of `password` with the stored hash's setting gives the stored hash.
bool bcrypt_matches(const std::string& password, const std::string& stored) {
    CryptArea area;
    const char* hashed = crypt_rn(password.c_str(), stored.c_str(), area.data.get(), sizeof(crypt_data));
    if (hashed == nullptr || hashed[0] == '*') return false;
    return crypt::constant_time_eq(hashed, stored);
}

task::Task<bool> check(std::string password, std::string stored) {
    auto work = [password = std::move(password), stored = std::move(stored)] {
        return bcrypt_matches(password, stored);
    };
    co_return co_await task::spawn_blocking(std::move(work));
}

// One hashing at the configured cost whose result is thrown away: an answer that needs no real
// check still takes as long as one.
task::Task<void> timing_hash(std::string password, std::uint32_t rounds) {
    auto work = [password = std::move(password), rounds] { (void)bcrypt_hash(password, rounds); };
    co_await task::spawn_blocking(std::move(work));
}

}  // namespace

task::Task<Result<PasswordHash>> make(std::string password, std::source_location location) {
    const std::uint32_t rounds = configured_rounds("halvern::hash::make()");
    if (password.size() > kMaxPasswordBytes) {
        co_return std::unexpected(error::Error::make_with_status(422, PasswordTooLong{}, location));
    }
    if (password.find('\0') != std::string::npos) {
        co_return std::unexpected(error::Error::make_with_status(422, PasswordContainsNul{}, location));
    }
    auto work = [password = std::move(password), rounds] { return bcrypt_hash(password, rounds); };
    auto hashed = co_await task::spawn_blocking(std::move(work));
    if (!hashed) co_return std::unexpected(error::Error::msg(std::move(hashed).error(), location));
    co_return PasswordHash(std::move(*hashed));
}

task::Task<bool> verify(std::string password, std::optional<PasswordHash> stored) {
    const std::uint32_t rounds = configured_rounds("halvern::auth");
    std::string counted(first_72_bytes(password));
    // bcrypt would read such a password only up to its NUL: it matches nothing, after as long a
    // wait as a real check.
    if (!stored || !is_bcrypt(stored->as_str()) || password.find('\0') != std::string::npos) {
        co_await timing_hash(std::move(counted), rounds);
        co_return false;
    }
    if (!needs_rehash(stored->as_str(), rounds)) co_return co_await check(std::move(counted), stored->as_str());
    // A hash weaker than the configured cost checks faster than a real one: a timing hash in
    // parallel makes the answer take as long as one at the configured cost.
    auto timing = task::spawn(timing_hash(counted, rounds));
    const bool matched = co_await check(std::move(counted), stored->as_str());
    (void)co_await timing.join();
    co_return matched;
}

}  // namespace halvern::hash

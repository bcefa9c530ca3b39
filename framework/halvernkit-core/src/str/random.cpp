/*
 * Produces random strings and version-7 UUIDs from the kernel's getrandom. fill_random loops until
 * its buffer is full, and try_random hands it to try_random_from as the byte source. random and
 * uuid7 panic when the system gives no bytes. uuid7_from lays out a millisecond timestamp and ten
 * random bytes, and Uuid::to_string formats the 16 bytes as lowercase hex in 8-4-4-4-12 groups.
 */
#include <halvern/str/random.hpp>

#include <halvern/error/dyn_error.hpp>
#include <halvern/panic.hpp>

#include <sys/random.h>

#include <cerrno>
#include <chrono>
#include <iterator>

namespace halvern::str::random {
namespace {

[[noreturn]] void random_source_failed(std::error_code failed) {
    std::string message;
    error::append_debug_quoted(message, failed.message());
    // The error's message is quoted, and the panic shows it next to the error number.
    halvern::panic(fmt::format("the operating system couldn't provide random bytes: Os {{ code: {}, message: {} }}",
                               failed.value(), message));
}

std::uint64_t system_millis() noexcept {
    auto since = std::chrono::system_clock::now().time_since_epoch();
    auto millis = std::chrono::duration_cast<std::chrono::milliseconds>(since).count();
    // A clock set before 1970 is clamped to 0.
    return millis < 0 ? 0 : static_cast<std::uint64_t>(millis);
}

}  // namespace

std::error_code fill_random(std::span<std::uint8_t> buffer) noexcept {
    std::size_t filled = 0;
    while (filled < buffer.size()) {
        // getrandom can return fewer bytes than asked for, so each call resumes at filled; EINTR
        // retries, and any other error is returned.
        ssize_t got = ::getrandom(buffer.data() + filled, buffer.size() - filled, 0);
        if (got < 0) {
            if (errno == EINTR) continue;
            return std::error_code(errno, std::system_category());
        }
        filled += static_cast<std::size_t>(got);
    }
    return {};
}

std::expected<std::string, std::error_code> try_random(std::size_t length) {
    return try_random_from(length, [](std::span<std::uint8_t> buffer) { return fill_random(buffer); });
}

std::string random(std::size_t length) {
    auto drawn = try_random(length);
    if (!drawn) random_source_failed(drawn.error());
    return std::move(*drawn);
}

Uuid uuid7_from(std::uint64_t unix_millis, std::span<const std::uint8_t, 10> random_bytes) noexcept {
    Uuid uuid;
    // The low 48 bits of the milliseconds, big-endian, go in bytes 0 to 5; higher bits are
    // dropped.
    for (int i = 0; i < 6; ++i) uuid.bytes[i] = static_cast<std::uint8_t>(unix_millis >> (8 * (5 - i)));
    // Version 7 goes in the high nibble of byte 6, and byte 8 gets variant bits 10, so 74 of the
    // 80 random bits are used.
    uuid.bytes[6] = static_cast<std::uint8_t>(0x70 | (random_bytes[0] & 0x0F));
    uuid.bytes[7] = random_bytes[1];
    uuid.bytes[8] = static_cast<std::uint8_t>(0x80 | (random_bytes[2] & 0x3F));
    for (int i = 0; i < 7; ++i) uuid.bytes[9 + i] = random_bytes[3 + i];
    return uuid;
}

Uuid uuid7() {
    std::array<std::uint8_t, 10> bytes{};
    if (std::error_code failed = fill_random(bytes)) random_source_failed(failed);
    return uuid7_from(system_millis(), bytes);
}

std::string Uuid::to_string() const {
    // Written into a fixed-size string by table: run IDs are formatted for every log line and
    // journal write of a workflow run, where a format call per byte showed in profiles.
    static constexpr std::string_view kDigits = "0123456789abcdef";
    std::string out(36, '-');
    std::size_t at = 0;
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        // Skipping a slot leaves the '-' from initialisation at positions 8, 13, 18 and 23.
        if (i == 4 || i == 6 || i == 8 || i == 10) ++at;
        out[at++] = kDigits[bytes[i] >> 4];
        out[at++] = kDigits[bytes[i] & 0x0f];
    }
    return out;
}

}  // namespace halvern::str::random

/*
 * Trims a User-Agent header to at most 500 characters after lossy UTF-8 repair, tells whether a
 * time lies more than a lifetime in the past, and gives SessionBackend a destroy_others that
 * succeeds without doing anything.
 */
#include <halvern/session/store.hpp>

#include <halvern/clock/now.hpp>

#include "http/utf8_lossy.hpp"

namespace halvern::session::store {

namespace {
constexpr std::size_t kUserAgentCharacters = 500;
}

std::optional<std::string> user_agent_text(std::optional<std::string_view> header) {
    if (!header) return std::nullopt;
    std::string text = http::detail::utf8_lossy(std::string(*header));
    // Valid UTF-8 now: every byte that isn't a continuation byte starts a character.
    std::size_t characters = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if ((static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) continue;
        // The test runs before the count rises, so at the 501st lead byte `i` is where that
        // character starts: 501 ASCII bytes become 500, and multibyte characters stay whole.
        if (characters++ == kUserAgentCharacters) {
            text.resize(i);
            break;
        }
    }
    return text;
}

bool older_than(std::chrono::system_clock::time_point time, std::chrono::seconds lifetime) noexcept {
    auto now = clock::system_now();
    // A time at or after now is never old, so the subtraction below is always positive.
    if (time >= now) return false;
    return now - time > lifetime;
}

task::Task<Result<>> SessionBackend::destroy_others(json::Value, std::string) { co_return Result<>{}; }

}  // namespace halvern::session::store

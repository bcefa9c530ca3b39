#include <halvern/http/request_id.hpp>

#include <sys/random.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cstdint>

namespace halvern::http::request_id {

namespace {

bool fill_random(std::array<unsigned char, 16>& bytes) noexcept {
    std::size_t filled = 0;
    while (filled < bytes.size()) {
        ssize_t got = ::getrandom(bytes.data() + filled, bytes.size() - filled, 0);
        if (got < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        filled += static_cast<std::size_t>(got);
    }
    return true;
}

void fill_from_clock(std::array<unsigned char, 16>& bytes) noexcept {
    auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
    auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(since_epoch).count();
    unsigned __int128 value = nanos > 0 ? static_cast<unsigned __int128>(nanos) : 0;
    for (std::size_t i = bytes.size(); i-- > 0;) {
        bytes[i] = static_cast<unsigned char>(value & 0xff);
        value >>= 8;
    }
}

}  // namespace

bool is_acceptable(std::string_view text) noexcept {
    if (text.empty() || text.size() > 128) return false;
    return std::all_of(text.begin(), text.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
               c == '.' || c == ':' || c == '_';
    });
}

RequestId generate() {
    std::array<unsigned char, 16> bytes{};
    if (!fill_random(bytes)) fill_from_clock(bytes);
    static constexpr char kHex[] = "0123456789abcdef";
    std::string id(32, '0');
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        id[2 * i] = kHex[bytes[i] >> 4];
        id[2 * i + 1] = kHex[bytes[i] & 0x0f];
    }
    return RequestId(std::move(id));
}

RequestId incoming_or_new(const headers::HeaderMap& headers) {
    auto incoming = headers::text(headers, "x-request-id");
    if (incoming && is_acceptable(*incoming)) return RequestId(std::string(*incoming));
    return generate();
}

}  // namespace halvern::http::request_id

#include "http/utf8_lossy.hpp"

#include <unicode/utf8.h>

#include <cstdint>

namespace halvern::http::detail {

namespace {

bool is_valid(const std::string& bytes, std::int32_t& first_bad) {
    const auto* data = reinterpret_cast<const std::uint8_t*>(bytes.data());
    auto length = static_cast<std::int32_t>(bytes.size());
    std::int32_t at = 0;
    while (at < length) {
        if (data[at] < 0x80) {
            ++at;
            continue;
        }
        std::int32_t begin = at;
        UChar32 c = 0;
        U8_NEXT(data, at, length, c);
        if (c < 0) {
            first_bad = begin;
            return false;
        }
    }
    return true;
}

}  // namespace

std::string utf8_lossy(std::string bytes) {
    std::int32_t first_bad = 0;
    if (is_valid(bytes, first_bad)) return bytes;
    const auto* data = reinterpret_cast<const std::uint8_t*>(bytes.data());
    auto length = static_cast<std::int32_t>(bytes.size());
    std::string out(bytes, 0, static_cast<std::size_t>(first_bad));
    out.reserve(bytes.size() + 8);
    std::int32_t at = first_bad;
    while (at < length) {
        std::int32_t begin = at;
        UChar32 c = 0;
        U8_NEXT(data, at, length, c);
        if (c < 0) {
            out += "\xEF\xBF\xBD";
        } else {
            out.append(bytes, static_cast<std::size_t>(begin), static_cast<std::size_t>(at - begin));
        }
    }
    return out;
}

}  // namespace halvern::http::detail

/*
 * Reads an HTTP Range header value against a known file size and reports whether to send the whole
 * file, one byte range, or nothing satisfiable. Only a single `bytes=` range is honoured; other
 * shapes fall back to the whole file.
 */
#include <halvern/storage/stored_file.hpp>

#include <algorithm>
#include <charconv>

namespace halvern::storage::web {

namespace {

// ASCII digits with one optional leading "+", within 64 bits.
std::optional<std::uint64_t> range_number(std::string_view text) {
    if (text.starts_with('+')) text.remove_prefix(1);
    if (text.empty() || !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        return std::nullopt;
    }
    std::uint64_t value = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    // from_chars reports result_out_of_range above 2^64-1, and that becomes no number.
    if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

}  // namespace

ByteRange parse_range(std::string_view value, std::uint64_t size) {
    if (!value.starts_with("bytes=")) return ByteRange::whole();
    value.remove_prefix(6);
    // A list of ranges is answered with the whole file.
    if (value.find(',') != std::string_view::npos) return ByteRange::whole();
    std::size_t dash = value.find('-');
    if (dash == std::string_view::npos) return ByteRange::whole();
    // An empty file can satisfy no range.
    if (size == 0) return ByteRange::unsatisfiable();
    std::string_view first = value.substr(0, dash);
    std::string_view second = value.substr(dash + 1);
    if (first.empty()) {
        auto suffix = range_number(second);
        if (!suffix || *suffix == 0) return ByteRange::unsatisfiable();
        // Suffix form: `-500` on a 1000-byte file gives start 500 and length 500, while `-5000` is
        // clamped to the whole 1000 bytes.
        std::uint64_t length = std::min(*suffix, size);
        return ByteRange::partial(size - length, length);
    }
    auto start = range_number(first);
    if (!start) return ByteRange::unsatisfiable();
    std::uint64_t last = size - 1;
    if (!second.empty()) {
        auto end = range_number(second);
        if (!end) return ByteRange::unsatisfiable();
        // An end past the file is clamped, so `0-5000` on 1000 bytes gives bytes 0 to 999.
        last = std::min(*end, last);
    }
    // A start at or beyond the size, or an end before the start as in `10-5`, is unsatisfiable.
    if (*start < size && last >= *start) return ByteRange::partial(*start, last - *start + 1);
    return ByteRange::unsatisfiable();
}

}  // namespace halvern::storage::web

/*
 * Renders trace values as text. Strings are quoted and escaped with fmt's debug format, integers
 * including 128-bit ones are written in decimal, and bytes become a bracketed, comma-separated
 * list. Debug and error values give their stored text, and `Empty` gives an empty string.
 */
#include <halvern/trace/value.hpp>

#include <fmt/format.h>

namespace halvern::trace {

namespace {
template <class U>
std::string digits_of(U value) {
    // Zero is handled up front, because the loop would produce an empty string.
    if (value == 0) return "0";
    std::string digits;
    while (value != 0) {
        // Digits are produced least significant first and each is inserted at the front: 305
        // builds "5", then "05", then "305".
        digits.insert(digits.begin(), static_cast<char>('0' + static_cast<int>(value % 10)));
        value /= 10;
    }
    return digits;
}

struct DebugText {
    std::string operator()(const Empty&) const { return {}; }
    std::string operator()(const std::string& text) const { return fmt::format("{:?}", text); }
    std::string operator()(std::int64_t v) const { return fmt::to_string(v); }
    std::string operator()(std::uint64_t v) const { return fmt::to_string(v); }
    std::string operator()(Int128 v) const {
        if (v >= 0) return digits_of(static_cast<UInt128>(v));
        // Negating in unsigned arithmetic handles the most negative Int128 without overflow: -7
        // casts to 2^128-7, and 0 minus that is 7.
        return "-" + digits_of(static_cast<UInt128>(0) - static_cast<UInt128>(v));
    }
    std::string operator()(UInt128 v) const { return digits_of(v); }
    std::string operator()(double v) const { return fmt::to_string(v); }
    std::string operator()(bool v) const { return v ? "true" : "false"; }
    std::string operator()(const Bytes& bytes) const {
        std::string out = "[";
        for (std::size_t i = 0; i < bytes.data.size(); ++i) {
            if (i != 0) out += ", ";
            // Each byte is formatted with `fmt::to_string` and joined with ", ".
            out += fmt::to_string(bytes.data[i]);
        }
        return out + "]";
    }
    std::string operator()(const Debug& debug) const { return debug.text; }
    std::string operator()(const ErrorValue& error) const { return error.message; }
};
}  // namespace

const std::string* text_of(const Value& value) noexcept {
    // Returns null when the value holds anything other than a string.
    return std::get_if<std::string>(&value);
}

std::string debug_text(const Value& value) {
    return std::visit(DebugText{}, value);
}

}  // namespace halvern::trace

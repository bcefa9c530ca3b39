/*
 * Writes a double into a string the way Jinja2 prints floats. NaN and infinities are handled
 * first. Any other value goes through std::to_chars in scientific form, which gives the shortest
 * digits that read back. The mantissa digits and the decimal exponent are then regrouped into
 * fixed or exponent notation.
 */
#include "number_text.hpp"

#include <fmt/format.h>

#include <charconv>
#include <cmath>
#include <cstdlib>

namespace halvern::view::jinja::lang::detail {

void append_float(std::string& out, double value) {
    if (std::isnan(value)) {
        out += "nan";
        return;
    }
    if (std::isinf(value)) {
        out += value < 0 ? "-inf" : "inf";
        return;
    }
    char buffer[64];
    // Scientific form always puts one digit before the point, so 1234.5 comes out as "1.2345e+03".
    // The code below only strips the sign and the point and reads the exponent after 'e'.
    auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific);
    std::string_view text(buffer, static_cast<std::size_t>(end - buffer));
    bool negative = !text.empty() && text[0] == '-';
    if (negative) text.remove_prefix(1);
    std::size_t e = text.find('e');
    std::string digits;
    for (char c : text.substr(0, e)) {
        if (c != '.') digits += c;
    }
    int exponent = std::atoi(std::string(text.substr(e + 1)).c_str());
    if (negative) out += '-';
    // Fixed notation covers decimal exponents -4 through 15. From 1e16 upward, and below 1e-4, the
    // exponent form is used.
    if (exponent >= -4 && exponent < 16) {
        if (exponent < 0) {
            out += "0.";
            // A negative exponent needs -exponent-1 zeros after the point. Digits "15" with
            // exponent -2 give "0.015".
            out.append(static_cast<std::size_t>(-exponent - 1), '0');
            out += digits;
        } else {
            // An exponent of n means n+1 whole digits. Digits "12345" with exponent 3 split into
            // "1234.5". Digits "1" with exponent 5 are padded to "100000.0".
            std::size_t whole = static_cast<std::size_t>(exponent) + 1;
            if (digits.size() <= whole) {
                out += digits;
                out.append(whole - digits.size(), '0');
                out += ".0";
            } else {
                out += digits.substr(0, whole);
                out += '.';
                out += digits.substr(whole);
            }
        }
        return;
    }
    out += digits[0];
    if (digits.size() > 1) {
        out += '.';
        out += digits.substr(1);
    }
    // The exponent gets a sign and at least two digits, so 1.5e-7 ends in "e-07".
    fmt::format_to(std::back_inserter(out), "e{}{:02}", exponent < 0 ? '-' : '+', std::abs(exponent));
}

}  // namespace halvern::view::jinja::lang::detail

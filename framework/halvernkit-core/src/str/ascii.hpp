#pragma once

#include <string>
#include <string_view>

namespace halvern::str::ascii {

/// `text` with its ASCII upper-case letters lowered; every other byte stays as it is.
[[nodiscard]] inline std::string lower(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
}

}  // namespace halvern::str::ascii

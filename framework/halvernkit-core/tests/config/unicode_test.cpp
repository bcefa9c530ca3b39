#include "config/unicode.hpp"

#include <gtest/gtest.h>

#include <string>
#include <utility>

namespace halvern::config::unicode {
namespace {

TEST(Trim, TakesWhiteSpaceOffBothEndsOnly) {
    const std::pair<std::string, std::string> cases[] = {
        {"", ""},
        {" \t\r\n", ""},
        {"  a b  ", "a b"},
        {"\u3000x\u3000\u2029", "x"},
        {"x\u00a0", "x"},
        {"\u3000", ""},
        {"x\xe3\x80", "x\xe3\x80"},          // a cut-off U+3000 is no white space
        {"x\x80\x80\x80\x80 ", "x\x80\x80\x80\x80"},
        {"x\xc3\xa9 ", "x\xc3\xa9"},
        {"\x85x\xc2\x85", "\x85x"},          // U+0085 is white space; a lone 0x85 byte isn't
        {"\x1fx\x1f", "\x1fx\x1f"},
    };
    for (const auto& [text, trimmed] : cases) {
        SCOPED_TRACE(text);
        EXPECT_EQ(trim(text), trimmed);
    }
}

}  // namespace
}  // namespace halvern::config::unicode

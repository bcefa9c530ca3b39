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

TEST(Utf8, ChecksEveryByteOfLongText) {
    const std::string ascii(17, 'a');
    const std::pair<std::string, bool> cases[] = {
        {ascii, true},
        {ascii + "\xc3\xa9" + ascii + "\xf0\x9f\x98\x80", true},
        {ascii + "\xff", false},
        {std::string(8, 'a') + "\xc3", false},
        {ascii + "\xc0\xaf" + ascii, false},
        {ascii + "\xed\xa0\x80" + ascii, false},
        {ascii + "\xf4\x90\x80\x80", false},
    };
    for (const auto& [text, valid] : cases) {
        SCOPED_TRACE(text);
        EXPECT_EQ(is_valid_utf8(text), valid);
    }
}

}  // namespace
}  // namespace halvern::config::unicode

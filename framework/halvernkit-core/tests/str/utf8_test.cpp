
#include <gtest/gtest.h>

#include <halvern/str/utf8.hpp>

#include <string>
#include <utility>

namespace halvern::str::utf8 {
namespace {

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
        EXPECT_EQ(is_valid(text), valid);
    }
}

}  // namespace
}  // namespace halvern::str::utf8

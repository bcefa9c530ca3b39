/*
 * Tests percent-encoding with keep sets, the sets of bytes left as they are. Every other byte
 * becomes % and two uppercase hex digits, and encode_into appends to existing text instead of
 * replacing it.
 */
#include <halvern/str/percent.hpp>

#include <gtest/gtest.h>

#include <string>

namespace {

namespace percent = halvern::str::percent;
using percent::KeepSet;

TEST(Percent, EncodesEveryByteOutsideTheKeepSet) {
    constexpr KeepSet kUnreserved = percent::kUnreserved;
    // Built from the unreserved set by adding '/' and ':' and removing '~', all at compile time.
    constexpr KeepSet kPath = kUnreserved.with("/:").without("~");
    constexpr KeepSet kVisible = KeepSet::of([](unsigned char c) { return c > 0x20 && c < 0x7F; });
    struct Case {
        std::string text;
        KeepSet keep;
        std::string encoded;
    };
    const Case cases[] = {
        {"aZ09-._~", kUnreserved, "aZ09-._~"},
        {"a b/c?d=é", kUnreserved, "a%20b%2Fc%3Fd%3D%C3%A9"},
        {std::string("\0\x7F\xFF", 3), kUnreserved, "%00%7F%FF"},
        {"/x:y~", kPath, "/x:y%7E"},
        {"100% sure", kVisible, "100%%20sure"},
        {"", kUnreserved, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(percent::encode(c.text, c.keep), c.encoded);
        std::string appended = "=";
        percent::encode_into(appended, c.text, c.keep);
        EXPECT_EQ(appended, "=" + c.encoded);
    }
}

TEST(Percent, FormEncodesSpacesAsPlus) {
    const std::pair<std::string, std::string> cases[] = {
        {"a b", "a+b"},
        {"*-._~", "*-._%7E"},
        {"a+b&c=d", "a%2Bb%26c%3Dd"},
        {"\xC3\xA9\n", "%C3%A9%0A"},
    };
    for (const auto& [text, encoded] : cases) {
        SCOPED_TRACE(text);
        std::string out;
        percent::form_encode_into(out, text);
        EXPECT_EQ(out, encoded);
    }
}

}  // namespace

/*
 * Checks in one table-driven test that sanitize strips terminal escape sequences and control
 * characters but keeps tabs, line feeds and ordinary multi-byte UTF-8 text.
 */
#include <halvern/console/sanitize.hpp>

#include <gtest/gtest.h>

#include <string>

namespace halvern::console {
namespace {

TEST(Sanitize, DropsEscapeSequencesAndControlCharactersButTabsAndLineFeeds) {
    struct Case {
        std::string in;
        std::string out;
    };
    // The NUL case is built with an explicit length so the byte survives. A carriage return is
    // dropped like any other control. An escape sequence cut off at the end, or a lone escape,
    // leaves nothing behind.
    for (const Case& c : {Case{"plain text", "plain text"}, Case{"\x1b[31mred\x1b[0m", "red"},
                          Case{"title\x1b]0;owned\x07 after", "title after"}, Case{"a\x1b]8;;x\x1b\\b", "ab"},
                          Case{"bell\a back\b nul", "bell back nul"}, Case{std::string("z\0y", 3), "zy"},
                          Case{"tab\tline\nfeed\r", "tab\tline\nfeed"}, Case{"c1 \xc2\x9b" "31m", "c1 31m"},
                          Case{"caf\xc3\xa9", "caf\xc3\xa9"}, Case{"cut \x1b[", "cut "}, Case{"lone \x1b", "lone "}}) {
        SCOPED_TRACE(c.in);
        EXPECT_EQ(sanitize(c.in), c.out);
    }
}

}  // namespace
}  // namespace halvern::console

/*
 * Tests HTML escaping of the five special characters, the appending form with a quote mode, and
 * the check that decides which attribute names are allowed.
 */
#include <halvern/html/escape.hpp>

#include <gtest/gtest.h>

namespace halvern::html {
namespace {

TEST(Escape, ReplacesTheFiveCharactersAndNothingElse) {
    // Non-ASCII text such as é passes through untouched, and the single quote becomes the numeric
    // entity &#039;.
    EXPECT_EQ(escape(R"(<a href="/x?a=1&b=2">Tom & Jerry's é</a>)"),
              "&lt;a href=&quot;/x?a=1&amp;b=2&quot;&gt;Tom &amp; Jerry&#039;s é&lt;/a&gt;");
    EXPECT_EQ(escape(""), "");
    EXPECT_EQ(escape("plain text"), "plain text");
}

TEST(Escape, EscapingTwiceEscapesAmpersandsAgain) {
    // escape does not recognise existing entities, so every pass escapes each & again.
    EXPECT_EQ(escape(escape("&")), "&amp;amp;");
    EXPECT_EQ(escape("&lt;"), "&amp;lt;");
}

TEST(Escape, IntoAppends) {
    std::string out = "x=";
    escape_into("'1'", out);
    EXPECT_EQ(out, "x=&#039;1&#039;");
    // With Quotes::double_only, single quotes stay as they are, while double quotes and the other
    // three characters are still escaped.
    escape_into(R"( "Tom" & 'Jerry' <b>)", out, Quotes::double_only);
    EXPECT_EQ(out, "x=&#039;1&#039; &quot;Tom&quot; &amp; 'Jerry' &lt;b&gt;");
}

TEST(AttributeName, RefusesSpecialCharactersAndNoncharacters) {
    struct Case {
        std::string_view name;
        bool allowed;
    };
    // Names may use '-', ':' and letters beyond ASCII. An empty name, whitespace, '=', '/', '>',
    // either quote, and the control and noncharacter byte sequences listed are all refused.
    for (Case c : {Case{"data-id", true}, Case{"x:y", true}, Case{"ünïcode", true}, Case{"", false},
                   Case{"a b", false}, Case{"a=b", false}, Case{"a\xEF\xB7\x90", false}, Case{"a/b", false},
                   Case{"a>", false}, Case{"a\"", false}, Case{"a'", false}, Case{"a\x7f", false},
                   Case{"a\xC2\x85", false}, Case{"a\xEF\xBF\xBE", false}, Case{"a\xF0\x9F\xBF\xBF", false}}) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(is_attribute_name(c.name), c.allowed);
    }
}

}  // namespace
}  // namespace halvern::html

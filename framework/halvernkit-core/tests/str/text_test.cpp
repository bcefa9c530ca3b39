/*
 * Tests string helpers: wildcard matching with is, snake-casing, slugs, and plurals of the last
 * word of an identifier.
 */
#include <halvern/str/case.hpp>
#include <halvern/str/inflect.hpp>
#include <halvern/str/text.hpp>

#include <gtest/gtest.h>

namespace halvern::str {
namespace {

struct Pair {
    std::string_view input;
    std::string_view output;
};

TEST(Wildcard, MatchesWithOneStarBacktracking) {
    struct Case {
        std::string_view text, pattern;
        bool matches;
    };
    // The star matches any run, slashes and the empty run included. Matching is case-sensitive,
    // and an empty pattern matches only empty text. "abcbc" against "a*bc" needs the star to take
    // "bc" rather than stop before the first "bc", which the backtracking allows.
    for (Case c : {Case{"api/users", "api/*", true}, Case{"api", "api/*", false}, Case{"", "*", true},
                   Case{"", "", true}, Case{"abc", "a*c", true}, Case{"abcbc", "a*bc", true},
                   Case{"abc", "ABC", false}, Case{"abc", "", false}, Case{"a/b/c", "*/c", true},
                   Case{"abc", "a**", true}, Case{"abd", "a*c", false}}) {
        SCOPED_TRACE(std::string(c.text) + " ~ " + std::string(c.pattern));
        EXPECT_EQ(is(c.text, c.pattern), c.matches);
    }
}

TEST(SnakeCase, SplitsAtCapitalsAndWhitespace) {
    // Each capital starts a new word, so "ABC" gives three words; digits do not start one. Greek
    // lowercases with the final form of sigma at the end.
    for (Pair c : {Pair{"HelloWorld", "hello_world"}, Pair{"hello world", "hello_world"}, Pair{"hello", "hello"},
                   Pair{"hello_world", "hello_world"}, Pair{"ABC", "a_b_c"}, Pair{"Post", "post"},
                   Pair{"ΣΑΣ", "σας"}, Pair{"user2Name", "user2_name"}, Pair{"", ""}}) {
        SCOPED_TRACE(c.input);
        EXPECT_EQ(case_::snake(c.input), c.output);
    }
}

TEST(Slug, JoinsLowerCasedWords) {
    // Runs of separators collapse to one, ends are trimmed, '@' becomes the word "at", and
    // accented letters stay, lowercased.
    EXPECT_EQ(slug("Hello,  World_2@Home!"), "hello-world-2-at-home");
    EXPECT_EQ(slug("  -Leading and trailing-  "), "leading-and-trailing");
    EXPECT_EQ(slug("Crème Brûlée"), "crème-brûlée");
    EXPECT_EQ(slug("My App-Name", "_"), "my_app_name");
    EXPECT_EQ(slug("a@b", "_"), "a_at_b");
}

TEST(Plural, PluralisesTheLastWord) {
    // The last word's case is kept (POST to POSTS, Person to People), and a trailing digit leaves
    // the word as it is. A consonant then y becomes ies, while a vowel then y just takes s.
    for (Pair c : {Pair{"post", "posts"}, Pair{"user_profile", "user_profiles"}, Pair{"BlogPost", "BlogPosts"},
                   Pair{"item2", "item2"}, Pair{"", ""}, Pair{"Post", "Posts"}, Pair{"POST", "POSTS"},
                   Pair{"category", "categories"}, Pair{"box", "boxes"}, Pair{"status", "statuses"},
                   Pair{"person", "people"}, Pair{"Person", "People"}, Pair{"day", "days"},
                   Pair{"blog_category", "blog_categories"}}) {
        SCOPED_TRACE(c.input);
        EXPECT_EQ(inflect::plural(c.input), c.output);
    }
}

}  // namespace
}  // namespace halvern::str

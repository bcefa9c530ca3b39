/*
 * Checks the attribute bag. set rejects bad names with a status 500 error and leaves the bag
 * unchanged. merge lays a bag over defaults and combines class and style. display renders escaped
 * name-value pairs, bare names for true flags and nothing for false ones. of builds a bag from
 * pairs.
 */
#include <halvern/view/attributes/attributes.hpp>

#include <gtest/gtest.h>

namespace {

namespace bag = halvern::view::attributes;

bag::Attributes of(std::vector<std::pair<std::string, bag::Value>> entries) {
    bag::Attributes attributes;
    // Each set must succeed; a rejection fails the test and names the attribute.
    for (auto& [name, value] : entries) EXPECT_TRUE(attributes.set(name, value).has_value()) << name;
    return attributes;
}

TEST(AttributeBag, NamesTable) {
    for (const char* good : {"data-id", "x:model", "@click", "é"}) EXPECT_TRUE(bag::is_valid_name(good)) << good;
    for (std::string bad : std::vector<std::string>{"", "a b", "a/b", "a=b", "a>b", "a\"b", "a'b", std::string("a\x01", 2), std::string("\xC2\x80"),
                            std::string("\xEF\xB7\x90"), std::string("\xEF\xBF\xBE")}) {
        bag::Attributes attributes;
        auto set = attributes.set(bad, bag::Text{"x"});
        ASSERT_FALSE(set) << bad;
        EXPECT_EQ(set.error().to_string(), fmt::format("`{}` isn't a valid attribute name", bad));
        EXPECT_EQ(set.error().status(), 500u);
        // A refused name is never stored.
        EXPECT_TRUE(attributes.is_empty());
    }
}

TEST(AttributeBag, MergesOverDefaults) {
    struct Case {
        const char* name;
        bag::Attributes bag;
        bag::Attributes defaults;
        std::string display;
    };
    // Default classes come first, and the bag's classes are appended without repeats. Styles join
    // the defaults then the bag, each declaration ending in a semicolon, and a blank style adds
    // nothing. A plain value takes the default's place. A false flag drops the attribute, but a
    // false class keeps the default. An Html default stays raw while Text is escaped.
    const Case cases[] = {
        {"classes", of({{"class", bag::Text{"a"}}}), of({{"class", bag::Text{"b a"}}}), "class=\"b a\""},
        {"classes in order", of({{"class", bag::Text{"btn-lg btn"}}}), of({{"class", bag::Text{"btn btn-primary"}}}),
         "class=\"btn btn-primary btn-lg\""},
        {"style", of({{"style", bag::Text{"color: red"}}}), of({{"style", bag::Text{"margin: 0;"}}}),
         "style=\"margin: 0; color: red;\""},
        {"style inside", of({{"style", bag::Text{"color: red; top: 0"}}}), of({{"style", bag::Text{"margin: 0"}}}),
         "style=\"margin: 0; color: red; top: 0;\""},
        {"empty style", of({{"style", bag::Text{"   "}}}), of({{"style", bag::Text{"margin: 0"}}}), "style=\"margin: 0;\""},
        {"replaced in place", of({{"id", bag::Text{"x"}}}), of({{"id", bag::Text{"y"}}, {"type", bag::Text{"button"}}}),
         "id=\"x\" type=\"button\""},
        {"false flag", of({{"disabled", bag::Flag{false}}}), of({{"disabled", bag::Flag{true}}}), ""},
        {"false class keeps the default", of({{"class", bag::Flag{false}}}), of({{"class", bag::Flag{true}}}), "class"},
        {"html class", of({{"class", bag::Text{"<b"}}}), of({{"class", bag::Html{"a"}}}), "class=\"a &lt;b\""},
    };
    for (const Case& c : cases) EXPECT_EQ(c.bag.merge(c.defaults).display(), c.display) << c.name;
}

TEST(AttributeBag, DisplayAndSelections) {
    EXPECT_EQ(of({{"a", bag::Text{"a\"b<c"}}}).display(), "a=\"a&quot;b&lt;c\"");
    // Html escapes only the quote, which would end the attribute; Text also escapes <.
    EXPECT_EQ(of({{"a", bag::Html{"a\"b<c"}}}).display(), "a=\"a&quot;b<c\"");
    EXPECT_EQ(of({{"x", bag::Flag{true}}, {"y", bag::Flag{false}}, {"z", bag::Flag{true}}}).display(), "x z");
    auto attributes = of({{"id", bag::Text{"i"}}, {"class", bag::Text{"c"}}, {"type", bag::Text{"t"}}});
    std::vector<std::string> names{"class", "id"};
    // only keeps the bag's own order, not the order of the names given.
    EXPECT_EQ(attributes.only(names).display(), "id=\"i\" class=\"c\"");
    EXPECT_EQ(attributes.except(names).display(), "type=\"t\"");
    std::vector<std::string> none{"nope"};
    EXPECT_TRUE(attributes.only(none).is_empty());
    EXPECT_EQ(bag::join_values("style", "color: red;", "margin: 0;"), "color: red; margin: 0;");
}

}  // namespace

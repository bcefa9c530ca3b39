/*
 * Tests how a Page is written as JSON: which members appear, in what order, and which integers
 * wrap_big_integers turns into {"$bigint": ...} objects.
 */
#include <halvern/inertia/page.hpp>
#include <halvern/json/parse.hpp>
#include <halvern/json/write.hpp>

#include "support/values.hpp"

#include <gtest/gtest.h>

namespace {

using namespace halvern::inertia::page;
namespace json = halvern::json;
using halvern::inertia::test::parse_json;

Page bare() {
    Page page;
    page.component = "X";
    page.url = "/u";
    return page;
}

std::string text_of(const Page& page) { return *to_text(page); }

// component, props, url and version always appear, with an unset version written as an empty
// string; every other member is left out until set.
TEST(PageJson, BarePageWritesOnlyTheFourMembers) {
    EXPECT_EQ(text_of(bare()), R"({"component":"X","props":{},"url":"/u","version":""})");
}

TEST(PageJson, FlagsAndFlashTakeTheirPlaces) {
    Page page = bare();
    page.encrypt_history = true;
    page.metadata.shared_props = {"errors"};
    EXPECT_EQ(text_of(page), R"({"component":"X","props":{},"url":"/u","version":"","sharedProps":["errors"],"encryptHistory":true})");

    page.flash.insert_or_assign("status", "saved");
    page.preserve_fragment = true;
    page.preserve_big_integers = true;
    page.clear_history = true;
    // Optional members follow a fixed order, not the order they were set. flash is set after
    // encryptHistory yet comes after it, and preserveBigIntegers and clearHistory land between
    // sharedProps and encryptHistory.
    EXPECT_EQ(text_of(page),
              R"({"component":"X","props":{},"url":"/u","version":"","sharedProps":["errors"],"preserveBigIntegers":true,)"
              R"("clearHistory":true,"encryptHistory":true,"flash":{"status":"saved"},"preserveFragment":true})");
}

TEST(PageJson, EveryMetadataMemberInOrderWithItsNestedForm) {
    Page page = bare();
    page.props.insert_or_assign("a", 1);
    Metadata& m = page.metadata;
    m.shared_props = {"s"};
    m.merge_props = {"m"};
    m.prepend_props = {"p"};
    m.deep_merge_props = {"d"};
    m.match_props_on = {"m.id"};
    // Deferred groups keep insertion order, so "default" precedes "comments".
    m.deferred_props["default"] = {"a", "b"};
    m.deferred_props["comments"] = {"c"};
    m.rescued_props = {"r"};
    // ScrollMetadata fields map in order to pageName, previousPage, nextPage and currentPage, and
    // nullptr writes null.
    m.scroll_props.set("posts", ScrollEntry{ScrollMetadata{"page", nullptr, 2, 1}, false});
    m.once_props.set("plans", OnceState{"plans", std::nullopt});
    m.once_props.set("k", OnceState{"x.y", 60000});
    m.live_props.set("feed", LiveState{{LiveListener{{"posts", ChannelType::encrypted_private}, {"Created", "Deleted"}}}, std::nullopt});
    // An absent expiry still writes expiresAt as null, but an absent throttle on a live prop
    // leaves throttle out.
    m.live_props.set("count", LiveState{{LiveListener{{"c", ChannelType::presence}, {"E"}}}, 500});
    EXPECT_EQ(text_of(page),
              R"({"component":"X","props":{"a":1},"url":"/u","version":"","sharedProps":["s"],"mergeProps":["m"],)"
              R"("prependProps":["p"],"deepMergeProps":["d"],"matchPropsOn":["m.id"],)"
              R"("deferredProps":{"default":["a","b"],"comments":["c"]},"rescuedProps":["r"],)"
              R"("scrollProps":{"posts":{"pageName":"page","previousPage":null,"nextPage":2,"currentPage":1,"reset":false}},)"
              R"("onceProps":{"plans":{"prop":"plans","expiresAt":null},"k":{"prop":"x.y","expiresAt":60000}},)"
              R"("liveProps":{"feed":{"listeners":[{"channel":{"name":"posts","type":"encrypted-private"},"events":["Created","Deleted"]}]},)"
              R"("count":{"listeners":[{"channel":{"name":"c","type":"presence"},"events":["E"]}],"throttle":500}}})");
}

TEST(PageJson, TheValueFormMatchesTheText) {
    Page page = bare();
    page.clear_history = true;
    // to_value and to_text must agree byte for byte.
    EXPECT_EQ(json::write(to_value(page)), text_of(page));
}

TEST(BigIntegers, OnlyIntegersBeyondTheSafeRangeThatFit64BitsAreWrapped) {
    struct Case {
        const char* number;
        bool wrapped;
    };
    // 9007199254740991 and its negative stay plain, while one past either is wrapped. The 64-bit
    // extremes are wrapped, but a 30-digit integer, a fraction, an exponent form and zero are not.
    const Case cases[] = {
        {"9007199254740991", false},
        {"9007199254740992", true},
        {"-9007199254740991", false},
        {"-9007199254740992", true},
        {"18446744073709551615", true},
        {"-9223372036854775808", true},
        {"123456789012345678901234567890", false},
        {"9007199254740993.5", false},
        {"1e300", false},
        {"0", false},
    };
    for (const Case& c : cases) {
        json::Value wrapped = wrap_big_integers(parse_json(c.number));
        // A wrapped number becomes an object whose $bigint member holds the original digits as a
        // string.
        std::string expected = c.wrapped ? std::string(R"({"$bigint":")") + c.number + "\"}" : std::string(c.number);
        EXPECT_EQ(json::write(wrapped), expected) << c.number;
    }
}

TEST(BigIntegers, NestedNumbersAreWrappedInPlace) {
    // A numeric string with the same digits is not touched; only numbers are.
    json::Value value = parse_json(R"({"a":[{"id":9007199254740993,"n":1}],"b":"9007199254740993","c":true})");
    EXPECT_EQ(json::write(wrap_big_integers(value)),
              R"({"a":[{"id":{"$bigint":"9007199254740993"},"n":1}],"b":"9007199254740993","c":true})");
}

}  // namespace

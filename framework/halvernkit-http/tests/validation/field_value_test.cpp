/*
 * Tests the validation value types: FieldValue in each of its kinds, the Decoded input tree, typed
 * field matchers, and the path helpers that turn a rule key into the input entries it names. The
 * helpers at the top dereference parse results unchecked, so they take only well-formed text. Each
 * test runs a table of cases, so a failure prints the input behind it.
 */
#include <halvern/validation/field_value.hpp>

#include <halvern/json/parse.hpp>
#include <halvern/validation/decoded.hpp>
#include <halvern/validation/rule_set.hpp>
#include <halvern/validation/typed.hpp>
#include <halvern/validation/values.hpp>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace field_value_cases {
namespace {

using halvern::validation::FieldValue;
using halvern::validation::MapEntry;
using halvern::validation::RecordField;
using halvern::validation::decoded::Decoded;
using halvern::validation::decoded::DecodedMap;
namespace values = halvern::validation::values;
namespace typed = halvern::validation::typed;

halvern::json::Value json(std::string_view text) { return *halvern::json::parse(text); }
Decoded node(std::string_view text) { return Decoded::from_json(json(text)); }
FieldValue decimal(std::string_view text) { return FieldValue::decimal(*halvern::numeric::Decimal::parse(text)); }
// Builds a set of integers; the equality tests rely on sets ignoring order and duplicates.
FieldValue ints(std::initializer_list<int> items) {
    std::vector<FieldValue> list;
    for (int item : items) list.push_back(FieldValue::integer(item));
    return FieldValue::set(std::move(list));
}

TEST(FieldValueKinds, PrintAndParseTheirTextForms) {
    struct Case {
        FieldValue value;
        std::string text;
        std::vector<std::string> also;
    };
    // Each case pairs a value with the canonical text that text() and display() must both produce,
    // plus other spellings that matches_text must accept; for example, 12:30 at +02:00 prints as
    // 10:30Z, and a Timestamp of -1 s and -0.5 s prints as 23:59:58.5 on the day before the epoch.
    const std::vector<Case> cases = {
        {FieldValue::uuid(*values::parse_uuid("67E55044-10B1-426F-9247-BB680E5FE0C8")),
         "67e55044-10b1-426f-9247-bb680e5fe0c8",
         {"67e5504410b1426f9247bb680e5fe0c8", "{67e55044-10b1-426f-9247-bb680e5fe0c8}",
          "urn:uuid:67e55044-10b1-426f-9247-bb680e5fe0c8"}},
        {FieldValue::ulid(*values::parse_ulid("01ARZ3NDEKTSV4RRFFQ69G5FAV")), "01ARZ3NDEKTSV4RRFFQ69G5FAV",
         {"01arz3ndektsv4rrffq69g5fav"}},
        {FieldValue::ip(*values::parse_ip("192.168.0.1")), "192.168.0.1", {}},
        {FieldValue::ip(*values::parse_ip("2001:DB8::1")), "2001:db8::1", {"2001:0db8:0:0:0:0:0:1"}},
        {FieldValue::timestamp(*values::parse_timestamp("2024-03-01T12:30:00+02:00")), "2024-03-01T10:30:00Z",
         {"2024-03-01T10:30:00Z[Europe/Paris]", "2024-03-01t10:30:00z"}},
        {FieldValue::timestamp(values::Timestamp{-1, -500'000'000}), "1969-12-31T23:59:58.5Z", {}},
        {FieldValue::date(*values::parse_date("2024-02-29")), "2024-02-29", {}},
        {FieldValue::datetime(*values::parse_datetime("2024-02-29 08:05")), "2024-02-29T08:05:00", {}},
        {FieldValue::time(*values::parse_time("23:59:59.25")), "23:59:59.25", {}},
        {FieldValue::span(*values::parse_span("P1Y2M3DT4H5M6.5S")), "P1Y2M3DT4H5M6.5S",
         {"1y 2mo 3d 4h 5m 6s 500ms", "1 year, 2 months, 3 days, 4 hours, 5 minutes, 6.5 seconds"}},
        {FieldValue::span(*values::parse_span("-2w")), "-P2W", {"2 weeks ago", "-P2W"}},
        {FieldValue::span(values::Span{}), "PT0S", {"0s"}},
        {FieldValue::signed_duration(*values::parse_signed_duration("PT1H30M")), "1h 30m", {"90m", "5400s"}},
        {FieldValue::signed_duration(*values::parse_signed_duration("-1.5s")), "-1s 500ms", {"-PT1.5S"}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.value.text(), c.text);
        EXPECT_EQ(c.value.display(), c.text);
        EXPECT_TRUE(c.value.is_text()) << c.text;
        EXPECT_TRUE(c.value.matches_text(c.text)) << c.text;
        for (const std::string& other : c.also) EXPECT_TRUE(c.value.matches_text(other)) << c.text << " / " << other;
        // A JSON string holding the canonical text, and an input string, also count as matching.
        EXPECT_TRUE(c.value.matches_json(halvern::json::Value(c.text))) << c.text;
        EXPECT_TRUE(c.value.loose_eq(Decoded(c.text))) << c.text;
    }
    // None of these parse as a date, time or span: impossible days, hour 24, minute 60, empty
    // spans, units out of order, and seconds without the T.
    for (std::string_view bad : {"2024-02-30", "2023-02-29", "24:00", "12:60", "P", "PT", "1d 2y", "P1S"}) {
        EXPECT_FALSE(values::parse_date(bad) || values::parse_time(bad) || values::parse_span(bad)) << bad;
    }
    // A signed duration refuses a day unit, though a span takes days.
    EXPECT_FALSE(values::parse_signed_duration("1d"));
    // A leading zero in an IPv4 octet is refused.
    EXPECT_FALSE(values::parse_ip("01.2.3.4"));
    // A UUID that is one hex digit short fails.
    EXPECT_FALSE(values::parse_uuid("67e55044-10b1-426f-9247-bb680e5fe0c"));
    // A ULID text must start with 0 to 7, or it overflows 128 bits.
    EXPECT_FALSE(FieldValue::ulid(values::Ulid{}).matches_text("80000000000000000000000000"));
    EXPECT_TRUE(FieldValue::ulid(values::Ulid{}).matches_text("00000000000000000000000000"));
}

TEST(FieldValueKinds, DurationsShowTheirLargestUnit) {
    // A duration shows in the largest unit that keeps it at one or more, with trailing zero
    // decimals dropped: 1500 ns is 1.5 µs, while 2 s plus 1 ns needs all nine decimals.
    const std::pair<values::Duration, std::string_view> cases[] = {
        {{1, 500'000'000}, "1.5s"}, {{0, 250'000'000}, "250ms"}, {{0, 1'500}, "1.5\u00b5s"},
        {{0, 7}, "7ns"},           {{0, 0}, "0ns"},              {{2, 1}, "2.000000001s"},
    };
    for (const auto& [duration, text] : cases) EXPECT_EQ(FieldValue::duration(duration).display(), text);
    // As JSON, a duration is an object of secs and nanos, and both must match; it has no text
    // form.
    EXPECT_TRUE(FieldValue::duration({1, 5}).matches_json(json(R"({"secs": 1, "nanos": 5})")));
    EXPECT_FALSE(FieldValue::duration({1, 5}).matches_json(json(R"({"secs": 1, "nanos": 6})")));
    EXPECT_FALSE(FieldValue::duration({1, 5}).is_text());
}

TEST(FieldValueEquality, NumbersOfEveryKindCompareByValue) {
    // Five in every numeric kind, including a decimal with trailing zeros, must be equal pairwise
    // and share a hash.
    const FieldValue five[] = {FieldValue::integer(5), FieldValue::unsigned_integer(5), FieldValue::floating(5.0),
                               FieldValue::f32(5.0F), decimal("5.000")};
    for (const FieldValue& a : five) {
        for (const FieldValue& b : five) {
            EXPECT_EQ(a, b) << a.display() << " " << b.display();
            EXPECT_EQ(a.hash(), b.hash()) << a.display() << " " << b.display();
        }
    }
    FieldValue nan = FieldValue::floating(std::numeric_limits<double>::quiet_NaN());
    // NaN is unequal to itself, as in IEEE arithmetic.
    EXPECT_FALSE(nan == nan);
    const __int128 big = static_cast<__int128>(1) << 100;
    // Values past 64 bits keep all their digits: 1 << 100 prints in full, and the negated value
    // keeps its sign in rule_text.
    EXPECT_EQ(FieldValue::integer(big).display(), "1267650600228229401496703205376");
    EXPECT_EQ(FieldValue::integer(-big).rule_text(), "-1267650600228229401496703205376");
    EXPECT_EQ(FieldValue::integer(big), FieldValue::unsigned_integer(static_cast<unsigned __int128>(big)));
    // A float keeps its shortest decimal reading, so 0.1F equals the numeric 0.1 rather than its
    // binary expansion.
    EXPECT_EQ(FieldValue::f32(0.1F).numeric(), halvern::validation::numeric::Numeric::parse("0.1"));
    EXPECT_TRUE(FieldValue::f32(0.1F).matches_json(json("0.1")));
    EXPECT_TRUE(FieldValue::f32(0.1F).matches_text(" 0.1 "));
    EXPECT_FALSE(FieldValue::floating(0.1).matches_text("0.1x"));
}

TEST(FieldValueEquality, KindsMeetOnlyWhereTheyShould) {
    Decoded input_a("a");
    Decoded input_null;
    const Decoded one = node("1");
    struct Case {
        FieldValue a;
        FieldValue b;
        bool equal;
    };
    // The empty FieldValue differs from null; null equals a JSON null and a null input; text does
    // not equal an input string; sets ignore order and duplicates; maps pair entries by key and
    // compare numbers by value; a default UUID and a default ULID differ; IPv6 compares by
    // address, not spelling.
    const std::vector<Case> cases = {
        {FieldValue(), FieldValue(), true},
        {FieldValue(), FieldValue::null(), false},
        {FieldValue::null(), FieldValue::json(json("null")), true},
        {FieldValue::null(), FieldValue::input(input_null), true},
        {FieldValue::text("a"), FieldValue::input(input_a), false},
        {FieldValue::input(one), FieldValue::input(one), true},
        {ints({1, 2}), ints({2, 1}), true},
        {ints({1, 2, 2}), ints({1, 2}), true},
        {ints({1, 2}), ints({1, 3}), false},
        {FieldValue::map({MapEntry{FieldValue::text("a"), "a", FieldValue::integer(1)},
                          MapEntry{FieldValue::text("b"), "b", FieldValue::integer(2)}}),
         FieldValue::map({MapEntry{FieldValue::text("b"), "b", decimal("2.0")},
                          MapEntry{FieldValue::text("a"), "a", FieldValue::integer(1)}}),
         true},
        {FieldValue::uuid(values::Uuid{}), FieldValue::ulid(values::Ulid{}), false},
        {FieldValue::ip(*values::parse_ip("::1")), FieldValue::ip(*values::parse_ip("0:0::1")), true},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.a == c.b, c.equal) << c.a.display() << " " << c.b.display();
        // Equal values of different kinds, such as null and a JSON null, are not held to one hash
        // here.
        if (c.equal && c.a.kind() == c.b.kind()) {
            EXPECT_EQ(c.a.hash(), c.b.hash()) << c.a.display();
        }
    }
    EXPECT_EQ(ints({1, 1, 2}).as_set()->items.size(), 2U);
}

TEST(FieldValueJson, CollectionsMatchTheirJsonForms) {
    FieldValue record = FieldValue::record({RecordField{"a", FieldValue::integer(1), false, nullptr}});
    FieldValue pair = FieldValue::record({RecordField{"a", FieldValue::integer(1), false, nullptr}, RecordField{"b", FieldValue::null(), false, nullptr}});
    FieldValue map = FieldValue::map({MapEntry{FieldValue::text("a"), "a", FieldValue::integer(1)}});
    // A record matches JSON that holds its fields, even with extra keys, and a null field may be
    // absent; a map must match the object key for key.
    const std::vector<std::tuple<const FieldValue*, std::string_view, bool>> cases = {
        {&record, R"({"a": 1, "b": 2})", true}, {&pair, R"({"a": 1})", true},   {&map, R"({"a": 1})", true},
        {&map, R"({"a": 1, "b": 2})", false},   {&record, R"({"a": 2})", false},
    };
    for (const auto& [value, text, expected] : cases) EXPECT_EQ(value->matches_json(json(text)), expected) << text;
    FieldValue set = ints({1, 2});
    // A set matches an array with the same members in any order or count.
    for (std::string_view text : {"[1, 2]", "[2, 1]", "[1, 2, 2]"}) EXPECT_TRUE(set.matches_json(json(text))) << text;
    for (std::string_view text : {"[1]", "[1, 3]"}) EXPECT_FALSE(set.matches_json(json(text))) << text;
    // The empty value matches JSON null, yet is not null itself.
    EXPECT_TRUE(FieldValue().matches_json(json("null")));
    EXPECT_FALSE(FieldValue().is_null());
    // True matches the strings 1, true, on and yes and the number 1, but not 2.
    for (std::string_view text : {R"("1")", R"("true")", R"("on")", R"("yes")", "1"}) {
        EXPECT_TRUE(FieldValue::boolean(true).matches_json(json(text))) << text;
    }
    EXPECT_FALSE(FieldValue::boolean(true).matches_json(json("2")));
    // Collections display as a kind name, and the empty value as empty.
    EXPECT_EQ(set.display(), "array");
    EXPECT_EQ(FieldValue().display(), "empty");
}

TEST(FieldValueReadings, FilledTextAndPaths) {
    // Only ASCII whitespace counts as blank, so a non-breaking space fills; zero and a default
    // date are filled, but empty collections are not.
    EXPECT_FALSE(FieldValue::text(" \t\r\n").is_filled());
    EXPECT_TRUE(FieldValue::text("\u00a0").is_filled());
    EXPECT_TRUE(FieldValue::integer(0).is_filled());
    EXPECT_FALSE(FieldValue::set({}).is_filled());
    EXPECT_FALSE(FieldValue::map({}).is_filled());
    EXPECT_TRUE(FieldValue::date({}).is_filled());
    EXPECT_EQ(FieldValue::integer(2).as_bool(), std::nullopt);
    EXPECT_EQ(FieldValue::unsigned_integer(1).as_bool(), true);

    FieldValue list = FieldValue::list({FieldValue::text("first"), FieldValue::text("second")});
    EXPECT_EQ(list.get_path("0"), FieldValue::text("first"));
    // List paths take canonical indexes only, so 01 and +1 miss.
    EXPECT_TRUE(list.get_path("01").is_missing());
    EXPECT_TRUE(list.get_path("+1").is_missing());
    FieldValue::Record fields{RecordField{"full_name", FieldValue::text("Ann"), false, nullptr}, RecordField{"tags", list, false, nullptr}};
    // This pairs the path name "name" with the stored field full_name, and both spellings reach
    // it.
    fields.names.emplace_back("name", "full_name");
    FieldValue record = FieldValue::record(std::move(fields));
    EXPECT_EQ(record.get_path("name"), FieldValue::text("Ann"));
    EXPECT_EQ(record.get_path("tags.1"), FieldValue::text("second"));
    FieldValue map = FieldValue::map({MapEntry{FieldValue::integer(7), "7", record}});
    // A map entry is found by its key text, here 7 for the integer key, before the path goes on
    // into the record.
    EXPECT_EQ(map.get_path("7.full_name"), FieldValue::text("Ann"));

    // Floating input numbers show as the message formatter writes them; others as written.
    const Decoded floating = node("1.50");
    EXPECT_EQ(FieldValue::input(floating).rule_text(), "1.5");
    EXPECT_EQ(FieldValue::uuid(values::Uuid{}).rule_text(), "00000000-0000-0000-0000-000000000000");
}

TEST(DecodedTree, ComparesNumbersByValueAndMapsInAnyOrder) {
    // An integer and a float differ even at the same value, while float spellings of one value are
    // equal; object key order is ignored, array order is not, and a string never equals a number.
    const std::vector<std::tuple<std::string_view, std::string_view, bool>> cases = {
        {"1", "1.0", false},
        {"1.0", "1.00", true},
        {"1e2", "100.0", true},
        {R"({"a": 1, "b": 2})", R"({"b": 2, "a": 1})", true},
        {R"({"a": 1})", R"({"a": 1, "b": 2})", false},
        {"[1, 2]", "[2, 1]", false},
        {R"("1")", "1", false},
    };
    for (const auto& [a, b, equal] : cases) {
        EXPECT_EQ(node(a) == node(b), equal) << a << " " << b;
        if (equal) {
            EXPECT_EQ(node(a).hash(), node(b).hash()) << a << " " << b;
        }
    }
    // 1 and 1.0 are unequal, and are also expected to hash apart.
    EXPECT_NE(node("1").hash(), node("1.0").hash());
}

TEST(DecodedTree, WalksPathsAndFindsContainers) {
    const Decoded tree = node(R"({"items": [{"name": "a"}, {"name": "b"}], "title": "t"})");
    const DecodedMap& root = *tree.if_map();
    const Decoded& items = *root.find("items");
    // Unlike FieldValue paths, child reads 01 and +1 as index 1, but refuses a negative index.
    EXPECT_EQ(items.child("01"), items.child("1"));
    EXPECT_EQ(items.child("+1"), items.child("1"));
    EXPECT_EQ(items.child("-1"), nullptr);
    using Path = std::vector<std::string_view>;
    EXPECT_TRUE(tree.path_exists(Path{"items", "1", "name"}));
    EXPECT_FALSE(tree.path_exists(Path{"items", "2"}));
    EXPECT_TRUE(tree.path_exists(Path{}));
    EXPECT_EQ(Decoded::container_at(root, Path{}), &root);
    EXPECT_EQ(Decoded::container_at(root, Path{"items", "0"}), items.child("0")->if_map());
    // A path that ends on a string, or passes through a missing key, gives null instead of a
    // container.
    EXPECT_EQ(Decoded::container_at(root, Path{"title"}), nullptr);
    EXPECT_EQ(Decoded::container_at(root, Path{"missing", "x"}), nullptr);
    // Decoded JSON matching is loose: the string on matches true and the string 1.50 matches 1.5,
    // while arrays compare element by element.
    EXPECT_TRUE(node(R"("on")").matches_json(json("true")));
    EXPECT_TRUE(node(R"("1.50")").matches_json(json("1.5")));
    EXPECT_FALSE(node("[1]").matches_json(json("[2]")));
}

TEST(FieldMatchers, ReadTheCompanionAsTheFieldsType) {
    // The input is compared after the given case conversion, so any casing of the same letters
    // matches; a number is not read as a string.
    auto lower = typed::matched_field<std::string>("email", "ann smith", false, typed::CaseConversion::lower);
    for (std::string_view input : {"Ann Smith", "ANN SMITH"}) EXPECT_TRUE((*lower.matcher)(Decoded(std::string(input))).matched) << input;
    EXPECT_FALSE((*lower.matcher)(Decoded("Ann Smyth")).matched);
    EXPECT_FALSE((*lower.matcher)(node("1")).matched);
    auto upper = typed::matched_field<std::string>("code", "STRASSE", false, typed::CaseConversion::upper);
    // Upper-casing turns the sharp s into SS, so the two spellings meet.
    EXPECT_TRUE((*upper.matcher)(Decoded("stra\u00dfe")).matched);

    auto flag = typed::matched_field<bool>("published", true);
    for (std::string_view input : {"true", "1", R"("1")", R"("true")", R"("on")", R"("yes")"}) {
        EXPECT_TRUE((*flag.matcher)(node(input)).matched) << input;
    }
    // Boolean matching accepts a fixed lower-case set, so a capitalised True fails.
    EXPECT_FALSE((*flag.matcher)(node(R"("True")")).matched);

    auto password = typed::matched_field<halvern::hash::Password>(
        "password", halvern::hash::Password(std::string(72, 'p')));
    // The matcher accepts the 72-character secret but rejects it with one extra character.
    EXPECT_TRUE((*password.matcher)(Decoded(std::string(72, 'p'))).matched);
    EXPECT_FALSE((*password.matcher)(Decoded(std::string(73, 'p'))).matched);

    const Decoded null_node;
    // read_value reports why a node cannot be read: required for null, otherwise the expected
    // type's message key.
    EXPECT_EQ(typed::read_value<std::string>(&null_node).message()->key(), "required");
    const Decoded number = node("5");
    EXPECT_EQ(typed::read_value<std::string>(&number).message()->key(), "string");
    const Decoded maybe("maybe");
    EXPECT_EQ(typed::read_value<bool>(&maybe).message()->key(), "boolean");
}

}  // namespace
}  // namespace field_value_cases

namespace path_cases {
namespace {

namespace rules = halvern::validation::rules;
using halvern::validation::ExpansionItem;
using halvern::validation::Rules;
using halvern::validation::decoded::Decoded;
using halvern::validation::decoded::DecodedMap;

// Assumes the text parses to a JSON object, since both dereferences are unchecked.
DecodedMap input(std::string_view text) { return *Decoded::from_json(*halvern::json::parse(text)).if_map(); }

// The expansion as "segments=node text" pairs, "-" for an item without a node.
std::vector<std::string> shown(const std::vector<ExpansionItem>& items) {
    std::vector<std::string> out;
    for (const ExpansionItem& item : items) {
        std::string key;
        for (const std::string& segment : item.segments) key += (key.empty() ? "" : ".") + segment;
        std::string value = "-";
        if (item.node != nullptr) value = item.node->string_value() ? std::string(*item.node->string_value()) : "node";
        out.push_back(key + "=" + value);
    }
    return out;
}

TEST(FieldPaths, ListIndexesAreCanonical) {
    // A list index is plain decimal with no sign, spaces or leading zeros, and it must fit in 64
    // unsigned bits: the 64-bit maximum passes, and one more fails.
    for (std::string_view text : {"0", "7", "10", "18446744073709551615"}) EXPECT_TRUE(halvern::validation::is_list_index(text)) << text;
    for (std::string_view text : {"", "00", "01", "+1", "-1", "1.0", " 1", "18446744073709551616"}) {
        EXPECT_FALSE(halvern::validation::is_list_index(text)) << text;
    }
    const Decoded shuffled = Decoded::from_json(*halvern::json::parse(R"({"2": "b", "0": "a", "1": "c"})"));
    // On an object with numeric keys, entry_at picks by position in numeric key order, so index 1
    // of keys 0 and 5 finds key 5.
    auto entry = halvern::validation::entry_at(shuffled, "1");
    ASSERT_TRUE(entry);
    EXPECT_EQ(entry->first, "1");
    EXPECT_EQ(entry->second->string_value(), "c");
    const Decoded sparse = Decoded::from_json(*halvern::json::parse(R"({"0": "a", "5": "b"})"));
    entry = halvern::validation::entry_at(sparse, "1");
    ASSERT_TRUE(entry);
    EXPECT_EQ(entry->first, "5");
    EXPECT_EQ(entry->second->string_value(), "b");
    // A non-canonical index finds nothing, and so does an object without numeric keys.
    EXPECT_FALSE(halvern::validation::entry_at(sparse, "01"));
    EXPECT_FALSE(halvern::validation::entry_at(Decoded::from_json(*halvern::json::parse(R"({"a": 1})")), "0"));
}

TEST(FieldPaths, ExpandsKeysThroughNamesListsAndConfirmations) {
    // These rules give email the alias mail and declare items a list, the shapes the cases below
    // expand through.
    const Rules set = Rules()
                          .field("password", {rules::required()})
                          .field("email", {rules::required()})
                          .alias("email", "mail")
                          .field("items", {rules::required()})
                          .list("items");
    struct Case {
        std::string_view input;
        std::string_view key;
        bool with_confirmation;
        std::vector<std::string> expected;
    };
    // With confirmation on, a present _confirmation twin yields the key with no node, even inside
    // a list item; mail adds its own entry beside email; index 0 of object keys 3 and 1 lands on
    // key 1, and the result names that key; 01 finds nothing; a field without rules still expands
    // by lookup.
    const std::vector<Case> cases = {
        {R"({"password_confirmation": "x"})", "password", true, {"password=-"}},
        {R"({"password_confirmation": "x"})", "password", false, {}},
        {R"({"mail": "a@x"})", "email", false, {"mail=a@x"}},
        {R"({"email": "b@x", "mail": "a@x"})", "email", false, {"email=b@x", "mail=a@x"}},
        {R"({"items": [{"name": "n0"}, {"name": "n1"}]})", "items.1.name", false, {"items.1.name=n1"}},
        {R"({"items": {"3": {"name": "late"}, "1": {"name": "early"}}})", "items.0.name", false, {"items.1.name=early"}},
        {R"({"items": [{"name": "n0"}]})", "items.01.name", false, {}},
        {R"({"items": [{"secret_confirmation": "s"}]})", "items.0.secret", true, {"items.0.secret=-"}},
        {R"({"other": {"deep": "d"}})", "other.deep", false, {"other.deep=d"}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(shown(halvern::validation::expand(set, input(c.input), c.key, c.with_confirmation)), c.expected)
            << c.input << " " << c.key;
    }
}

}  // namespace
}  // namespace path_cases

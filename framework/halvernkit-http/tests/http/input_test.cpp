/*
 * Tests how request input is built, starting with splitting bracketed field names into key
 * segments and turning a urlencoded form into a JSON tree. Other cases parse a JSON body under
 * depth and field-count limits, and place uploaded files into a decoded map without overwriting
 * values. The rest merge a JSON transform back while keeping files, and read or remove dotted
 * paths in JSON values. The helpers brackets, form, uploaded_file and shape build inputs and print
 * decoded maps as JSON text, so whole results compare as strings. Uploaded files here are records
 * naming a path that doesn't exist, since the input code only moves their shared handles.
 */
#include <halvern/http/input.hpp>
#include <halvern/http/upload.hpp>
#include <halvern/json/parse.hpp>
#include <halvern/json/write.hpp>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

namespace input = halvern::http::input;
namespace json = halvern::json;
using halvern::validation::decoded::Decoded;
using halvern::validation::decoded::DecodedMap;

// Returns "a" followed by the given number of [x] groups; brackets(2) is "a[x][x]", which parses
// to three segments.
std::string brackets(int groups) {
    std::string name = "a";
    for (int i = 0; i < groups; ++i) name += "[x]";
    return name;
}

// A dot is no separator and [] gives an empty segment. Text after a closing bracket that doesn't
// open another group ends the name, dropping c[d], and an unclosed bracket drops its rest. An
// inner [ is kept as text up to the first ], a lone ] at the top level stays part of the name, and
// an empty name is one empty segment.
TEST(ParseKey, FollowsTheFieldNameGrammar) {
    struct Case {
        std::string name;
        std::optional<std::vector<std::string>> segments;
    };
    const Case cases[] = {
        {"a.b", {{"a.b"}}},
        {"post[tags][]", {{"post", "tags", ""}}},
        {"a[b]c[d]", {{"a", "b"}}},
        {"a[b", {{"a"}}},
        {"a[b[c]]", {{"a", "b[c"}}},
        {"a]", {{"a]"}}},
        {"[x]", {{"", "x"}}},
        {"", {{""}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(input::parse_key(c.name), c.segments);
    }
    // Sixty-four groups give 65 segments, and one group more makes the name fail to parse.
    EXPECT_EQ(input::parse_key(brackets(64))->size(), 65u);
    EXPECT_FALSE(input::parse_key(brackets(65)));
}

// Parses with a 1000-field limit and writes the tree as JSON text so cases compare as strings.
std::string form(std::string_view body) {
    auto tree = input::parse_form(body, 1000);
    EXPECT_TRUE(tree.has_value());
    return json::write(json::Value(std::move(*tree)));
}

// A later field replaces an earlier one whatever their shapes: scalar over map, map over scalar,
// list over scalar. Numeric brackets like [0] make object keys, not array slots, and each a[][b]
// starts a new element. Names with an empty first segment are dropped, + decodes to a space,
// invalid UTF-8 bytes become U+FFFD, and malformed escapes stay as written.
TEST(ParseForm, BuildsTheTreeAndTheLastValueWins) {
    const std::pair<std::string, std::string> cases[] = {
        {"a=1&a=2", R"({"a":"2"})"},
        {"a[]=1&a[]=2", R"({"a":["1","2"]})"},
        {"a[x]=1&a=2", R"({"a":"2"})"},
        {"a=2&a[x]=1", R"({"a":{"x":"1"}})"},
        {"a[]=1&a=2", R"({"a":"2"})"},
        {"a=1&a[]=2", R"({"a":["2"]})"},
        {"a[0]=x&a[1]=y", R"({"a":{"0":"x","1":"y"}})"},
        {"a[][b]=1&a[][b]=2", R"({"a":[{"b":"1"},{"b":"2"}]})"},
        {"a[b][]=1&a[b][]=2", R"({"a":{"b":["1","2"]}})"},
        {"=x&[y]=z&a]=1", R"({"a]":"1"})"},
        {"q=a+b%20c&empty=&bare", R"({"q":"a b c","empty":"","bare":""})"},
        {"bad=%ff%fe", R"({"bad":"\uFFFD\uFFFD"})"},
        {"pct=%zz%4", R"({"pct":"%zz%4"})"},
        {"&&a=1&&", R"({"a":"1"})"},
    };
    for (const auto& [body, expected] : cases) {
        SCOPED_TRACE(body);
        // The expected text is parsed and written again so both sides share one formatting.
        EXPECT_EQ(form(body), json::write(*json::parse(expected)));
    }
    // A name too deep to parse is skipped while the fields after it are still read.
    EXPECT_EQ(form(brackets(65) + "=1&" + "b=2"), R"({"b":"2"})");
}

TEST(ParseForm, RefusesMoreFieldsThanTheLimit) {
    std::string body;
    // Builds f0=v&f1=v and so on, 1000 fields with no leading &.
    for (int i = 0; i < 1000; ++i) body += fmt::format("{}f{}=v", i == 0 ? "" : "&", i);
    EXPECT_TRUE(input::parse_form(body, 1000).has_value());
    // The 1001st field is counted even though its name would be dropped from the tree, so the
    // limit is exceeded and the result is 413.
    auto refused = input::parse_form(body + "&[rejected]=still counts", 1000);
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().status(), 413);
    EXPECT_EQ(refused.error().to_string(),
              "the form has more than 1000 fields (`SERVER_MAX_INPUT_VARS`): The POST data is too large.");
    // A limit of 0 refuses any field yet accepts an empty body.
    EXPECT_FALSE(input::parse_form("a=1", 0).has_value());
    EXPECT_TRUE(input::parse_form("", 0).has_value());
}

TEST(ParseJson, KeepsObjectsAndNumbersAndRefusesBadText) {
    // An empty body, an array root and a string root all give an empty map rather than an error,
    // while a single space below is an error.
    EXPECT_TRUE(input::parse_json("", 1000)->empty());
    EXPECT_TRUE(input::parse_json("[1,2]", 1000)->empty());
    EXPECT_TRUE(input::parse_json("\"text\"", 1000)->empty());
    // Numbers keep their literal text, so a value too big for any integer type and the trailing
    // zero of 1.50 are written back unchanged.
    auto numbers = input::parse_json(R"({"big":123456789012345678901234567890,"f":1.50,"private::Number":"x"})", 1000);
    ASSERT_TRUE(numbers.has_value());
    EXPECT_EQ(json::write(json::Value(*numbers)),
              R"({"big":123456789012345678901234567890,"f":1.50,"private::Number":"x"})");

    // The root object plus 127 arrays is a depth of 128 and is accepted. The failing case below
    // puts 128 arrays inside an array, a depth of 129, and hits the recursion limit.
    std::string nested_128 = "{\"a\":\"\\u0041\",\"n\":" + std::string(127, '[') + std::string(127, ']') + "}";
    EXPECT_TRUE(input::parse_json(nested_128, 1000).has_value());
    const std::pair<std::string, std::string> failures[] = {
        {"{", "Invalid JSON body: unterminated object"},
        {" ", "Invalid JSON body: expected value"},
        {"{} x", "Invalid JSON body: trailing characters"},
        {"[\"\\u0041\"," + std::string(128, '[') + std::string(129, ']'), "Invalid JSON body: recursion limit exceeded"},
    };
    for (const auto& [body, message] : failures) {
        SCOPED_TRACE(body.substr(0, 10));
        auto refused = input::parse_json(body, 1000);
        ASSERT_FALSE(refused.has_value());
        EXPECT_EQ(refused.error().status(), 400);
        // The unterminated-object message is only checked by its prefix.
        if (body != "{") EXPECT_EQ(refused.error().to_string(), message);
        else EXPECT_TRUE(refused.error().to_string().starts_with("Invalid JSON body: "));
    }
}

TEST(ParseJson, CountsFieldsAsAFormWouldAndRefusesMoreThanTheLimit) {
    // Values that hold no others count, at any depth: scalars and empty arrays and objects.
    const std::pair<std::string_view, std::uint64_t> bodies[] = {
        {R"({"a":1,"b":"x","c":null})", 3},
        {R"({"a":{"b":{"c":1}}})", 1},
        {R"({"a":[1,2,3],"b":{}})", 4},
        {R"({"a":[[],{}],"b":[{"c":true,"d":false}]})", 4},
    };
    // Traced for the last body: [] and {} count 2, and the object holding c and d adds 2 more,
    // giving 4. Parsing succeeds at exactly that limit.
    for (const auto& [body, fields] : bodies) {
        SCOPED_TRACE(body);
        EXPECT_TRUE(input::parse_json(body, fields).has_value());
        // One below the count refuses with 413, and the message states the limit that was passed.
        auto refused = input::parse_json(body, fields - 1);
        ASSERT_FALSE(refused.has_value());
        EXPECT_EQ(refused.error().status(), 413);
        EXPECT_EQ(refused.error().to_string(),
                  fmt::format("the JSON body has more than {} fields (`SERVER_MAX_INPUT_VARS`): The POST data is too large.",
                              fields - 1));
    }
    // A root that isn't an object is no input, whatever it holds.
    EXPECT_TRUE(input::parse_json("[1,2,3]", 0).has_value());
}

// A file record without a file behind it: the input only shares handles, never looks inside.
halvern::validation::decoded::File uploaded_file() {
    return std::make_shared<const halvern::http::upload::UploadedFile>("f", std::nullopt,
                                                                       "/nonexistent/halvern-upload-none", std::nullopt, 0);
}

// Prints a DecodedMap as compact JSON, recursing through lists and maps; other values are written
// through to_json.
std::string shape(const DecodedMap& map) {
    // Files show as the string "<file>".
    std::function<json::Value(const Decoded&)> show = [&](const Decoded& value) -> json::Value {
        if (value.is_file()) return "<file>";
        if (const auto* list = value.if_list()) {
            json::Array array;
            for (const auto& item : *list) array.push_back(show(item));
            return array;
        }
        if (const auto* inner = value.if_map()) {
            json::Object object;
            for (const auto& [k, v] : *inner) object.insert_or_assign(k, show(v));
            return object;
        }
        return *value.to_json();
    };
    json::Object object;
    for (const auto& [k, v] : map) object.insert_or_assign(k, show(v));
    return json::write(json::Value(std::move(object)));
}

// A file never replaces a value. A path running into a scalar, or an index like [1] into a list,
// is recorded as a conflict instead, and two failed placements under the same s record one
// conflict. An empty segment [] appends to a list or adds the next numeric key to a map, starting
// at "0". A named key into a list turns it into a map with the indices as keys. A name with an
// empty first segment is dropped without any conflict.
TEST(PlaceFile, NeverReplacesAValueAndRecordsWhereItCantGo) {
    struct Case {
        std::string form;
        std::vector<std::string> file_fields;
        std::string shape;
        std::vector<std::vector<std::string>> conflicts;
    };
    const Case cases[] = {
        {"avatar=text", {"avatar"}, R"({"avatar":"text"})", {{"avatar"}}},
        {"", {"photos[]", "photos[]"}, R"({"photos":["<file>","<file>"]})", {}},
        {"photos[]=a", {"photos[]"}, R"({"photos":["a","<file>"]})", {}},
        {"post[title]=t", {"post[cover]"}, R"({"post":{"title":"t","cover":"<file>"}})", {}},
        {"items[]=a&items[]=b", {"items[1]"}, R"({"items":["a","b"]})", {{"items", "1"}}},
        {"items[]=a&items[]=b", {"items[x]"}, R"({"items":{"0":"a","1":"b","x":"<file>"}})", {}},
        {"m[a]=1", {"m[]", "m[]"}, R"({"m":{"a":"1","0":"<file>","1":"<file>"}})", {}},
        {"s=1", {"s[x]", "s[x]"}, R"({"s":"1"})", {{"s"}}},
        {"", {"[x]", "a[b][]"}, R"({"a":{"b":["<file>"]}})", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.form + " + " + c.file_fields.front());
        // The form is parsed with a limit of 100 and turned into a decoded map before files are
        // placed.
        DecodedMap map = halvern::validation::decoded::from_json_object(*input::parse_form(c.form, 100));
        input::Conflicts conflicts;
        for (const auto& field : c.file_fields) input::place_file(map, *input::parse_key(field), uploaded_file(), conflicts);
        EXPECT_EQ(shape(map), c.shape);
        EXPECT_EQ(conflicts, c.conflicts);
    }
}

// The transform sees only the non-file values, so photos holds just "x". After it runs the files
// come back: photos, removed by the transform, returns holding its two files, cover returns, and
// the new slug comes last.
TEST(Transforms, MergeBackKeepingEveryFile) {
    DecodedMap map = halvern::validation::decoded::from_json_object(*input::parse_form("title=t&photos[]=x", 10));
    input::Conflicts conflicts;
    input::place_file(map, {"cover"}, uploaded_file(), conflicts);
    input::place_file(map, {"photos", ""}, uploaded_file(), conflicts);
    input::place_file(map, {"photos", ""}, uploaded_file(), conflicts);
    auto edit = std::make_shared<const std::function<void(json::Object&)>>([](json::Object& object) {
        EXPECT_EQ(json::write(json::Value(object)), R"({"title":"t","photos":["x"]})");
        object.erase("photos");
        object.insert_or_assign("title", "T");
        object.insert_or_assign("slug", "t");
    });
    input::apply_transform(map, edit);
    EXPECT_EQ(shape(map), R"({"title":"T","photos":["<file>","<file>"],"cover":"<file>","slug":"t"})");
}

// The merged result keeps the original order a, b, c, n with new at the end and gone absent,
// although the transform reversed everything. The file f placed in n stays after n's changed
// values.
TEST(Transforms, MergeBackWhateverOrderTheTransformLeaves) {
    DecodedMap map = halvern::validation::decoded::from_json_object(*input::parse_form("a=1&b=2&c=3&n[x]=4&n[y]=5&gone=6", 10));
    input::Conflicts conflicts;
    input::place_file(map, {"n", "f"}, uploaded_file(), conflicts);
    // Every member in reverse order, each value changed, one removed and one added.
    auto edit = std::make_shared<const std::function<void(json::Object&)>>([](json::Object& object) {
        std::vector<json::Member> reversed(object.begin(), object.end());
        std::reverse(reversed.begin(), reversed.end());
        for (json::Member& member : reversed) {
            if (json::Object* inner = member.value.if_object()) {
                std::vector<json::Member> members(inner->begin(), inner->end());
                std::reverse(members.begin(), members.end());
                for (json::Member& m : members) m.value = json::Value(m.value.as_string() + "!");
                member.value = json::Object(std::move(members));
            } else {
                member.value = json::Value(member.value.as_string() + "!");
            }
        }
        std::erase_if(reversed, [](const json::Member& member) { return member.key == "gone"; });
        reversed.push_back(json::Member{"new", json::Value("7")});
        object = json::Object(std::move(reversed));
    });
    input::apply_transform(map, edit);
    EXPECT_EQ(shape(map), R"({"a":"1!","b":"2!","c":"3!","n":{"x":"4!","y":"5!","f":"<file>"},"new":"7"})");
}

// Paths split on dots and numeric segments index arrays. A word segment into an array finds
// nothing, and so does "0" on an array root. Removing an array element leaves null so later
// indices keep their places, and removing a missing path changes nothing.
TEST(JsonPaths, ReadAndRemoveThroughObjectsAndArrays) {
    json::Value root = *json::parse(R"({"items":[{"name":"a"},{"name":"b"},3],"x":{"y":1}})");
    EXPECT_EQ(json::write(*input::json_get_path(root, "items.1.name")), "\"b\"");
    EXPECT_EQ(input::json_get_path(root, "items.x"), nullptr);
    EXPECT_EQ(input::json_get_path(json::Value(json::Array{1}), "0"), nullptr);
    input::json_remove_path(root, "items.0");
    input::json_remove_path(root, "x.y");
    input::json_remove_path(root, "missing.path");
    EXPECT_EQ(json::write(root), R"({"items":[null,{"name":"b"},3],"x":{}})");
}

TEST(DecodedToJson, LeavesFilesOut) {
    DecodedMap only_files;
    only_files.insert("f", Decoded(uploaded_file()));
    // A map holding only files has no JSON form at all, while an empty map writes as {}.
    EXPECT_FALSE(Decoded(only_files).to_json().has_value());
    EXPECT_EQ(json::write(*Decoded(DecodedMap()).to_json()), "{}");
}

}  // namespace

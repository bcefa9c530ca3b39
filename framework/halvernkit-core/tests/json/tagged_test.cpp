/*
 * Tests internally tagged variants: Shape names its tag key with json_tag and its variant member
 * with json_variant, and each alternative supplies json_tag_value and its own field list. Writing
 * puts the tag key first, followed by the chosen alternative's fields. Reading finds the tag
 * anywhere in the object, then reads the remaining keys as that alternative.
 */
#include <halvern/json/convert.hpp>
#include <halvern/json/tagged.hpp>

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <variant>

namespace halvern::json {
namespace {

struct Circle {
    std::string radius;
    static constexpr std::string_view json_name = "variant Shape::Circle";
    // The tag key must hold this exact string to select Circle.
    static constexpr std::string_view json_tag_value = "circle";
    static constexpr auto json_fields() { return std::tuple{field("radius", &Circle::radius)}; }
    bool operator==(const Circle&) const = default;
};

struct Label {
    std::optional<std::string> font;
    std::string text;
    static constexpr std::string_view json_name = "variant Shape::Label";
    static constexpr std::string_view json_tag_value = "label";
    static constexpr auto json_fields() { return std::tuple{field("font", &Label::font), field("text", &Label::text)}; }
    bool operator==(const Label&) const = default;
};

struct Shape {
    std::variant<Circle, Label> kind;
    static constexpr std::string_view json_name = "Shape";
    static constexpr std::string_view json_tag = "type";
    static constexpr auto json_variant = &Shape::kind;
    bool operator==(const Shape&) const = default;
};

TEST(Tagged, WritesTheTagFirstAndReadsItAnywhere) {
    EXPECT_EQ(to_json_text(Shape{Label{"mono", "hi"}}), R"({"type":"label","font":"mono","text":"hi"})");
    // The tag may come last and unknown keys are ignored. The missing optional font reads as
    // empty.
    EXPECT_EQ(from_json_text<Shape>(R"({"text":"hi","other":[1],"type":"label"})"), (Shape{Label{std::nullopt, "hi"}}));
    EXPECT_EQ(from_json_text<Shape>(R"({"type":"circle","radius":"2"})"), (Shape{Circle{"2"}}));
}

TEST(Tagged, NamesWhatIsWrong) {
    struct Case {
        std::string text;
        std::string message;
    };
    // Each case fails at a different step: the input isn't an object, the tag is missing, the tag
    // isn't a string, or the tag is unknown. An unknown tag lists every alternative's
    // json_tag_value. Once a tag is accepted, the errors come from the chosen alternative's own
    // fields.
    const Case cases[] = {
        {R"([1])", "invalid type: array, expected internally tagged enum Shape"},
        {R"({"radius":"2"})", "missing field `type`"},
        {R"({"type":3})", "invalid type: number `3`, expected variant identifier"},
        {R"({"type":"square"})", "unknown variant `square`, expected one of `circle`, `label`"},
        {R"({"type":"label"})", "missing field `text`"},
        {R"({"type":"circle","radius":1})", "invalid type: number `1`, expected a string"},
    };
    for (const Case& item : cases) {
        SCOPED_TRACE(item.text);
        auto read = from_json_text<Shape>(item.text);
        ASSERT_FALSE(read.has_value());
        EXPECT_EQ(read.error().message(), item.message);
    }
}

}  // namespace
}  // namespace halvern::json

/*
 * Helpers for tagged variants. One builds the error for a tag that matches none of the known
 * names; the other puts a tag member in front of an object's fields.
 */
#include <halvern/json/tagged.hpp>

#include <halvern/json/value.hpp>

namespace halvern::json::detail {

Error unknown_variant(std::string_view tag, const std::string_view* names, std::size_t count) {
    std::string expected;
    for (std::size_t index = 0; index < count; ++index) {
        if (index > 0) expected += ", ";
        // Each name is backquoted and separated by commas: names a, b give "`a`, `b`".
        fmt::format_to(std::back_inserter(expected), "`{}`", names[index]);
    }
    return Error::custom(fmt::format("unknown variant `{}`, expected one of {}", tag, expected));
}

Value tagged_object(std::string_view tag_key, std::string_view tag_value, Value fields) {
    Object object;
    // `fields` must hold an object; otherwise as_object panics.
    Object& members = fields.as_object();
    object.reserve(members.size() + 1);
    // The tag goes in first, so it leads the member order. A field whose key equals the tag key
    // then overwrites the tag's value rather than adding a second member.
    object.insert_or_assign(std::string(tag_key), Value(std::string(tag_value)));
    for (Member& member : members) object.insert_or_assign(std::move(member.key), std::move(member.value));
    return Value(std::move(object));
}

}  // namespace halvern::json::detail

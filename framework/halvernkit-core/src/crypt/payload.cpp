/*
 * Serializes a payload's four text fields to a JSON object and parses them back. Parsing takes
 * only an object whose iv, value and mac members are strings, with tag optional; other members are
 * ignored, and a repeated key or nesting past 128 levels fails the parse.
 */
#include <halvern/crypt/payload.hpp>

#include <halvern/json/parse.hpp>
#include <halvern/json/value.hpp>
#include <halvern/json/write.hpp>

namespace halvern::crypt {
namespace {

// Moves the member's string into out and leaves out untouched when the member is absent; absent is
// accepted only when not required, and a member of any other type always fails.
bool take_string(json::Object& object, std::string_view key, std::string& out, bool required) {
    json::Value* found = object.find(key);
    if (found == nullptr) return !required;
    std::string* text = found->if_string();
    if (text == nullptr) return false;
    out = std::move(*text);
    return true;
}

}  // namespace

std::string Payload::to_json() const {
    json::Object object;
    object.reserve(4);
    object.insert_or_assign("iv", iv);
    object.insert_or_assign("value", value);
    object.insert_or_assign("mac", mac);
    object.insert_or_assign("tag", tag);
    return json::write(json::Value(std::move(object)));
}

std::optional<Payload> Payload::from_json(std::string_view text) {
    auto parsed = json::parse(text, json::ParseOptions{.max_depth = 128, .repeated_keys = json::RepeatedKeys::reject});
    if (!parsed) return std::nullopt;
    json::Object* object = parsed->if_object();
    if (object == nullptr) return std::nullopt;
    Payload payload;
    if (!take_string(*object, "iv", payload.iv, true) || !take_string(*object, "value", payload.value, true) ||
        !take_string(*object, "mac", payload.mac, true) || !take_string(*object, "tag", payload.tag, false)) {
        return std::nullopt;
    }
    return payload;
}

}  // namespace halvern::crypt

/*
 * Wraps validation error data for templates. FormErrors maps bag names to ErrorBag objects, and
 * each ErrorBag maps field names to their messages. Both iterate as their key names.
 */
#include <halvern/view/jinja/objects.hpp>

namespace halvern::view::jinja {

namespace {

// Keys come back as template strings, in the object's iteration order.
std::vector<lang::Value> keys_of(const json::Object& object) {
    std::vector<lang::Value> keys;
    keys.reserve(object.size());
    for (const auto& member : object) keys.push_back(lang::Value::string(member.key));
    return keys;
}

}  // namespace

void TemplateSession::debug(std::string& out) const { out += "TemplateSession(Session)"; }

lang::Value ErrorBag::get_item(const lang::Value& key) const {
    if (!key.is_string()) return lang::Value::undefined();
    const json::Value* found = bag_.find(*key.as_string());
    // A field with no errors yields an empty list, so a template can test or loop over it without
    // checking first.
    if (found == nullptr) return lang::Value::sequence({});
    return lang::Value::from_json(*found);
}

std::optional<std::vector<lang::Value>> ErrorBag::iterate() const { return keys_of(bag_); }

lang::Value FormErrors::get_item(const lang::Value& key) const {
    if (!key.is_string()) return lang::Value::undefined();
    const json::Value* found = bags_.find(*key.as_string());
    // An unknown bag name gives an empty bag, so `form_errors.login.email` still yields an empty
    // list.
    if (found == nullptr) return lang::Value::object(std::make_shared<ErrorBag>(json::Object{}));
    if (const json::Object* bag = found->if_object()) return lang::Value::object(std::make_shared<ErrorBag>(*bag));
    return lang::Value::from_json(*found);
}

std::optional<std::vector<lang::Value>> FormErrors::iterate() const { return keys_of(bags_); }

}  // namespace halvern::view::jinja

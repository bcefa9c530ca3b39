/*
 * Converts validation errors between JSON and maps of field to messages, merges error bags, and
 * shapes them into the errors prop. Reading is all or nothing: one wrong shape anywhere gives none
 * at all.
 */
#include <halvern/inertia/errors.hpp>

namespace halvern::inertia::errors {

// Accepts only an object whose every member is an array of strings; for example {"email":
// ["taken", 3]} gives none.
std::optional<ValidationErrors> ValidationErrors::from_value(const json::Value& value) {
    const json::Object* object = value.if_object();
    if (object == nullptr) return std::nullopt;
    ValidationErrors errors;
    for (const json::Member& member : *object) {
        const json::Array* messages = member.value.if_array();
        if (messages == nullptr) return std::nullopt;
        std::vector<std::string> texts;
        texts.reserve(messages->size());
        for (const json::Value& message : *messages) {
            const std::string* text = message.if_string();
            if (text == nullptr) return std::nullopt;
            texts.push_back(*text);
        }
        errors.fields.set(member.key, std::move(texts));
    }
    return errors;
}

json::Value ValidationErrors::to_json() const { return to_value(true); }

// With `all`, every field maps to its array of messages; without it, only the first message, or an
// empty string when the field has none.
json::Value ValidationErrors::to_value(bool all) const {
    json::Object out;
    for (const auto& [field, messages] : fields) {
        if (all) {
            json::Array array;
            for (const std::string& message : messages) array.emplace_back(message);
            out.insert_or_assign(field, std::move(array));
        } else {
            out.insert_or_assign(field, messages.empty() ? std::string() : messages.front());
        }
    }
    return out;
}

// One bag that fails ValidationErrors::from_value rejects the whole object.
std::optional<ErrorBags> ErrorBags::from_value(const json::Value& value) {
    const json::Object* object = value.if_object();
    if (object == nullptr) return std::nullopt;
    ErrorBags bags;
    for (const json::Member& member : *object) {
        std::optional<ValidationErrors> bag = ValidationErrors::from_value(member.value);
        if (!bag) return std::nullopt;
        bags.bags.set(member.key, std::move(*bag));
    }
    return bags;
}

// Absent or malformed input both end up as no bags.
ErrorBags ErrorBags::read_or_empty(const std::optional<json::Value>& value) {
    if (!value) return {};
    return from_value(*value).value_or(ErrorBags{});
}

json::Value ErrorBags::to_json() const {
    json::Object out;
    for (const auto& [name, bag] : bags) out.insert_or_assign(name, bag.to_json());
    return out;
}

// Bags that are present but have no fields still count as empty.
bool ErrorBags::is_empty() const noexcept {
    for (const auto& entry : bags) {
        if (!entry.second.fields.empty()) return false;
    }
    return true;
}

// bags[name] and bag.fields[field] create missing entries; new messages go after existing ones,
// and duplicates are kept.
void ErrorBags::merge_bag(const std::string& name, const ValidationErrors& errors) {
    ValidationErrors& bag = bags[name];
    for (const auto& [field, messages] : errors.fields) {
        std::vector<std::string>& list = bag.fields[field];
        list.insert(list.end(), messages.begin(), messages.end());
    }
}

void ErrorBags::merge(const ErrorBags& other) {
    for (const auto& [name, bag] : other.bags) merge_bag(name, bag);
}

// When a "default" bag exists, only it is turned into the prop and every other bag is left out;
// with `error_bag` "login" the result is {"login": {...}}. Without a "default" bag, every bag
// appears under its own name.
json::Value ErrorBags::to_prop(std::optional<std::string_view> error_bag, bool all) const {
    if (const ValidationErrors* fallback = bags.find("default")) {
        json::Value value = fallback->to_value(all);
        if (!error_bag) return value;
        json::Object wrapped;
        wrapped.insert_or_assign(std::string(*error_bag), std::move(value));
        return wrapped;
    }
    json::Object out;
    for (const auto& [name, bag] : bags) out.insert_or_assign(name, bag.to_value(all));
    return out;
}

}  // namespace halvern::inertia::errors

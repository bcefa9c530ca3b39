/*
 * Runs the collection rules over a field: whether it is a list, its item count, its keys, the
 * values it holds and whether its items repeat. Lists and maps both count as collections, and a
 * list's keys are its positions as decimal text. Each rule reads the typed value through
 * TypedNode, which borrows the value's own input node when it has one and otherwise owns a
 * converted copy. The list, max_items and key rules look at `field.input` first when it is set. An
 * empty Outcome is a pass, and a failure carries a message key and text parameters.
 */
#include <halvern/validation/rules/collection.hpp>

#include <halvern/json/number.hpp>
#include <halvern/json/write.hpp>

#include <algorithm>

namespace halvern::validation::rules {

namespace {

using decoded::Decoded;

// The typed value as an input node: an input value's own node, else the value converted.
class TypedNode {
public:
    // input_ is declared before owned_, so it is set first, and the conversion runs only when
    // as_input gave no node.
    explicit TypedNode(const FieldValue& value)
        : input_(value.as_input()), owned_(input_ == nullptr ? value.to_decoded() : std::nullopt) {}
    // The reference lives as long as this object, or as long as the FieldValue when it points into
    // the input. A failed conversion yields the static default-constructed node.
    [[nodiscard]] const Decoded& node() const noexcept {
        static const Decoded kMissing;
        if (input_ != nullptr) return *input_;
        return owned_ ? *owned_ : kMissing;
    }

private:
    const Decoded* input_;
    std::optional<Decoded> owned_;
};

// A plain rule failure. `not_a_collection` is the only failure here built with true in the third
// field.
Failure failure(std::string_view key, std::vector<std::pair<std::string, std::string>> parameters = {}) {
    return Failure{key, std::move(parameters), false};
}

Failure not_a_collection() { return Failure{"array", {}, true}; }

// Gives the count of a list or map and nullopt for any other value. An empty collection gives a
// present 0, so callers testing `!count` reject only non-collections.
std::optional<std::size_t> item_count(const Decoded& value) {
    if (const auto* list = value.if_list()) return list->size();
    if (const auto* map = value.if_map()) return map->size();
    return std::nullopt;
}

// A list's positions as text, a map's own keys; none for any other value.
std::optional<std::vector<std::string>> keys_of(const Decoded& value) {
    // For three items this gives "0", "1" and "2".
    if (const auto* list = value.if_list()) {
        std::vector<std::string> keys;
        for (std::size_t i = 0; i < list->size(); ++i) keys.push_back(std::to_string(i));
        return keys;
    }
    if (const auto* map = value.if_map()) {
        std::vector<std::string> keys;
        for (const auto& [key, item] : *map) keys.push_back(key);
        return keys;
    }
    return std::nullopt;
}

// Keys come from the raw input node when the field has one, else from the typed value.
std::optional<std::vector<std::string>> field_keys(const Field& field) {
    TypedNode typed(field.typed);
    return keys_of(field.input != nullptr ? *field.input : typed.node());
}

// The pointers point into `value`, so they stay valid only while that node lives. Non-collections
// give no items.
std::vector<const Decoded*> items_of(const Decoded& value) {
    std::vector<const Decoded*> items;
    if (const auto* list = value.if_list()) {
        for (const Decoded& item : *list) items.push_back(&item);
    } else if (const auto* map = value.if_map()) {
        for (const auto& [key, item] : *map) items.push_back(&item);
    }
    return items;
}

// A linear search using Decoded equality.
bool holds(const std::vector<const Decoded*>& items, const Decoded& wanted) {
    return std::any_of(items.begin(), items.end(), [&](const Decoded* item) { return *item == wanted; });
}

// {"a", "b"} becomes "a, b". An empty first text adds no separator, so {"", "b"} gives "b".
std::string joined(std::span<const std::string> texts) {
    std::string out;
    for (const std::string& text : texts) {
        if (!out.empty()) out += ", ";
        out += text;
    }
    return out;
}

// Builds the message text for one value. Strings appear bare, numbers in their own text, and
// booleans and null as words. Anything else is written as JSON, or is empty if it can't be turned
// into JSON.
std::string text_of(const Decoded& value) {
    if (auto text = value.string_value()) return std::string(*text);
    if (const auto* number = value.if_number()) return number->text();
    if (const bool* flag = value.if_bool()) return *flag ? "true" : "false";
    if (value.is_null()) return "null";
    auto json = value.to_json();
    return json ? json::write(*json) : std::string();
}

}  // namespace

// Without an input node, only a typed list passes. An input list passes, and an input map passes
// when its keys, in iteration order, read "0", "1", "2" and so on. An empty map passes too.
Outcome list(const Field& field) {
    TypedNode typed(field.typed);
    if (field.input == nullptr) return typed.node().if_list() != nullptr ? Outcome() : failure("list");
    if (field.input->if_list() != nullptr) return std::nullopt;
    if (const auto* map = field.input->if_map()) {
        std::size_t index = 0;
        for (const auto& [key, item] : *map) {
            // index++ compares first, then advances, so keys "0" and "2" fail at the second key.
            if (key != std::to_string(index++)) return failure("list");
        }
        return std::nullopt;
    }
    return failure("list");
}

// Counts the typed value only, even when an input node exists. A min of 0 passes any collection.
Outcome min_items(const Field& field, std::size_t min) {
    TypedNode typed(field.typed);
    auto count = item_count(typed.node());
    if (!count) return not_a_collection();
    if (*count < min) return failure("min_items", {{"min", std::to_string(min)}});
    return std::nullopt;
}

Outcome max_items(const Field& field, std::size_t max) {
    TypedNode typed(field.typed);
    // Prefers the input node, unlike min_items.
    auto count = item_count(field.input != nullptr ? *field.input : typed.node());
    if (!count) return not_a_collection();
    if (*count > max) return failure("max_items", {{"max", std::to_string(max)}});
    return std::nullopt;
}

// A field that isn't a collection fails with this same key and an empty "unexpected" list, rather
// than with the not-a-collection failure. Otherwise, unexpected keys are listed in the order the
// field yields them.
Outcome allowed_keys(const Field& field, std::span<const std::string> allowed) {
    auto keys = field_keys(field);
    std::vector<std::string> unexpected;
    if (keys) {
        for (const std::string& key : *keys) {
            if (std::find(allowed.begin(), allowed.end(), key) == allowed.end()) unexpected.push_back(key);
        }
        if (unexpected.empty()) return std::nullopt;
    }
    return failure("allowed_keys", {{"values", joined(allowed)}, {"unexpected", joined(unexpected)}});
}

// A non-collection always fails. With an empty `required`, every collection passes.
Outcome required_keys(const Field& field, std::span<const std::string> required) {
    auto keys = field_keys(field);
    bool all = keys && std::all_of(required.begin(), required.end(), [&](const std::string& key) {
                   return std::find(keys->begin(), keys->end(), key) != keys->end();
               });
    if (all) return std::nullopt;
    return failure("required_keys", {{"values", joined(required)}});
}

// A non-collection fails. An empty `values` passes any collection, and an empty collection fails
// unless `values` is empty.
Outcome contains(const Field& field, std::span<const Decoded> values) {
    TypedNode typed(field.typed);
    if (!item_count(typed.node())) return failure("contains");
    std::vector<const Decoded*> items = items_of(typed.node());
    bool all = std::all_of(values.begin(), values.end(), [&](const Decoded& value) { return holds(items, value); });
    return all ? Outcome() : failure("contains");
}

// Non-collections pass. On failure, the message lists every forbidden value, not only those found.
Outcome doesnt_contain(const Field& field, std::span<const Decoded> values) {
    TypedNode typed(field.typed);
    if (!item_count(typed.node())) return std::nullopt;
    std::vector<const Decoded*> items = items_of(typed.node());
    bool any = std::any_of(values.begin(), values.end(), [&](const Decoded& value) { return holds(items, value); });
    if (!any) return std::nullopt;
    std::vector<std::string> texts;
    for (const Decoded& value : values) texts.push_back(text_of(value));
    return failure("doesnt_contain", {{"values", joined(texts)}});
}

Outcome distinct(const Field& field) {
    TypedNode typed(field.typed);
    if (!item_count(typed.node())) return not_a_collection();
    // Input values have no hash: each item is compared with those seen before it.
    std::vector<const Decoded*> seen;
    // Takes time quadratic in the item count. [1, 2, 1] fails on the third item, and an empty
    // collection passes.
    for (const Decoded* item : items_of(typed.node())) {
        if (holds(seen, *item)) return failure("distinct");
        seen.push_back(item);
    }
    return std::nullopt;
}

}  // namespace halvern::validation::rules

/*
 * Keeps per-field validation declarations in an ordered Rules list built by chained rvalue calls,
 * and turns each FieldRules into a FieldShape tree of Nullable, List, Map, Constrained, Leaf,
 * Sensitive and Nested nodes through field_shape. Recursive predicates over these trees share a
 * visited set of ShapeFunction values so that self-referring shapes end, and answer whether any
 * password or confirmed rule lies anywhere below. expand resolves a dotted key, whose first
 * segment may be a name or alias, against decoded input by following the shape, yielding segment
 * paths and found nodes. PasswordKeyWalk follows the same shapes through the input to list the key
 * paths whose values carry passwords.
 */
#include <halvern/validation/rule_set.hpp>

#include <halvern/overloaded.hpp>

#include <algorithm>
#include <charconv>
#include <set>

namespace halvern::validation {

namespace {

using rules::Rule;

// Both predicates are true when at least one rule in the list carries that flag; an empty list
// gives false.
bool any_password(const std::vector<Rule>& rules) {
    return std::any_of(rules.begin(), rules.end(), [](const Rule& rule) { return rule.is_password(); });
}
bool any_confirmed(const std::vector<Rule>& rules) {
    return std::any_of(rules.begin(), rules.end(), [](const Rule& rule) { return rule.is_confirmed(); });
}

std::shared_ptr<const FieldShape> box(FieldShape shape) { return std::make_shared<const FieldShape>(std::move(shape)); }

// Attaches rules to the node that checks the value itself: through Nullable so null still passes,
// appended in place to an existing Constrained or Leaf, and otherwise wrapping the shape, e.g. a
// List becomes Constrained{rules, List}. Empty rules return the shape unchanged.
FieldShape add_rules(FieldShape shape, const std::vector<Rule>& rules) {
    if (rules.empty()) return shape;
    if (auto* nullable = std::get_if<FieldShape::Nullable>(&shape.node)) {
        return FieldShape{FieldShape::Nullable{box(add_rules(*nullable->inner, rules))}};
    }
    if (auto* constrained = std::get_if<FieldShape::Constrained>(&shape.node)) {
        constrained->rules.insert(constrained->rules.end(), rules.begin(), rules.end());
        return shape;
    }
    if (auto* leaf = std::get_if<FieldShape::Leaf>(&shape.node)) {
        leaf->rules.insert(leaf->rules.end(), rules.begin(), rules.end());
        return shape;
    }
    return FieldShape{FieldShape::Constrained{rules, box(std::move(shape))}};
}

// Sends each-value rules to the element of a List or Map, looking through Nullable; any other
// shape receives them itself.
FieldShape push_into_entries(FieldShape shape, const std::vector<Rule>& rules) {
    if (auto* nullable = std::get_if<FieldShape::Nullable>(&shape.node)) {
        return FieldShape{FieldShape::Nullable{box(push_into_entries(*nullable->inner, rules))}};
    }
    if (auto* list = std::get_if<FieldShape::List>(&shape.node)) {
        return FieldShape{FieldShape::List{box(add_rules(*list->inner, rules))}};
    }
    if (auto* map = std::get_if<FieldShape::Map>(&shape.node)) {
        return FieldShape{FieldShape::Map{box(add_rules(*map->inner, rules))}};
    }
    return add_rules(std::move(shape), rules);
}

// Turns an element shape into the field's container: Nullable is added only when not already
// present, then Map for keyed entries and List otherwise. E.g. nullable_entries and keyed_entries
// on a Leaf give Map{Nullable{Leaf}}.
FieldShape wrap_entries(const FieldRules& field, FieldShape shape) {
    if (field.nullable_entries && !std::holds_alternative<FieldShape::Nullable>(shape.node)) {
        shape = FieldShape{FieldShape::Nullable{box(std::move(shape))}};
    }
    if (field.keyed_entries) return FieldShape{FieldShape::Map{box(std::move(shape))}};
    return FieldShape{FieldShape::List{box(std::move(shape))}};
}

bool shape_holds(const FieldShape& shape, bool password, std::set<ShapeFunction>& visited);

// Password mode asks holds_password and looks through each field's derived shape; confirmed mode
// asks holds_confirmed and looks at each-value rules and, unless the source is untyped, at the
// shape function's result.
bool rules_hold(const Rules& rules, bool password, std::set<ShapeFunction>& visited) {
    for (const auto& [name, field] : rules) {
        if (password ? field.holds_password() : field.holds_confirmed()) return true;
        // A shape function already seen is not entered again, which ends the search on recursive
        // rule sets; the field's own rules were still checked just above.
        if (field.shape != nullptr && !visited.insert(field.shape).second) continue;
        if (password) {
            if (auto shape = field_shape(field); shape && shape_holds(*shape, true, visited)) return true;
        } else if (field.each_value && any_confirmed(*field.each_value)) {
            return true;
        } else if (field.shape != nullptr && field.source != FieldRules::Source::untyped &&
                   shape_holds(field.shape(), false, visited)) {
            return true;
        }
    }
    return false;
}

bool shape_holds(const FieldShape& shape, bool password, std::set<ShapeFunction>& visited) {
    // Sensitive counts as holding a password but never a confirmation; Nested goes back through
    // rules_hold with the same visited set.
    auto holds = [&](const std::vector<Rule>& rules) { return password ? any_password(rules) : any_confirmed(rules); };
    return std::visit(Overloaded{
                          [&](const FieldShape::Nested& nested) { return rules_hold(*nested.rules, password, visited); },
                          [&](const FieldShape::List& list) { return shape_holds(*list.inner, password, visited); },
                          [&](const FieldShape::Map& map) { return shape_holds(*map.inner, password, visited); },
                          [&](const FieldShape::Nullable& inner) { return shape_holds(*inner.inner, password, visited); },
                          [&](const FieldShape::Constrained& constrained) {
                              return holds(constrained.rules) || shape_holds(*constrained.inner, password, visited);
                          },
                          [&](const FieldShape::Leaf& leaf) { return holds(leaf.rules); },
                          [&](const FieldShape::Sensitive&) { return password; },
                      },
                      shape.node);
}

}  // namespace

// Strips only Nullable layers; a Constrained wrapper stays.
const FieldShape& FieldShape::unwrap() const noexcept {
    const FieldShape* shape = this;
    while (const auto* nullable = std::get_if<Nullable>(&shape->node)) shape = nullable->inner.get();
    return *shape;
}

// Looks through Nullable and Constrained only, so a Sensitive inside a List, Map or Nested does
// not count.
bool FieldShape::contains_sensitive() const noexcept {
    if (std::holds_alternative<Sensitive>(node)) return true;
    if (const auto* nullable = std::get_if<Nullable>(&node)) return nullable->inner->contains_sensitive();
    if (const auto* constrained = std::get_if<Constrained>(&node)) return constrained->inner->contains_sensitive();
    return false;
}

bool FieldShape::contains_password() const {
    std::set<ShapeFunction> visited;
    return shape_holds(*this, true, visited);
}

// Like unwrap but also passes Constrained, so Nullable{Constrained{List}} counts as a collection.
bool FieldShape::is_collection() const noexcept {
    const FieldShape* shape = this;
    while (true) {
        if (const auto* nullable = std::get_if<Nullable>(&shape->node)) {
            shape = nullable->inner.get();
        } else if (const auto* constrained = std::get_if<Constrained>(&shape->node)) {
            shape = constrained->inner.get();
        } else {
            return std::holds_alternative<List>(shape->node) || std::holds_alternative<Map>(shape->node);
        }
    }
}

bool FieldRules::holds_password() const noexcept { return any_password(rules); }
bool FieldRules::holds_confirmed() const noexcept { return any_confirmed(rules); }

// untyped uses only each-value rules on a Leaf and has no shape without them; typed takes the
// shape function's value as the whole field and pushes each-value rules into its entries; each
// treats that value as the element shape and wraps it as a List or Map. The final return is
// reached only for a source outside these three.
std::optional<FieldShape> field_shape(const FieldRules& field) {
    const std::vector<Rule> none;
    const std::vector<Rule>& each = field.each_value ? *field.each_value : none;
    switch (field.source) {
        case FieldRules::Source::untyped:
            if (!field.each_value) return std::nullopt;
            return wrap_entries(field, FieldShape{FieldShape::Leaf{each}});
        case FieldRules::Source::typed: return push_into_entries(field.shape(), each);
        case FieldRules::Source::each: return wrap_entries(field, add_rules(field.shape(), each));
    }
    return std::nullopt;
}

// Fields keep declaration order; a new name appends an empty FieldRules. The returned reference
// points into fields_, so it must be used before another field is added.
FieldRules& Rules::entry(std::string_view name) {
    auto found = std::find_if(fields_.begin(), fields_.end(), [&](const Entry& entry) { return entry.first == name; });
    if (found != fields_.end()) return found->second;
    fields_.emplace_back(std::string(name), FieldRules{});
    return fields_.back().second;
}

// Builders are callable only on rvalues, so declarations chain on a temporary; calling one twice
// for the same name adds to the same entry rather than replacing it.
Rules Rules::field(std::string_view name, std::initializer_list<Rule> rules) && {
    FieldRules& field = entry(name);
    field.rules.insert(field.rules.end(), rules.begin(), rules.end());
    return std::move(*this);
}
Rules Rules::field(std::string_view name, std::vector<Rule> rules) && {
    FieldRules& field = entry(name);
    for (Rule& rule : rules) field.rules.push_back(std::move(rule));
    return std::move(*this);
}
// Creates the each-value list on first use, so even an empty call marks the field as having
// each-value rules.
Rules Rules::each_value(std::string_view name, std::vector<Rule> rules) && {
    FieldRules& field = entry(name);
    if (!field.each_value) field.each_value.emplace();
    for (Rule& rule : rules) field.each_value->push_back(std::move(rule));
    return std::move(*this);
}
Rules Rules::label(std::string_view name, std::string label) && {
    entry(name).display.label = std::move(label);
    return std::move(*this);
}
Rules Rules::message(std::string_view name, std::string message) && {
    entry(name).display.message = std::move(message);
    return std::move(*this);
}
Rules Rules::entry_label(std::string_view name, std::string label) && {
    entry(name).entry_display.label = std::move(label);
    return std::move(*this);
}
Rules Rules::entry_message(std::string_view name, std::string message) && {
    entry(name).entry_display.message = std::move(message);
    return std::move(*this);
}
Rules Rules::alias(std::string_view name, std::string alias) && {
    entry(name).aliases.push_back(std::move(alias));
    return std::move(*this);
}
Rules Rules::nullable(std::string_view name) && {
    entry(name).nullable = true;
    return std::move(*this);
}
Rules Rules::sometimes(std::string_view name) && {
    entry(name).sometimes = true;
    return std::move(*this);
}
Rules Rules::list(std::string_view name) && {
    entry(name).list = true;
    return std::move(*this);
}
Rules Rules::keyed_entries(std::string_view name) && {
    entry(name).keyed_entries = true;
    return std::move(*this);
}
Rules Rules::nullable_entries(std::string_view name) && {
    entry(name).nullable_entries = true;
    return std::move(*this);
}

// Own names are searched across all fields before any alias, so a field name wins over an
// identical alias of an earlier field; among aliases the first declared field wins.
const Rules::Entry* Rules::find(std::string_view name) const noexcept {
    for (const Entry& entry : fields_) {
        if (entry.first == name) return &entry;
    }
    for (const Entry& entry : fields_) {
        const auto& aliases = entry.second.aliases;
        if (std::find(aliases.begin(), aliases.end(), name) != aliases.end()) return &entry;
    }
    return nullptr;
}

// Unknown keys come back unchanged.
std::string_view Rules::declared_name(std::string_view key) const noexcept {
    const Entry* entry = find(key);
    return entry != nullptr ? std::string_view(entry->first) : key;
}

// Lists only alias-to-name pairs that find really resolves, dropping an alias taken by another
// field's name or by an earlier field's alias.
std::vector<std::pair<std::string, std::string>> Rules::alias_names() const {
    std::vector<std::pair<std::string, std::string>> names;
    for (const auto& [name, field] : fields_) {
        for (const std::string& alias : field.aliases) {
            // An alias that is also a field's own name reaches that field, never this one.
            if (alias != name && declared_name(alias) == name) names.emplace_back(alias, name);
        }
    }
    return names;
}

// An exact name or alias returns that field's display label even when unset, ending the search. A
// dotted key descends: into nested rules for the remainder, or, for a collection with exactly one
// segment left such as "items.3", to the entry label, searching on when that is unset.
std::optional<std::string> Rules::label_of(std::string_view key) const {
    for (const auto& [name, field] : fields_) {
        std::vector<std::string_view> candidates{name};
        candidates.insert(candidates.end(), field.aliases.begin(), field.aliases.end());
        for (std::string_view candidate : candidates) {
            if (key == candidate) return field.display.label;
            if (key.size() > candidate.size() && key.starts_with(candidate) && key[candidate.size()] == '.') {
                auto shape = field_shape(field);
                if (!shape) continue;
                std::string_view rest = key.substr(candidate.size() + 1);
                const FieldShape& inner = shape->unwrap();
                if (const auto* nested = std::get_if<FieldShape::Nested>(&inner.node)) {
                    if (auto label = nested->rules->label_of(rest)) return label;
                } else if (inner.is_collection() && rest.find('.') == std::string_view::npos) {
                    if (field.entry_display.label) return field.entry_display.label;
                }
            }
        }
    }
    return std::nullopt;
}

bool Rules::contains_confirmed() const {
    std::set<ShapeFunction> visited;
    return rules_hold(*this, false, visited);
}

// Accepts canonical decimal indexes only: "0" and "12" pass, while "007", "", "-1", "1a" and
// values beyond size_t fail.
bool is_list_index(std::string_view text) noexcept {
    if (text.empty() || (text.size() > 1 && text.front() == '0')) return false;
    std::size_t index = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), index);
    return error == std::errc() && end == text.data() + text.size();
}

// A list is indexed by position. A map counts only when every key is an index; its entries are
// then ranked by numeric key and the index picks by rank, so keys 5, 2, 9 with index "1" return
// key "5". The returned string is the key actually present.
std::optional<std::pair<std::string, const decoded::Decoded*>> entry_at(const decoded::Decoded& node,
                                                                        std::string_view index) {
    if (!is_list_index(index)) return std::nullopt;
    std::size_t at = 0;
    // Cannot fail here, since is_list_index already parsed the same text.
    std::from_chars(index.data(), index.data() + index.size(), at);
    if (const decoded::List* list = node.if_list()) {
        if (at >= list->size()) return std::nullopt;
        return std::pair{std::string(index), &(*list)[at]};
    }
    const decoded::DecodedMap* map = node.if_map();
    if (map == nullptr) return std::nullopt;
    std::vector<std::pair<std::size_t, const decoded::DecodedMap::Entry*>> entries;
    for (const auto& entry : *map) {
        if (!is_list_index(entry.first)) return std::nullopt;
        std::size_t key = 0;
        std::from_chars(entry.first.data(), entry.first.data() + entry.first.size(), key);
        entries.emplace_back(key, &entry);
    }
    std::stable_sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    if (at >= entries.size()) return std::nullopt;
    return std::pair{entries[at].second->first, &entries[at].second->second};
}

namespace {

// Splits on every dot, keeping empty segments: "a..b" gives a, empty, b, and a key without dots
// gives itself.
std::vector<std::string> split_key(std::string_view key) {
    std::vector<std::string> segments;
    while (true) {
        std::size_t dot = key.find('.');
        segments.emplace_back(key.substr(0, dot));
        if (dot == std::string_view::npos) return segments;
        key.remove_prefix(dot + 1);
    }
}

const decoded::Decoded* plain_lookup(const decoded::Decoded& node, std::string_view key) {
    std::vector<std::string> segments = split_key(key);
    std::vector<std::string_view> views(segments.begin(), segments.end());
    return node.get_dotted(views);
}

// Prepends front to each item's segments, turning paths relative to a child node into paths from
// the caller's level.
void prefixed(std::vector<ExpansionItem>& out, std::vector<ExpansionItem> items, std::vector<std::string> front) {
    for (ExpansionItem& item : items) {
        item.segments.insert(item.segments.begin(), front.begin(), front.end());
        out.push_back(std::move(item));
    }
}

// A value found gives one item; a missing value whose sibling, with _confirmation appended to the
// last segment, exists gives an item with a null node, marking that only the confirmation came.
std::vector<ExpansionItem> plain_expansion(const decoded::Decoded& node, std::string_view key, bool with_confirmation) {
    if (const decoded::Decoded* found = plain_lookup(node, key)) return {ExpansionItem{split_key(key), found}};
    if (with_confirmation && plain_lookup(node, std::string(key) + "_confirmation") != nullptr) {
        return {ExpansionItem{split_key(key), nullptr}};
    }
    return {};
}

// Consumes one key segment per container level as the shape directs: List through entry_at, Map by
// exact key, Nullable and Constrained pass through, Leaf falls back to a plain dotted lookup of
// the rest, Sensitive yields nothing below it, and Nested restarts expand with the nested rules.
std::vector<ExpansionItem> shape_expansion(const FieldShape& shape, const decoded::Decoded& node, std::string_view rest,
                                           bool with_confirmation) {
    std::size_t dot = rest.find('.');
    std::string_view head = rest.substr(0, dot);
    std::string_view tail = dot == std::string_view::npos ? std::string_view() : rest.substr(dot + 1);
    std::vector<ExpansionItem> out;
    return std::visit(
        [&](const auto& kind) -> std::vector<ExpansionItem> {
            using K = std::decay_t<decltype(kind)>;
            if constexpr (std::is_same_v<K, FieldShape::List>) {
                auto entry = entry_at(node, head);
                if (!entry) return {};
                if (dot == std::string_view::npos) return {ExpansionItem{{entry->first}, entry->second}};
                prefixed(out, shape_expansion(*kind.inner, *entry->second, tail, with_confirmation), {entry->first});
                return out;
            } else if constexpr (std::is_same_v<K, FieldShape::Map>) {
                const decoded::DecodedMap* map = node.if_map();
                if (map == nullptr) return {};
                const decoded::Decoded* value = map->find(head);
                if (value == nullptr) {
                    // Only the last segment may match by its confirmation alone, as in
                    // plain_expansion.
                    if (with_confirmation && dot == std::string_view::npos && map->contains(std::string(head) + "_confirmation")) {
                        return {ExpansionItem{{std::string(head)}, nullptr}};
                    }
                    return {};
                }
                if (dot == std::string_view::npos) return {ExpansionItem{{std::string(head)}, value}};
                prefixed(out, shape_expansion(*kind.inner, *value, tail, with_confirmation), {std::string(head)});
                return out;
            } else if constexpr (std::is_same_v<K, FieldShape::Nullable>) {
                // A null value has no entries to follow.
                if (node.is_null()) return {};
                return shape_expansion(*kind.inner, node, rest, with_confirmation);
            } else if constexpr (std::is_same_v<K, FieldShape::Constrained>) {
                return shape_expansion(*kind.inner, node, rest, with_confirmation);
            } else if constexpr (std::is_same_v<K, FieldShape::Leaf>) {
                return plain_expansion(node, rest, with_confirmation);
            } else if constexpr (std::is_same_v<K, FieldShape::Sensitive>) {
                return {};
            } else {
                // The remaining alternative is Nested, whose rules resolve the rest of the key,
                // aliases included.
                const decoded::DecodedMap* map = node.if_map();
                if (map == nullptr) return {};
                return expand(*kind.rules, *map, rest, with_confirmation);
            }
        },
        shape.node);
}

}  // namespace

// The first segment resolves through find, then every spelling of that field, the declared name
// and its aliases, is tried against input, so a field sent under two spellings yields two items.
// An unknown head is tried literally.
std::vector<ExpansionItem> expand(const Rules& rules, const decoded::DecodedMap& input, std::string_view key,
                                  bool with_confirmation) {
    std::vector<ExpansionItem> out;
    std::size_t dot = key.find('.');
    std::string_view head = key.substr(0, dot);
    const Rules::Entry* entry = rules.find(head);
    std::vector<std::string> candidates;
    if (entry != nullptr) {
        candidates.push_back(entry->first);
        candidates.insert(candidates.end(), entry->second.aliases.begin(), entry->second.aliases.end());
    } else {
        candidates.emplace_back(head);
    }
    // Single-segment keys need no shape; null-node items mark spellings present only as a
    // confirmation.
    if (dot == std::string_view::npos) {
        for (const std::string& candidate : candidates) {
            if (const decoded::Decoded* node = input.find(candidate)) {
                out.push_back(ExpansionItem{{candidate}, node});
            } else if (with_confirmation && input.contains(candidate + "_confirmation")) {
                out.push_back(ExpansionItem{{candidate}, nullptr});
            }
        }
        return out;
    }
    std::string_view rest = key.substr(dot + 1);
    // Undeclared fields are followed by a plain dotted lookup under the literal head.
    if (entry == nullptr) {
        if (const decoded::Decoded* node = input.find(head)) {
            prefixed(out, plain_expansion(*node, rest, with_confirmation), {std::string(head)});
        }
        return out;
    }
    const FieldRules& field = entry->second;
    auto shape = field_shape(field);
    for (const std::string& candidate : candidates) {
        const decoded::Decoded* node = input.find(candidate);
        if (node == nullptr) continue;
        if (shape) {
            prefixed(out, shape_expansion(*shape, *node, rest, with_confirmation), {candidate});
        } else if (field.list) {
            std::size_t inner = rest.find('.');
            auto found = entry_at(*node, rest.substr(0, inner));
            if (!found) continue;
            if (inner == std::string_view::npos) {
                out.push_back(ExpansionItem{{candidate, found->first}, found->second});
            } else {
                prefixed(out, plain_expansion(*found->second, rest.substr(inner + 1), with_confirmation),
                         {candidate, found->first});
            }
        } else {
            prefixed(out, plain_expansion(*node, rest, with_confirmation), {candidate});
        }
    }
    return out;
}

namespace {

using KeyPath = std::vector<std::string>;

// The walk behind `Rules::password_keys`: the key of the node being visited, and the paths found.
class PasswordKeyWalk {
public:
    // Visits every declared field of rules against input relative to the current path_, which is
    // how Nested values reuse it.
    void collect(const Rules& rules, const decoded::DecodedMap& input) {
        for (const auto& [name, field] : rules) collect_field(rules, input, name, field);
    }

    std::vector<KeyPath> take() && { return std::move(found_); }

private:
    // Records the current path itself; the overload records it extended by segments without
    // changing path_.
    void add() { found_.push_back(path_); }
    void add(const KeyPath& segments) {
        found_.push_back(path_);
        found_.back().insert(found_.back().end(), segments.begin(), segments.end());
    }

    // path_ is restored after the visit so sibling entries start from the same prefix.
    void visit_at(const KeyPath& segments, const FieldShape& shape, const decoded::Decoded& node) {
        path_.insert(path_.end(), segments.begin(), segments.end());
        visit(shape, node);
        path_.resize(path_.size() - segments.size());
    }

    // First records the field's own keys when it carries a password rule or its shape is Sensitive
    // at top level, then descends into its value. Short-circuiting on password guarantees a shape
    // exists when contains_sensitive is called.
    void collect_field(const Rules& rules, const decoded::DecodedMap& input, const std::string& name,
                       const FieldRules& field) {
        const bool password = field.holds_password();
        const std::optional<FieldShape> shape = field_shape(field);
        if (!password && !shape) return;
        std::vector<std::string_view> candidates{name};
        candidates.insert(candidates.end(), field.aliases.begin(), field.aliases.end());
        // The field's own keys, and those whose confirmation alone came.
        if (password || shape->contains_sensitive()) {
            for (std::string_view candidate : candidates) {
                // Dotted spellings go through expand with confirmations, so nested and
                // confirmation-only keys are recorded too.
                if (candidate.find('.') != std::string_view::npos) {
                    for (const ExpansionItem& item : expand(rules, input, candidate, true)) add(item.segments);
                } else if (input.contains(candidate) || input.contains(std::string(candidate) + "_confirmation")) {
                    add({std::string(candidate)});
                }
            }
        }
        // A password field whose value is Sensitive is already fully recorded, and a field without
        // a shape has nothing below to walk.
        if (!shape || (password && std::holds_alternative<FieldShape::Sensitive>(shape->unwrap().node))) return;
        // Passwords below the field's value, and below its confirmation when that can hold one.
        const bool confirmations = !shape->contains_sensitive() && shape->contains_password();
        for (std::string_view candidate : candidates) {
            std::string confirmation = std::string(candidate) + "_confirmation";
            if (candidate.find('.') == std::string_view::npos) {
                if (const decoded::Decoded* node = input.find(candidate)) visit_at({std::string(candidate)}, *shape, *node);
                if (const decoded::Decoded* node = confirmations ? input.find(confirmation) : nullptr) {
                    visit_at({confirmation}, *shape, *node);
                }
                continue;
            }
            for (const ExpansionItem& item : expand(rules, input, candidate, false)) {
                if (item.node != nullptr) visit_at(item.segments, *shape, *item.node);
            }
            if (!confirmations) continue;
            for (const ExpansionItem& item : expand(rules, input, confirmation, false)) {
                if (item.node != nullptr) visit_at(item.segments, *shape, *item.node);
            }
        }
    }

    // Lists are walked by position with decimal segments and maps by key, and a list shape given
    // map input is walked by its keys. Input that is neither, where the element shape can hold a
    // password, records the container's own path.
    void visit_entries(const FieldShape& inner, const decoded::Decoded& node, bool list) {
        if (const decoded::List* items = list ? node.if_list() : nullptr) {
            for (std::size_t index = 0; index < items->size(); ++index) {
                visit_at({std::to_string(index)}, inner, (*items)[index]);
            }
        } else if (const decoded::DecodedMap* map = node.if_map()) {
            for (const auto& [key, value] : *map) visit_at({key}, inner, value);
        } else if (inner.contains_password()) {
            add();
        }
    }

    void visit(const FieldShape& shape, const decoded::Decoded& node) {
        std::visit(Overloaded{
                       [&](const FieldShape::List& list) { visit_entries(*list.inner, node, true); },
                       [&](const FieldShape::Map& map) { visit_entries(*map.inner, node, false); },
                       [&](const FieldShape::Nullable& nullable) {
                           if (!node.is_null()) visit(*nullable.inner, node);
                       },
                       [&](const FieldShape::Constrained& constrained) {
                           // A Constrained listing a password rule records its path; descending
                           // into a Sensitive inner would record the same path again, so that step
                           // is skipped.
                           const bool listed = any_password(constrained.rules);
                           if (listed) add();
                           if (!(listed && std::holds_alternative<FieldShape::Sensitive>(constrained.inner->node))) {
                               visit(*constrained.inner, node);
                           }
                       },
                       [&](const FieldShape::Leaf& leaf) {
                           if (any_password(leaf.rules)) add();
                       },
                       [&](const FieldShape::Sensitive&) { add(); },
                       [&](const FieldShape::Nested& nested) {
                           // Object input re-enters collect with the nested rules under the
                           // current path; any other input, where those rules can hold a password,
                           // is recorded whole.
                           if (const decoded::DecodedMap* map = node.if_map()) {
                               collect(*nested.rules, *map);
                           } else if (std::set<ShapeFunction> visited; rules_hold(*nested.rules, true, visited)) {
                               add();
                           }
                       },
                   },
                   shape.node);
    }

    // Segments from the input root to the node being visited; every recorded path starts with
    // them.
    KeyPath path_;
    std::vector<KeyPath> found_;
};

}  // namespace

// Paths come back in the order found, one vector of segments per key.
std::vector<std::vector<std::string>> Rules::password_keys(const decoded::DecodedMap& input) const {
    PasswordKeyWalk walk;
    walk.collect(*this, input);
    return std::move(walk).take();
}

}  // namespace halvern::validation

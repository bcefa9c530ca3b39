#include <halvern/validation/rule_set.hpp>

#include <halvern/overloaded.hpp>

#include <algorithm>
#include <set>

namespace halvern::validation {

namespace {

using rules::Rule;

bool any_password(const std::vector<Rule>& rules) {
    return std::any_of(rules.begin(), rules.end(), [](const Rule& rule) { return rule.is_password(); });
}
bool any_confirmed(const std::vector<Rule>& rules) {
    return std::any_of(rules.begin(), rules.end(), [](const Rule& rule) { return rule.is_confirmed(); });
}

std::shared_ptr<const FieldShape> box(FieldShape shape) { return std::make_shared<const FieldShape>(std::move(shape)); }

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

FieldShape wrap_entries(const FieldRules& field, FieldShape shape) {
    if (field.nullable_entries && !std::holds_alternative<FieldShape::Nullable>(shape.node)) {
        shape = FieldShape{FieldShape::Nullable{box(std::move(shape))}};
    }
    if (field.keyed_entries) return FieldShape{FieldShape::Map{box(std::move(shape))}};
    return FieldShape{FieldShape::List{box(std::move(shape))}};
}

bool shape_holds(const FieldShape& shape, bool password, std::set<ShapeFunction>& visited);

bool rules_hold(const Rules& rules, bool password, std::set<ShapeFunction>& visited) {
    for (const auto& [name, field] : rules) {
        if (password ? field.holds_password() : field.holds_confirmed()) return true;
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

const FieldShape& FieldShape::unwrap() const noexcept {
    const FieldShape* shape = this;
    while (const auto* nullable = std::get_if<Nullable>(&shape->node)) shape = nullable->inner.get();
    return *shape;
}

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

FieldRules& Rules::entry(std::string_view name) {
    auto found = std::find_if(fields_.begin(), fields_.end(), [&](const Entry& entry) { return entry.first == name; });
    if (found != fields_.end()) return found->second;
    fields_.emplace_back(std::string(name), FieldRules{});
    return fields_.back().second;
}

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

std::vector<std::vector<std::string>> Rules::password_keys(const decoded::DecodedMap& input) const {
    std::vector<std::vector<std::string>> keys;
    for (const auto& [name, field] : fields_) {
        auto shape = field_shape(field);
        bool sensitive = shape && shape->contains_sensitive();
        if (!field.holds_password() && !sensitive) {
            // Passwords of a nested record: one path per record field that holds one.
            if (!shape) continue;
            const FieldShape& inner = shape->unwrap();
            const auto* nested = std::get_if<FieldShape::Nested>(&inner.node);
            const decoded::Decoded* node = input.find(name);
            if (nested == nullptr || node == nullptr || node->if_map() == nullptr) continue;
            for (auto& path : nested->rules->password_keys(*node->if_map())) {
                path.insert(path.begin(), name);
                keys.push_back(std::move(path));
            }
            continue;
        }
        std::vector<std::string_view> candidates{name};
        candidates.insert(candidates.end(), field.aliases.begin(), field.aliases.end());
        for (std::string_view candidate : candidates) {
            std::string confirmation = std::string(candidate) + "_confirmation";
            if (input.contains(candidate) || input.contains(confirmation)) keys.push_back({std::string(candidate)});
        }
    }
    return keys;
}

bool Rules::contains_confirmed() const {
    std::set<ShapeFunction> visited;
    return rules_hold(*this, false, visited);
}

}  // namespace halvern::validation

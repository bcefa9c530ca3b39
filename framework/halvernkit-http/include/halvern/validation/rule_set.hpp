#pragma once

#include <halvern/validation/messages.hpp>
#include <halvern/validation/rules/rule.hpp>

#include <concepts>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace halvern::hash {
class Password;
}

namespace halvern::validation {

class Rules;
struct FieldShape;

/// Where a field's shape comes from: nothing, its own type's shape, or the shape of each entry.
using ShapeFunction = FieldShape (*)();

/// The structure of a field's value, as a tree.
struct FieldShape {
    /// A map checked against a rule set of its own.
    struct Nested {
        std::shared_ptr<const Rules> rules;
    };
    /// A list (or a map keyed by list indexes) whose entries have the inner shape.
    struct List {
        std::shared_ptr<const FieldShape> inner;
    };
    /// A map with any keys whose values have the inner shape.
    struct Map {
        std::shared_ptr<const FieldShape> inner;
    };
    struct Nullable {
        std::shared_ptr<const FieldShape> inner;
    };
    /// The inner shape, with rules applied at this level.
    struct Constrained {
        std::vector<rules::Rule> rules;
        std::shared_ptr<const FieldShape> inner;
    };
    struct Leaf {
        std::vector<rules::Rule> rules;
    };
    /// A password: never looked into, listed among the password keys.
    struct Sensitive {};

    std::variant<Nested, List, Map, Nullable, Constrained, Leaf, Sensitive> node;

    /// The shape with `Nullable` boxes skipped.
    [[nodiscard]] const FieldShape& unwrap() const noexcept;
    /// Whether the shape is `Sensitive`, or a `Nullable` or `Constrained` box around one.
    [[nodiscard]] bool contains_sensitive() const noexcept;
    /// Whether any rule list in the shape holds a password kind, or the shape holds `Sensitive`.
    [[nodiscard]] bool contains_password() const;
    /// `List` or `Map`, through `Nullable` and `Constrained` boxes.
    [[nodiscard]] bool is_collection() const noexcept;
};

/// What a type contributes as a field's shape: a `hash::Password` is `Sensitive`, a type with a
/// rule set of its own (`static Rules rules()`) is `Nested`.
template <class T>
struct ShapeOf;

/// What the rule set keeps for one field.
struct FieldRules {
    enum class Source { untyped, typed, each };

    Source source = Source::untyped;
    ShapeFunction shape = nullptr;
    std::vector<rules::Rule> rules;
    std::vector<std::string> aliases;
    std::optional<std::vector<rules::Rule>> each_value;
    messages::Customisation display;
    messages::Customisation entry_display;
    bool nullable = false;
    bool sometimes = false;
    bool list = false;
    bool keyed_entries = false;
    bool nullable_entries = false;

    [[nodiscard]] bool has_entry_settings() const noexcept {
        return nullable_entries || entry_display.label.has_value() || entry_display.message.has_value();
    }
    [[nodiscard]] bool holds_password() const noexcept;
    [[nodiscard]] bool holds_confirmed() const noexcept;
};

/// The effective shape of a field: its source's shape with its `each_value` rules pushed into its
/// entries; none for an untyped field without entry rules.
[[nodiscard]] std::optional<FieldShape> field_shape(const FieldRules& field);

/// A form type's rule set: fields by name in the order first declared. A value that is moved
/// through the builder calls.
class Rules {
public:
    using Entry = std::pair<std::string, FieldRules>;

    Rules() = default;

    /// Appends `rules` to the field `name`, declaring it when new.
    [[nodiscard]] Rules field(std::string_view name, std::initializer_list<rules::Rule> rules) &&;
    [[nodiscard]] Rules field(std::string_view name, std::vector<rules::Rule> rules) &&;
    /// Gives the field the shape of `T` and drops its `each_value` rules.
    template <class T>
    [[nodiscard]] Rules typed(std::string_view name) && {
        FieldRules& field = entry(name);
        field.source = FieldRules::Source::typed;
        field.shape = &ShapeOf<T>::shape;
        field.each_value.reset();
        return std::move(*this);
    }
    /// Every entry of the field's list has the shape of `T`.
    template <class T>
    [[nodiscard]] Rules each(std::string_view name) && {
        FieldRules& field = entry(name);
        field.source = FieldRules::Source::each;
        field.shape = &ShapeOf<T>::shape;
        return std::move(*this);
    }
    [[nodiscard]] Rules each_value(std::string_view name, std::vector<rules::Rule> rules) &&;
    [[nodiscard]] Rules label(std::string_view name, std::string label) &&;
    [[nodiscard]] Rules message(std::string_view name, std::string message) &&;
    [[nodiscard]] Rules entry_label(std::string_view name, std::string label) &&;
    [[nodiscard]] Rules entry_message(std::string_view name, std::string message) &&;
    [[nodiscard]] Rules alias(std::string_view name, std::string alias) &&;
    [[nodiscard]] Rules nullable(std::string_view name) &&;
    [[nodiscard]] Rules sometimes(std::string_view name) &&;
    [[nodiscard]] Rules list(std::string_view name) &&;
    [[nodiscard]] Rules keyed_entries(std::string_view name) &&;
    [[nodiscard]] Rules nullable_entries(std::string_view name) &&;

    [[nodiscard]] auto begin() const noexcept { return fields_.begin(); }
    [[nodiscard]] auto end() const noexcept { return fields_.end(); }
    [[nodiscard]] std::size_t size() const noexcept { return fields_.size(); }
    /// The field named `name`, else the first whose aliases hold it; nullptr for none.
    [[nodiscard]] const Entry* find(std::string_view name) const noexcept;
    /// The declared name of the field `find` finds for `key`, else `key` itself.
    [[nodiscard]] std::string_view declared_name(std::string_view key) const noexcept;
    /// A record's name table for this set: each alias with the declared name it stands for.
    [[nodiscard]] std::vector<std::pair<std::string, std::string>> alias_names() const;

    /// The label of a dotted key: the field's own when the key names it, else a nested one.
    [[nodiscard]] std::optional<std::string> label_of(std::string_view key) const;
    /// The key paths of the input that hold passwords, in discovery order.
    [[nodiscard]] std::vector<std::vector<std::string>> password_keys(const decoded::DecodedMap& input) const;
    /// Whether any rule list reachable from the set holds `confirmed`.
    [[nodiscard]] bool contains_confirmed() const;

private:
    FieldRules& entry(std::string_view name);

    std::vector<Entry> fields_;
};

/// Whether `text` is a canonical list index: "0", or a digit from 1 to 9 followed by ASCII
/// digits, fitting an unsigned machine word.
[[nodiscard]] bool is_list_index(std::string_view text) noexcept;

/// The entry of a list, or of a map keyed by list indexes only (read in index order), that the
/// canonical index `index` selects: its key and its node.
[[nodiscard]] std::optional<std::pair<std::string, const decoded::Decoded*>> entry_at(const decoded::Decoded& node,
                                                                                    std::string_view index);

/// One input key a dotted key reaches: its segments and its node, which is absent when only the
/// key's "_confirmation" companion is in the input.
struct ExpansionItem {
    std::vector<std::string> segments;
    const decoded::Decoded* node = nullptr;

    friend bool operator==(const ExpansionItem&, const ExpansionItem&) = default;
};

/// Every input key that `key` reaches through the fields of `rules` (names and aliases), their
/// shapes and the input; with `with_confirmation`, keys whose "_confirmation" companion alone is
/// present count too.
[[nodiscard]] std::vector<ExpansionItem> expand(const Rules& rules, const decoded::DecodedMap& input,
                                                std::string_view key, bool with_confirmation);

template <>
struct ShapeOf<hash::Password> {
    static FieldShape shape() { return FieldShape{FieldShape::Sensitive{}}; }
};
template <class T>
    requires requires {
        { T::rules() } -> std::same_as<Rules>;
    }
struct ShapeOf<T> {
    static FieldShape shape() { return FieldShape{FieldShape::Nested{std::make_shared<const Rules>(T::rules())}}; }
};

}  // namespace halvern::validation

#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace halvern::validation::decoded {
class Decoded;
}

// The English texts of failed validation rules, and how a failure becomes its sentence.
namespace halvern::validation::messages {

/// The text of a rule key that no table row names.
inline constexpr std::string_view kFallback = "The :attribute field is invalid.";

/// The default message of the rule `key` (exact, case-sensitive), else `kFallback`. The texts
/// hold placeholders (":attribute", ":min") that the message renderer fills in. Static storage.
[[nodiscard]] std::string_view default_message(std::string_view key) noexcept;

/// How many rule keys the table names.
[[nodiscard]] std::size_t message_count() noexcept;

/// A field's own display settings: the name shown for it and its own failure text.
struct Customisation {
    std::optional<std::string> label;
    std::optional<std::string> message;

    [[nodiscard]] bool empty() const noexcept { return !label && !message; }
    friend bool operator==(const Customisation&, const Customisation&) = default;
};

/// One failure before rendering: a rule key (static text) or a custom text, named parameters in
/// the order added (the first of two equal names wins), and whether it is plain (a failure of the
/// value's kind or form, which takes the field's own message instead of a rule's override).
class RuleMessage {
public:
    [[nodiscard]] static RuleMessage rule(std::string_view key) { return RuleMessage(key); }
    [[nodiscard]] static RuleMessage custom(std::string text) { return RuleMessage(std::move(text)); }

    RuleMessage with(std::string_view name, std::string value) && {
        parameters_.emplace_back(name, std::move(value));
        return std::move(*this);
    }
    RuleMessage plain() && {
        plain_ = true;
        return std::move(*this);
    }

    /// The rule key, or none for a custom text.
    [[nodiscard]] std::optional<std::string_view> key() const noexcept;
    [[nodiscard]] bool is_plain() const noexcept { return plain_; }
    [[nodiscard]] const std::vector<std::pair<std::string_view, std::string>>& parameters() const noexcept {
        return parameters_;
    }

    /// The finished sentence for the field `attribute` (its full dotted key).
    [[nodiscard]] std::string render(std::string_view attribute, const Customisation* customisation,
                                     const std::optional<std::string>& override_text) const;

    friend bool operator==(const RuleMessage&, const RuleMessage&) = default;

private:
    explicit RuleMessage(std::string_view key) : text_(key) {}
    explicit RuleMessage(std::string text) : text_(std::move(text)) {}

    std::vector<std::pair<std::string_view, std::string>> parameters_;
    std::variant<std::string_view, std::string> text_;
    bool plain_ = false;
};

/// Fills `template_text` for `attribute`: the label (custom, else `attribute_label`) as
/// :attribute, :Attribute and :ATTRIBUTE, the first numeric key segment as :index and :position,
/// then the parameters.
[[nodiscard]] std::string render_text(std::string_view template_text, std::string_view attribute,
                                      const Customisation* customisation,
                                      const std::vector<std::pair<std::string_view, std::string>>& parameters);
/// Replaces each ":name" (the longest run of letters, digits and underscores) found among
/// `replacements`, first entry first; others stay. Inserted values are not scanned again.
[[nodiscard]] std::string fill_placeholders(std::string_view template_text,
                                            const std::vector<std::pair<std::string_view, std::string>>& replacements);
/// A key with a numeric segment as it stands; else in snake case with spaces for underscores.
[[nodiscard]] std::string attribute_label(std::string_view key);
/// The first character in its full upper-case mapping.
[[nodiscard]] std::string upper_first(std::string_view text);
[[nodiscard]] bool is_reserved_placeholder(std::string_view name) noexcept;
/// A double for a message: fixed notation for exponents -4 to 13, else "1.0E20" style.
[[nodiscard]] std::string format_number(double value);
/// An input value for a message: "empty", "true"/"false", numbers, the text, a file's name, "array".
[[nodiscard]] std::string display_value(const decoded::Decoded& value);

}  // namespace halvern::validation::messages

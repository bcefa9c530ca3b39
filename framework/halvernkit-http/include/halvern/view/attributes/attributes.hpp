#pragma once

#include <halvern/error/error.hpp>

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

// An ordered bag of HTML attributes that templates pass around: names checked when set, values
// kept as text, trusted HTML or flags, defaults merged with class and style combined, and the
// attribute text written escaped.
namespace halvern::view::attributes {

/// Plain text, escaped when written.
struct Text {
    std::string text;
    friend bool operator==(const Text&, const Text&) = default;
};
/// Trusted HTML, written with only its double quotes replaced.
struct Html {
    std::string html;
    friend bool operator==(const Html&, const Html&) = default;
};
/// A boolean attribute: true writes the bare name, false nothing.
struct Flag {
    bool on;
    friend bool operator==(const Flag&, const Flag&) = default;
};
using Value = std::variant<Text, Html, Flag>;

class Attributes {
public:
    using Entry = std::pair<std::string, Value>;

    /// An empty bag (`Attributes::new`).
    static Attributes make() { return Attributes(); }

    /// Stores `value` under `name`, replacing in place; fails with "`{}` isn't a valid attribute
    /// name" (status 500) and leaves the bag as it was.
    Result<void> set(std::string name, Value value);
    [[nodiscard]] const Value* get(std::string_view name) const;
    [[nodiscard]] bool has(std::string_view name) const { return get(name) != nullptr; }
    /// The attributes named in `names`, in the bag's order.
    [[nodiscard]] Attributes only(std::span<const std::string> names) const;
    /// The attributes not named in `names`, in the bag's order.
    [[nodiscard]] Attributes except(std::span<const std::string> names) const;
    /// `defaults` overlaid with this bag; "class" and "style" combine with the default's.
    [[nodiscard]] Attributes merge(const Attributes& defaults) const;
    [[nodiscard]] bool is_empty() const noexcept { return entries_.empty(); }
    [[nodiscard]] const std::vector<Entry>& entries() const noexcept { return entries_; }

    /// The attribute text: each attribute that writes something, one space between them.
    [[nodiscard]] std::string display() const;

    friend bool operator==(const Attributes&, const Attributes&) = default;

private:
    std::vector<Entry> entries_;
};

/// Whether `name` is an attribute name of the HTML standard: not empty, without controls, space,
/// `"`, "'", "/", "=", ">" or noncharacters.
[[nodiscard]] bool is_valid_name(std::string_view name);

/// The merged value of one attribute, `old` from the defaults and `value` from the bag.
[[nodiscard]] Value combine(std::string_view name, const Value& old, const Value& value);

/// The text merge of `combine`: classes without repeats for "class"; for "style" each text
/// trimmed, the empty ones dropped, each ended with ";", joined by one space.
[[nodiscard]] std::string join_values(std::string_view name, std::string_view old, std::string_view value);

}  // namespace halvern::view::attributes

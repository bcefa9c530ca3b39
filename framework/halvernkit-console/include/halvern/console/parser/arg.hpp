#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace halvern::console::parser {

/// What an argument does when it occurs on the command line.
enum class ArgAction : std::uint8_t {
    set_true,    // a flag: true when given; given twice at one level is an error
    count,       // counts its occurrences (saturating at 255)
    set,         // takes one value; given twice at one level is an error
    append,      // takes one value per occurrence
    help,        // stops parsing and shows the command's help
    help_short,  // the same, short form
    help_long,   // the same, long form
    version,     // stops parsing and shows the version
};

/// An inclusive range that an integer value must fall in.
struct IntegerRange {
    std::int64_t min;
    std::int64_t max;
};

/// One argument of a command: an option (it has a long or a short name) or, without either, a
/// positional argument taken in declaration order. Built with chained setters:
///   `Arg("sleep").long_name("sleep").value_name("SECONDS").integer(IntegerRange{0, 3600})`.
struct Arg {
    explicit Arg(std::string id) : id_(std::move(id)) {}

    Arg& long_name(std::string name) { long_ = std::move(name); return *this; }
    Arg& short_name(char letter) { short_ = letter; return *this; }
    Arg& long_alias(std::string name) { long_aliases_.push_back(std::move(name)); return *this; }
    Arg& short_alias(char letter) { short_aliases_.push_back(letter); return *this; }
    Arg& help(std::string text) { help_ = std::move(text); return *this; }
    Arg& long_help(std::string text) { long_help_ = std::move(text); return *this; }
    Arg& value_name(std::string name) { value_name_ = std::move(name); return *this; }
    Arg& action(ArgAction value) { action_ = value; return *this; }
    Arg& required(bool value = true) { required_ = value; return *this; }
    Arg& global(bool value = true) { global_ = value; return *this; }
    Arg& display_order(int order) { display_order_ = order; return *this; }
    Arg& hide(bool value = true) { hidden_ = value; return *this; }
    Arg& conflicts_with(std::string other) { conflicts_.push_back(std::move(other)); return *this; }
    Arg& default_value(std::string value) { default_values_.push_back(std::move(value)); return *this; }
    Arg& possible_values(std::vector<std::string> values) { possible_ = std::move(values); return *this; }
    /// Values must be whole numbers, within `range` when one is given.
    Arg& integer(std::optional<IntegerRange> range = std::nullopt) { integer_ = true; integer_range_ = range; return *this; }
    Arg& require_equals(bool value = true) { require_equals_ = value; return *this; }
    /// For positionals: how many values it takes (`max` 0 means any number).
    Arg& num_args(std::size_t min, std::size_t max) { min_values_ = min; max_values_ = max; return *this; }

    [[nodiscard]] bool is_positional() const noexcept { return !long_ && !short_; }
    [[nodiscard]] bool takes_value() const noexcept {
        return action_ == ArgAction::set || action_ == ArgAction::append;
    }
    [[nodiscard]] bool is_multiple() const noexcept { return max_values_ != 1; }
    /// The name the parser uses in messages: "--sleep <SECONDS>", "-q", "<ID>", "[IDS]...".
    [[nodiscard]] std::string display_name() const;
    /// The value name shown in help and messages (the id in upper case by default).
    [[nodiscard]] std::string shown_value_name() const;

    std::string id_;
    std::optional<std::string> long_;
    std::optional<char> short_;
    std::vector<std::string> long_aliases_;
    std::vector<char> short_aliases_;
    std::string help_;
    std::string long_help_;
    std::string value_name_;
    ArgAction action_ = ArgAction::set;
    bool required_ = false;
    bool global_ = false;
    std::optional<int> display_order_;
    bool hidden_ = false;
    std::vector<std::string> conflicts_;
    std::vector<std::string> default_values_;
    std::vector<std::string> possible_;
    bool integer_ = false;
    std::optional<IntegerRange> integer_range_;
    bool require_equals_ = false;
    std::size_t min_values_ = 1;
    std::size_t max_values_ = 1;
};

/// A flag (`set_true`) with a long name and optionally a short one.
[[nodiscard]] Arg flag(std::string id, std::optional<char> short_letter = std::nullopt);

}  // namespace halvern::console::parser

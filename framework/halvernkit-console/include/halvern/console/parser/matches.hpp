#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace halvern::console::parser {

/// What the command line gave one argument.
struct ArgMatch {
    std::vector<std::string> values;  // the values given, or the defaults when none were
    std::uint8_t occurrences = 0;     // how often it was given, saturating at 255
    bool from_default = false;        // the values are the declared defaults
};

/// The parsed arguments of one command level, with the chosen subcommand's own below it. Every
/// argument the command declares has an entry; asking for an undeclared id is a programming error
/// and panics. Immutable once the parser has made it; copies share the subcommand's matches.
class Matches {
public:
    /// A `set_true` flag: whether it was given.
    [[nodiscard]] bool get_flag(std::string_view id) const;
    /// A `count` argument: how often it was given.
    [[nodiscard]] std::uint8_t get_count(std::string_view id) const;
    /// The (first) value of an argument, or its default, or nothing.
    [[nodiscard]] std::optional<std::string> get_one(std::string_view id) const;
    /// Every value of an argument, in command-line order.
    [[nodiscard]] std::vector<std::string> get_many(std::string_view id) const;
    /// The value of an integer argument (validated by the parser), or nothing.
    [[nodiscard]] std::optional<std::int64_t> get_integer(std::string_view id) const;
    /// Whether the argument was given on the command line (defaults don't count).
    [[nodiscard]] bool is_present(std::string_view id) const;
    /// Whether the command declares an argument with this id.
    [[nodiscard]] bool declares(std::string_view id) const;

    /// The subcommand given at this level: its name and its own parsed arguments.
    [[nodiscard]] std::optional<std::pair<std::string_view, const Matches*>> subcommand() const;
    /// Takes the subcommand out, leaving this level without one.
    [[nodiscard]] std::optional<std::pair<std::string, Matches>> take_subcommand();

    // For the parser.
    ArgMatch& entry(const std::string& id) { return args_[id]; }
    [[nodiscard]] const std::map<std::string, ArgMatch, std::less<>>& entries() const noexcept { return args_; }
    void set_subcommand(std::string name, Matches matches);
    [[nodiscard]] Matches* subcommand_mut() noexcept { return subcommand_.get(); }

private:
    [[nodiscard]] const ArgMatch& find(std::string_view id) const;

    std::map<std::string, ArgMatch, std::less<>> args_;
    std::string subcommand_name_;
    std::shared_ptr<Matches> subcommand_;
};

}  // namespace halvern::console::parser

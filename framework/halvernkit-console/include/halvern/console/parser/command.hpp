#pragma once

#include <halvern/console/parser/arg.hpp>
#include <halvern/console/parser/error.hpp>
#include <halvern/console/parser/matches.hpp>
#include <halvern/console/parser/styles.hpp>

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace halvern::console::parser {

/// A command definition: its names, help texts, arguments and subcommands. Built with chained
/// setters, then `build` completes it (global arguments copied into subcommands, the help and
/// version flags added, program names set); parsing builds it first when it isn't built yet.
class Command {
public:
    explicit Command(std::string name) : name_(std::move(name)) {}

    Command& about(std::string text) { about_ = std::move(text); return *this; }
    Command& long_about(std::string text) { long_about_ = std::move(text); return *this; }
    Command& alias(std::string name) { aliases_.push_back(std::move(name)); return *this; }
    Command& visible_alias(std::string name) { visible_aliases_.push_back(std::move(name)); return *this; }
    Command& version(std::string text) { version_ = std::move(text); return *this; }
    Command& display_name(std::string text) { display_name_ = std::move(text); return *this; }
    Command& bin_name(std::string text) { bin_name_ = std::move(text); built_ = false; return *this; }
    /// A help layout with the placeholders {name}, {version}, {about}, {usage-heading}, {usage},
    /// {all-args}, {options}, {positionals} and {after-help}.
    Command& help_template(std::string text) { help_template_ = std::move(text); return *this; }
    Command& after_help(std::string text) { after_help_ = std::move(text); return *this; }
    Command& styles(Styles value) { styles_ = std::move(value); built_ = false; return *this; }
    Command& subcommand_required(bool value = true) { subcommand_required_ = value; return *this; }
    Command& disable_help_flag(bool value = true) { disable_help_flag_ = value; return *this; }
    Command& disable_version_flag(bool value = true) { disable_version_flag_ = value; return *this; }
    /// Kept for definitions that say so explicitly; this parser has no help subcommand of its own.
    Command& disable_help_subcommand(bool value = true) { disable_help_subcommand_ = value; return *this; }
    /// Parse to the end of the line whatever goes wrong, keeping what could be parsed.
    Command& ignore_errors(bool value = true) { ignore_errors_ = value; built_ = false; return *this; }
    Command& arg(Arg value) { args_.push_back(std::move(value)); built_ = false; return *this; }
    Command& subcommand(Command value) { subcommands_.push_back(std::move(value)); built_ = false; return *this; }

    [[nodiscard]] const std::string& name() const noexcept { return name_; }
    [[nodiscard]] const std::string& get_about() const noexcept { return about_; }
    [[nodiscard]] const std::string& get_long_about() const noexcept { return long_about_; }
    [[nodiscard]] const std::vector<std::string>& aliases() const noexcept { return aliases_; }
    [[nodiscard]] const std::vector<std::string>& visible_aliases() const noexcept { return visible_aliases_; }
    [[nodiscard]] const std::optional<std::string>& get_version() const noexcept { return version_; }
    [[nodiscard]] const std::optional<std::string>& get_bin_name() const noexcept { return bin_name_; }
    /// The name used in usage lines and messages: the program name, else the name.
    [[nodiscard]] const std::string& shown_name() const noexcept { return bin_name_ ? *bin_name_ : name_; }
    [[nodiscard]] bool is_help_flag_disabled() const noexcept { return disable_help_flag_; }
    [[nodiscard]] bool is_version_flag_disabled() const noexcept { return disable_version_flag_; }
    [[nodiscard]] const std::vector<Arg>& args() const noexcept { return args_; }
    [[nodiscard]] std::vector<Arg>& args_mut() noexcept { built_ = false; return args_; }
    [[nodiscard]] const std::vector<Command>& subcommands() const noexcept { return subcommands_; }
    [[nodiscard]] std::vector<Command>& subcommands_mut() noexcept { built_ = false; return subcommands_; }
    [[nodiscard]] const Styles& get_styles() const noexcept { return styles_; }
    [[nodiscard]] Arg* find_arg(std::string_view id);
    [[nodiscard]] const Arg* find_arg(std::string_view id) const;
    /// The subcommand with this name or alias (hidden or visible).
    [[nodiscard]] const Command* find_subcommand(std::string_view name) const;
    [[nodiscard]] bool matches_name(std::string_view name) const;

    /// Completes the definition; building a built command again changes nothing.
    void build();
    [[nodiscard]] bool is_built() const noexcept { return built_; }

    /// Parses `argv` (program path first). The program's file name becomes the program name.
    [[nodiscard]] std::expected<Matches, ParseError> try_get_matches(const std::vector<std::string>& argv);

    /// The help text, styled; `long_form` prefers the long texts.
    [[nodiscard]] std::string render_help(bool long_form) const;
    /// "Usage: …" styled, for this command with its program name.
    [[nodiscard]] std::string render_usage() const;
    /// "{display name} {version}".
    [[nodiscard]] std::string render_version() const;

    /// The definition's consistency check: the first broken rule (two arguments with one id, a
    /// name used twice, a conflict with an undeclared argument, …), or nothing. Checks a built copy.
    [[nodiscard]] std::optional<std::string> problem() const;

private:
    friend class Parser;

    std::string name_;
    std::string about_;
    std::string long_about_;
    std::vector<std::string> aliases_;
    std::vector<std::string> visible_aliases_;
    std::optional<std::string> version_;
    std::optional<std::string> display_name_;
    std::optional<std::string> bin_name_;
    std::optional<std::string> help_template_;
    std::string after_help_;
    Styles styles_;
    bool subcommand_required_ = false;
    bool disable_help_flag_ = false;
    bool disable_version_flag_ = false;
    bool disable_help_subcommand_ = false;
    bool ignore_errors_ = false;
    bool built_ = false;
    std::vector<Arg> args_;
    std::vector<Command> subcommands_;
};

}  // namespace halvern::console::parser

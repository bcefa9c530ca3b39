#pragma once

#include <halvern/console/color.hpp>
#include <halvern/console/theme.hpp>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The drawing operations of the console's prompts and log lines, in the theme's look. The prompt
// code asks `current_prompt_theme()` for them each time it draws.
namespace halvern::console::theme::detail {

enum class PromptState { active, cancelled, submitted, error };

/// A terminal style: an optional foreground colour and attributes. `emit` is off when standard
/// error shows no colour, and the style then leaves its text alone.
struct Style {
    std::optional<color::TerminalColor> foreground;
    bool dim = false;
    bool reverse = false;
    bool hidden = false;
    bool strikethrough = false;
    bool emit = true;

    [[nodiscard]] std::string apply(std::string_view text) const;
};

class PromptTheme {
public:
    explicit PromptTheme(color::ColorMode mode) : mode_(mode) {}

    [[nodiscard]] Style style(ThemeColor colour) const;
    [[nodiscard]] Style plain() const;
    [[nodiscard]] ThemeColor state_color(PromptState state) const;
    [[nodiscard]] std::string state_symbol(PromptState state) const;
    [[nodiscard]] std::string radio_symbol(PromptState state, bool selected) const;
    [[nodiscard]] std::string warning_symbol() const;
    [[nodiscard]] std::string error_symbol() const;
    [[nodiscard]] std::string active_step_symbol() const;
    [[nodiscard]] Style input_style(PromptState state) const;
    [[nodiscard]] Style placeholder_style(PromptState state) const;
    [[nodiscard]] std::string prompt_header(PromptState state, std::string_view prompt) const;
    /// `message` is the error's text in the error state, the footer message otherwise.
    [[nodiscard]] std::string footer(PromptState state, std::string_view message) const;
    [[nodiscard]] std::string select_item_body(PromptState state, bool selected, std::string_view label,
                                               std::string_view hint) const;
    [[nodiscard]] std::string confirmation(PromptState state, bool value) const;
    [[nodiscard]] std::string log_text(std::string_view text, std::string_view symbol) const;

private:
    color::ColorMode mode_;
};

/// Marks the console's theme as the prompts' theme (called once, by `theme::install`).
void install_prompt_theme();

/// The theme the prompts draw with: the console's once installed, else an unstyled default.
[[nodiscard]] PromptTheme current_prompt_theme();

/// The lines of `text` cut at "\n" (a "\r" before it belongs to the break); a final "\n" makes no
/// empty last line.
[[nodiscard]] std::vector<std::string_view> split_lines(std::string_view text);

}  // namespace halvern::console::theme::detail

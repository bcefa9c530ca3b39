/*
 * Draws the prompts' pieces as strings styled for the one colour mode a PromptTheme holds: state
 * symbols, radio marks, item bodies, footers, confirmation lines and multi-line log text. Each
 * helper builds a Style, either plain or with a theme foreground, and Style::apply wraps the text
 * in escape codes. Larger pieces are built from smaller ones: select_item_body from radio_symbol
 * and the input and placeholder styles, confirmation from two item bodies, prompt_header from
 * log_text. A process-wide flag set by install_prompt_theme decides whether current_prompt_theme
 * uses standard error's colour mode or none.
 */
#include "console/theme/prompt_theme.hpp"

#include <fmt/format.h>

#include <atomic>

namespace halvern::console::theme::detail {

namespace {

// Set by install_prompt_theme and never cleared; the release store pairs with the acquire load in
// current_prompt_theme.
std::atomic<bool> g_installed{false};

// Strips only trailing spaces, tabs, CR and LF; an escape sequence after the whitespace stops the
// trimming.
std::string_view trim_end(std::string_view text) {
    while (!text.empty() && (text.back() == ' ' || text.back() == '\n' || text.back() == '\t' ||
                             text.back() == '\r')) {
        text.remove_suffix(1);
    }
    return text;
}

}  // namespace

std::string Style::apply(std::string_view text) const {
    // With nothing to add, the text comes back bare, so no lone reset is written.
    if (!emit || (!foreground && !dim && !reverse && !hidden && !strikethrough)) return std::string(text);
    std::string out;
    // The foreground goes first, then each attribute as its own escape, and a single reset closes
    // them all.
    if (foreground) out += color::terminal_color(*foreground, false);
    if (dim) out += "\x1b[2m";
    if (reverse) out += "\x1b[7m";
    if (hidden) out += "\x1b[8m";
    if (strikethrough) out += "\x1b[9m";
    out += text;
    out += color::kReset;
    return out;
}

// For example, "a", CR, LF, "b", LF gives {"a", "b"}; "a", LF, LF, "b" keeps the empty middle
// line; an empty text gives no lines at all.
std::vector<std::string_view> split_lines(std::string_view text) {
    std::vector<std::string_view> lines;
    while (!text.empty()) {
        const auto end = text.find('\n');
        auto line = text.substr(0, end);
        // The CR is cut only when an LF follows it, so a CR at the very end of the text stays in
        // the last line.
        if (end != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
        lines.push_back(line);
        if (end == std::string_view::npos) break;
        text.remove_prefix(end + 1);
    }
    return lines;
}

Style PromptTheme::style(ThemeColor colour) const {
    // Starting from plain makes the emit flag follow the mode; in none mode the foreground is set
    // but never written.
    Style style = plain();
    auto terminal = theme::terminal_color(colour, mode_);
    // The styling layer takes system colours as indices of the 256-colour palette.
    if (const auto* basic = std::get_if<color::Basic>(&terminal)) terminal = color::Indexed{basic->number};
    style.foreground = terminal;
    return style;
}

Style PromptTheme::plain() const {
    Style style;
    // Only none mode turns emission off; every other mode writes escapes.
    style.emit = mode_ != color::ColorMode::none;
    return style;
}

ThemeColor PromptTheme::state_color(PromptState state) const {
    switch (state) {
        case PromptState::active: return ThemeColor::sky_300;
        case PromptState::cancelled: return ThemeColor::rose_400;
        case PromptState::submitted: return ThemeColor::zinc_500;
        // Error breaks out to the amber return below, as would any value outside the four
        // enumerators.
        case PromptState::error: break;
    }
    return ThemeColor::amber_400;
}

std::string PromptTheme::state_symbol(PromptState state) const {
    return style(state_color(state)).apply("\u203A");
}

std::string PromptTheme::radio_symbol(PromptState state, bool selected) const {
    // Only the active state shows radio marks. Error, cancelled and submitted get none, and
    // select_item_body then leaves out the mark's space as well.
    if (state != PromptState::active) return {};
    return selected ? style(ThemeColor::sky_300).apply("\u25CF") : style(ThemeColor::zinc_500).apply("\u25CB");
}

std::string PromptTheme::warning_symbol() const { return style(ThemeColor::amber_400).apply("\u25B2"); }

std::string PromptTheme::error_symbol() const { return style(ThemeColor::rose_400).apply("\u25A0"); }

std::string PromptTheme::active_step_symbol() const { return style(ThemeColor::emerald_400).apply("\u25C6"); }

Style PromptTheme::input_style(PromptState state) const {
    Style style = plain();
    // Cancelled input is dimmed and struck through, and submitted input is only dimmed; active and
    // error input stays plain.
    if (state == PromptState::cancelled) {
        style.dim = true;
        style.strikethrough = true;
    } else if (state == PromptState::submitted) {
        style.dim = true;
    }
    return style;
}

Style PromptTheme::placeholder_style(PromptState state) const {
    Style style = plain();
    // Cancelled placeholders are hidden; in every other state they are dimmed.
    if (state == PromptState::cancelled) {
        style.hidden = true;
    } else {
        style.dim = true;
    }
    return style;
}

std::string PromptTheme::prompt_header(PromptState state, std::string_view prompt) const {
    return log_text(prompt, state_symbol(state));
}

std::string PromptTheme::footer(PromptState state, std::string_view message) const {
    // An empty message gives no footer in any state; cancelled and submitted give none either.
    if (message.empty()) return {};
    if (state == PromptState::active) return fmt::format("  {}\n", style(ThemeColor::zinc_500).apply(message));
    // In the error state the message is printed unstyled after the warning symbol.
    if (state == PromptState::error) return fmt::format("  {} {}\n", warning_symbol(), message);
    return {};
}

std::string PromptTheme::select_item_body(PromptState state, bool selected, std::string_view label,
                                          std::string_view hint) const {
    // Error counts as open, so every item still shows, though without radio marks. In the closed
    // states only the selected item is drawn.
    const bool open = state == PromptState::active || state == PromptState::error;
    if (!open && !selected) return {};
    std::string body = radio_symbol(state, selected);
    if (!body.empty()) body += ' ';
    body += selected ? input_style(state).apply(label) : placeholder_style(state).apply(label);
    // The space after a non-empty label is added even with no hint; confirmation trims it.
    if (!label.empty()) body += ' ';
    // The hint is shown in parentheses, placeholder-styled, only for the selected item of an open
    // prompt.
    if (open && selected && !hint.empty()) body += placeholder_style(state).apply(fmt::format("({})", hint));
    return body;
}

std::string PromptTheme::confirmation(PromptState state, bool value) const {
    const auto yes = select_item_body(state, value, "Yes", "");
    const auto no = select_item_body(state, !value, "No", "");
    // In the active state both options show, with a grey " / " between them. When submitted with
    // value true, the No body is empty and no separator is added, so the line is just the dimmed
    // Yes.
    const auto separator = state == PromptState::active ? style(ThemeColor::zinc_500).apply(" / ") : std::string();
    // trim_end removes the space each body ends with, so the separator sits right after the
    // label's styling.
    const auto line = fmt::format("{}{}{}", trim_end(yes), separator, trim_end(no));
    return fmt::format("  {}\n", trim_end(line));
}

std::string PromptTheme::log_text(std::string_view text, std::string_view symbol) const {
    std::string out;
    bool first = true;
    // Empty text gives an empty string, so prompt_header with an empty prompt draws nothing.
    for (const auto line : split_lines(text)) {
        if (first) {
            // The symbol and a space precede the first line, later lines are indented two spaces,
            // and every line ends with LF.
            out += fmt::format("{} {}\n", symbol, line);
            first = false;
        } else {
            out += fmt::format("  {}\n", line);
        }
    }
    return out;
}

void install_prompt_theme() { g_installed.store(true, std::memory_order_release); }

PromptTheme current_prompt_theme() {
    // Until install_prompt_theme runs, prompts draw without colour; after that, standard error's
    // mode is read afresh on each call.
    if (!g_installed.load(std::memory_order_acquire)) return PromptTheme(color::ColorMode::none);
    return PromptTheme(color::stderr_mode());
}

}  // namespace halvern::console::theme::detail

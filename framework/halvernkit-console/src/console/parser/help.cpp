/*
 * Builds the usage line and the help text for a Command. render_help sorts the visible arguments
 * into positional, option and subcommand rows. Each Row keeps its styled text beside the display
 * width of its plain text, so rows_text can pad columns without counting style codes. The sections
 * and other pieces are then substituted into the command's own help template, or the default
 * layout, by expand. render_usage is used on its own and inside render_help, which cuts off its
 * "Usage:" prefix to fill the usage placeholder.
 */
#include "console/utf8.hpp"

#include <halvern/console/parser/command.hpp>

#include <fmt/format.h>

#include <algorithm>

namespace halvern::console::parser {

namespace {

// Used when the command sets no help template; {about-with-newline} and {after-help} expand to
// empty strings when there is no text, so no stray blank lines appear.
constexpr std::string_view kDefaultTemplate = "{about-with-newline}{usage-heading} {usage}\n\n{all-args}{after-help}";

// `styled` may hold style codes, so `width` is the display width of the unstyled text, measured
// separately for padding.
struct Row {
    std::string styled;
    std::size_t width;
    std::string help;
};

// Builds plain and styled text side by side and reports the plain display width through `width`.
// An option without a short letter gets four spaces so its long name lines up under "-x, ". For
// example, short 'v' and long "verbose" with no value give "-v, --verbose", width 13.
std::string option_spec(const Arg& arg, const Styles& styles, std::size_t& width) {
    std::string plain;
    std::string styled;
    auto add = [&](std::string_view text, const Style& style) {
        plain += text;
        styled += style.paint(text);
    };
    if (arg.short_) {
        add(fmt::format("-{}", *arg.short_), styles.literal);
        if (arg.long_) add(", ", Style{});
    } else {
        add("    ", Style{});
    }
    if (arg.long_) add(fmt::format("--{}", *arg.long_), styles.literal);
    if (arg.takes_value()) {
        add(" ", Style{});
        add(fmt::format("<{}>", arg.shown_value_name()), styles.placeholder);
    }
    width = detail::display_width(plain);
    return styled;
}

// Long help is used only in long form and only when it is set, else the short help. Defaults and
// accepted values are appended with a single space, or stand alone when the help is empty; for
// example help "Level" with default "1" gives "Level [default: 1]".
std::string arg_help(const Arg& arg, bool long_form) {
    std::string help = long_form && !arg.long_help_.empty() ? arg.long_help_ : arg.help_;
    auto append = [&](std::string text) { help += help.empty() ? text : " " + text; };
    if (!arg.default_values_.empty()) append(fmt::format("[default: {}]", fmt::join(arg.default_values_, ", ")));
    if (!arg.possible_.empty()) append(fmt::format("[accepted: {}]", fmt::join(arg.possible_, ", ")));
    return help;
}

// The column width is the widest row, including rows without help, so every help text starts in
// one column after two spaces. Rows without help are not padded. For example, widths 5 and 9 give
// the first row 4 padding spaces. No rows gives an empty string.
std::string rows_text(const std::vector<Row>& rows) {
    std::size_t width = 0;
    for (const auto& row : rows) width = std::max(width, row.width);
    std::vector<std::string> lines;
    for (const auto& row : rows) {
        if (row.help.empty()) {
            lines.push_back("  " + row.styled);
        } else {
            lines.push_back(fmt::format("  {}{}  {}", row.styled, std::string(width - row.width, ' '), row.help));
        }
    }
    // Lines are joined with newlines and no trailing newline; callers add their own separators.
    return fmt::format("{}", fmt::join(lines, "\n"));
}

// Expands "{placeholder}"s in one pass, so values are never expanded again; an unknown
// placeholder stays as written.
std::string expand(std::string_view layout, const std::vector<std::pair<std::string_view, std::string>>& values) {
    std::string out;
    std::size_t at = 0;
    while (at < layout.size()) {
        const auto open = layout.find('{', at);
        if (open == std::string_view::npos) break;
        const auto close = layout.find('}', open);
        // An unmatched '{' ends the loop; the rest of the layout is copied literally below.
        if (close == std::string_view::npos) break;
        out += layout.substr(at, open - at);
        const auto key = layout.substr(open + 1, close - open - 1);
        const auto found = std::find_if(values.begin(), values.end(), [&](const auto& v) { return v.first == key; });
        // An unknown key is copied with its braces, exactly as written.
        out += found != values.end() ? std::string_view(found->second) : layout.substr(open, close - open + 1);
        at = close + 1;
    }
    // Copies whatever follows the last placeholder, including any text after an unterminated '{'.
    out += layout.substr(std::min(at, layout.size()));
    return out;
}

}  // namespace

// Lists the name, then "[OPTIONS]" if any visible option exists, then each visible positional in
// declaration order, then "<COMMAND>" when a subcommand is required or "[COMMAND]" when one is
// only allowed.
std::string Command::render_usage() const {
    std::string line = styles_.literal.paint(shown_name());
    const bool has_options = std::any_of(args_.begin(), args_.end(),
                                         [](const Arg& arg) { return !arg.is_positional() && !arg.hidden_; });
    if (has_options) line += " " + styles_.placeholder.paint("[OPTIONS]");
    for (const auto& arg : args_) {
        if (arg.is_positional() && !arg.hidden_) line += " " + styles_.placeholder.paint(arg.display_name());
    }
    if (!subcommands_.empty()) line += " " + styles_.placeholder.paint(subcommand_required_ ? "<COMMAND>" : "[COMMAND]");
    // render_help relies on this exact shape, the painted heading followed by one space, when it
    // strips the heading off.
    return fmt::format("{} {}", styles_.usage.paint("Usage:"), line);
}

// Hidden arguments are left out of every section.
std::string Command::render_help(bool long_form) const {
    std::vector<const Arg*> options;
    std::vector<Row> positionals;
    for (const auto& arg : args_) {
        if (arg.hidden_) continue;
        if (arg.is_positional()) {
            const auto shown = arg.display_name();
            positionals.push_back(
                Row{styles_.literal.paint(shown), detail::display_width(shown), arg_help(arg, long_form)});
        } else {
            options.push_back(&arg);
        }
    }
    // Arguments without a display order count as 0, and the stable sort keeps declaration order
    // among equal orders.
    std::stable_sort(options.begin(), options.end(), [](const Arg* a, const Arg* b) {
        return a->display_order_.value_or(0) < b->display_order_.value_or(0);
    });
    std::vector<Row> option_rows;
    for (const Arg* arg : options) {
        Row row;
        row.styled = option_spec(*arg, styles_, row.width);
        row.help = arg_help(*arg, long_form);
        option_rows.push_back(std::move(row));
    }
    std::vector<Row> command_rows;
    for (const auto& sub : subcommands_) {
        command_rows.push_back(Row{styles_.literal.paint(sub.name_), detail::display_width(sub.name_), sub.about_});
    }
    std::vector<std::string> sections;
    if (!positionals.empty()) sections.push_back(styles_.header.paint("Arguments:") + "\n" + rows_text(positionals));
    if (!option_rows.empty()) sections.push_back(styles_.header.paint("Options:") + "\n" + rows_text(option_rows));
    if (!command_rows.empty()) sections.push_back(styles_.header.paint("Commands:") + "\n" + rows_text(command_rows));

    const auto& about = long_form && !long_about_.empty() ? long_about_ : about_;
    const auto usage = render_usage();
    const auto heading = styles_.usage.paint("Usage:");
    const std::string_view layout = help_template_ ? std::string_view(*help_template_) : kDefaultTemplate;
    // "usage" drops the heading and its following space, relying on render_usage's format, and
    // "options" and "positionals" give bare rows without section headers, unlike "all-args".
    const auto text = expand(layout, {
        {"about-with-newline", about.empty() ? std::string() : about + "\n\n"},
        {"about", about},
        {"name", display_name_ ? *display_name_ : name_},
        {"version", version_.value_or("")},
        {"usage-heading", heading},
        {"usage", usage.substr(heading.size() + 1)},
        {"all-args", fmt::format("{}", fmt::join(sections, "\n\n"))},
        {"options", rows_text(option_rows)},
        {"positionals", rows_text(positionals)},
        {"after-help", after_help_.empty() ? std::string() : "\n\n" + after_help_},
    });
    // The result always ends with one newline, whatever the template ends with.
    return text + "\n";
}

}  // namespace halvern::console::parser

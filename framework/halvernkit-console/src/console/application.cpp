/*
 * Builds the application's top-level parser command, named "app" and displayed as "Halvernkit",
 * with the framework version, help styles taken from the theme palette for a colour mode, a help
 * template with an "Options:" heading, the command listing as after-help text, the global options
 * and one subcommand per registered entry. A subcommand is required and no help subcommand is
 * added, so a line without a command fails to parse. The one-argument form takes standard output's
 * colour mode.
 */
#include <halvern/console/application.hpp>

#include <halvern/console/arguments.hpp>
#include <halvern/console/commands.hpp>
#include <halvern/console/theme.hpp>
#include <halvern/version.hpp>

#include <string>

namespace halvern::console {

namespace {

// Resolves the theme colour for `mode` first, then turns that terminal colour into the style's
// start sequence.
parser::Style theme_style(theme::ThemeColor colour, color::ColorMode mode) {
    return parser::Style{color::terminal_color(theme::terminal_color(colour, mode), false)};
}

// For `none` the styles stay default-constructed, so help and errors carry no colour; otherwise
// headers and usage are bold and the rest use theme colours, such as amber-400 for invalid values
// and rose-400 for errors.
parser::Styles application_styles(color::ColorMode mode) {
    if (mode == color::ColorMode::none) return {};
    parser::Styles styles;
    styles.header = parser::Style{"\x1b[1m"};
    styles.usage = parser::Style{"\x1b[1m"};
    styles.literal = theme_style(theme::ThemeColor::sky_300, mode);
    styles.placeholder = theme_style(theme::ThemeColor::zinc_500, mode);
    styles.valid = theme_style(theme::ThemeColor::sky_300, mode);
    styles.invalid = theme_style(theme::ThemeColor::amber_400, mode);
    styles.error = theme_style(theme::ThemeColor::rose_400, mode);
    return styles;
}

}  // namespace

parser::Command application_command(const Commands& commands) { return application_command(commands, color::stdout_mode()); }

parser::Command application_command(const Commands& commands, color::ColorMode mode) {
    auto styles = application_styles(mode);
    // The "Options:" heading is wrapped in the header style's start and reset sequences by hand,
    // so it carries the same styling as the other headers.
    const std::string layout = "{name} {version}\n\n{usage-heading} {usage}\n\n" + styles.header.start + "Options:" +
                               std::string(styles.header.reset()) + "\n{options}{after-help}";
    parser::Command command("app");
    command.display_name("Halvernkit")
        .version(std::string(halvern::version()))
        .styles(std::move(styles))
        .help_template(layout)
        .after_help(commands.list(mode))
        .disable_help_subcommand()
        .subcommand_required();
    // Global options go on before the subcommands, and the subcommands follow the order of
    // `commands.entries()`.
    for (auto& option : arguments::global_options()) command.arg(std::move(option));
    for (const auto& [name, entry] : commands.entries()) command.subcommand(entry.definition);
    return command;
}

}  // namespace halvern::console

/*
 * Names an argument for help and usage text, and builds boolean flags.
 */
#include <halvern/console/parser/arg.hpp>

#include <halvern/str/ascii.hpp>

namespace halvern::console::parser {

std::string Arg::shown_value_name() const {
    if (!value_name_.empty()) return value_name_;
    // Falls back to the id in upper case: id `file` shows as `FILE`.
    return str::ascii::upper(id_);
}

// A required positional `file` taking many values shows `<FILE>...`, an optional one `[FILE]`; an
// option prefers its long name, so `out` with a value shows `--out <OUT>`.
std::string Arg::display_name() const {
    if (is_positional()) {
        const auto name = shown_value_name();
        std::string shown = required_ ? "<" + name + ">" : "[" + name + "]";
        if (is_multiple()) shown += "...";
        return shown;
    }
    std::string shown = long_ ? "--" + *long_ : std::string("-") + *short_;
    if (takes_value()) shown += " <" + shown_value_name() + ">";
    return shown;
}

// The id doubles as the long name: flag("force", 'f') matches --force and -f and stores true.
Arg flag(std::string id, std::optional<char> short_letter) {
    Arg arg(id);
    arg.long_name(std::move(id)).action(ArgAction::set_true);
    if (short_letter) arg.short_name(*short_letter);
    return arg;
}

}  // namespace halvern::console::parser

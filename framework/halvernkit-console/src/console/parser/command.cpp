/*
 * Looks up arguments and subcommands, completes a command tree with automatic flags and inherited
 * settings, and checks a definition for consistency. build adds help and version flags, copies
 * global arguments down, and pushes styles, error leniency and full binary names into each
 * subcommand before building it. problem runs level_problem on a built copy, so the checks see the
 * finished tree without changing the original.
 */
#include <halvern/console/parser/command.hpp>

#include <fmt/format.h>

#include <algorithm>
#include <set>

namespace halvern::console::parser {

namespace {

// Fixed display orders given to the automatic help and version flags.
constexpr int kHelpOrder = 10000;
constexpr int kVersionOrder = 10001;

// Returns the first problem found, checking this level before each subcommand, depth first.
std::optional<std::string> level_problem(const Command& command) {
    const auto& name = command.name();
    std::set<std::string, std::less<>> ids, longs;
    std::set<char> shorts;
    for (const auto& arg : command.args()) {
        if (arg.id_.empty()) return fmt::format("command `{}` has an argument without an id", name);
        if (!ids.insert(arg.id_).second) {
            return fmt::format("command `{}` has two arguments with the id `{}`", name, arg.id_);
        }
        // Long and short names, aliases included, must be unique across all arguments of one
        // level.
        std::vector<std::string> long_names = arg.long_aliases_;
        if (arg.long_) long_names.push_back(*arg.long_);
        for (const auto& long_name : long_names) {
            if (long_name.empty()) return fmt::format("argument `{}` of command `{}` has an empty long name", arg.id_, name);
            if (!longs.insert(long_name).second) {
                return fmt::format("command `{}` uses the long name `--{}` for two arguments", name, long_name);
            }
        }
        std::vector<char> short_names = arg.short_aliases_;
        if (arg.short_) short_names.push_back(*arg.short_);
        for (const char letter : short_names) {
            if (letter == '-') return fmt::format("argument `{}` of command `{}` can't use `-` as its short name", arg.id_, name);
            if (!shorts.insert(letter).second) {
                return fmt::format("command `{}` uses the short name `-{}` for two arguments", name, letter);
            }
        }
    }
    for (const auto& arg : command.args()) {
        for (const auto& other : arg.conflicts_) {
            // A conflict must name an argument id declared at the same level.
            if (!ids.contains(other)) {
                return fmt::format("argument `{}` of command `{}` conflicts with `{}`, which the command doesn't declare",
                                   arg.id_, name, other);
            }
        }
    }
    // No positional may follow one that takes many values, and no required one may follow an
    // optional one: `[a] <b>` is rejected, `<a> [b]` passes.
    bool seen_multiple = false;
    bool seen_optional = false;
    for (const auto& arg : command.args()) {
        if (!arg.is_positional()) continue;
        if (seen_multiple) return fmt::format("command `{}` declares positional `{}` after one that takes many values", name, arg.id_);
        if (arg.required_ && seen_optional) {
            return fmt::format("command `{}` declares required positional `{}` after an optional one", name, arg.id_);
        }
        seen_multiple = arg.is_multiple();
        seen_optional = seen_optional || !arg.required_;
    }
    std::set<std::string, std::less<>> names;
    for (const auto& sub : command.subcommands()) {
        std::vector<std::string> all = sub.aliases();
        all.insert(all.end(), sub.visible_aliases().begin(), sub.visible_aliases().end());
        // The primary name goes first, so a clash between it and an alias is reported under the
        // alias.
        all.insert(all.begin(), sub.name());
        for (const auto& sub_name : all) {
            if (!names.insert(sub_name).second) {
                return fmt::format("command `{}` has two subcommands named `{}`", name, sub_name);
            }
        }
    }
    for (const auto& sub : command.subcommands()) {
        if (auto problem = level_problem(sub)) return problem;
    }
    return std::nullopt;
}

}  // namespace

Arg* Command::find_arg(std::string_view id) {
    const auto it = std::find_if(args_.begin(), args_.end(), [&](const Arg& arg) { return arg.id_ == id; });
    return it == args_.end() ? nullptr : &*it;
}

const Arg* Command::find_arg(std::string_view id) const { return const_cast<Command*>(this)->find_arg(id); }

bool Command::matches_name(std::string_view name) const {
    return name == name_ || std::find(aliases_.begin(), aliases_.end(), name) != aliases_.end() ||
           std::find(visible_aliases_.begin(), visible_aliases_.end(), name) != visible_aliases_.end();
}

const Command* Command::find_subcommand(std::string_view name) const {
    for (const auto& sub : subcommands_) {
        if (sub.matches_name(name)) return &sub;
    }
    return nullptr;
}

void Command::build() {
    // A repeat call does nothing once the command is built.
    if (built_) return;
    // An argument already using the id help or version keeps it, and the automatic flag isn't
    // added.
    if (!disable_help_flag_ && find_arg("help") == nullptr) {
        args_.push_back(Arg("help").long_name("help").short_name('h').action(ArgAction::help).help("Print help")
                            .display_order(kHelpOrder));
    }
    if (!disable_version_flag_ && version_ && find_arg("version") == nullptr) {
        args_.push_back(Arg("version").long_name("version").short_name('V').action(ArgAction::version)
                            .help("Print version").display_order(kVersionOrder));
    }
    for (auto& sub : subcommands_) {
        for (const auto& arg : args_) {
            // A global argument is copied into the subcommand unless the subcommand already
            // declares that id, in which case its own argument stays.
            if (arg.global_ && sub.find_arg(arg.id_) == nullptr) sub.args_.push_back(arg);
        }
        sub.styles_ = styles_;
        sub.ignore_errors_ = sub.ignore_errors_ || ignore_errors_;
        // The subcommand's binary name is this command's shown name, a space and its own name,
        // such as `tool cache`; deeper levels extend it again.
        sub.bin_name_ = fmt::format("{} {}", shown_name(), sub.name_);
        // Cleared so the subcommand builds again with the newly copied globals and settings even
        // if it was built before.
        sub.built_ = false;
        sub.build();
    }
    built_ = true;
}

std::string Command::render_version() const {
    // The display name if set, otherwise the name, then a space and the version, which is empty
    // when unset.
    return fmt::format("{} {}", display_name_ ? *display_name_ : name_, version_.value_or(""));
}

std::optional<std::string> Command::problem() const {
    // A built copy lets automatic flags and inherited globals take part in the checks while this
    // command stays unchanged.
    Command copy = *this;
    copy.build();
    return level_problem(copy);
}

}  // namespace halvern::console::parser

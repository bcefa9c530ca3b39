/*
 * Turns argv into Matches for a Command tree. try_get_matches takes the binary name from argv[0],
 * builds the command and runs a Parser. parse starts after argv[0], and parse_level consumes
 * tokens for one level, recursing when a subcommand name appears; the position pos_ is shared by
 * all levels. Each level records the ids the user gave in a Given set, which finish_level uses for
 * conflict, required and subcommand checks before filling defaults. share_globals then merges
 * global arguments across the chain of chosen levels. With ignore_errors_ set, most problems are
 * skipped instead of reported.
 */
#include <halvern/console/parser/command.hpp>
#include <halvern/str/utf8.hpp>

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <filesystem>
#include <set>

namespace halvern::console::parser {

// Walks the command line left to right, one command level at a time; a subcommand's name hands the
// rest of the line to that subcommand.
class Parser {
public:
    // Keeps a reference, so argv must outlive the Parser.
    explicit Parser(const std::vector<std::string>& argv) : argv_(argv) {}

    std::expected<Matches, ParseError> parse(const Command& top) {
        Matches matches;
        // Position 0 is the program name and is never parsed as an argument.
        pos_ = 1;
        if (auto error = parse_level(top, matches)) return std::unexpected(std::move(*error));
        // Globals are shared only after the whole line parsed without error.
        share_globals(top, matches);
        return matches;
    }

private:
    using Given = std::set<std::string, std::less<>>;

    // Every error carries the styles and the usage line of the level where it happened, not of the
    // top command.
    static ParseError failure(const Command& command, ErrorKind kind) {
        ParseError error(kind);
        error.set_styles(command.styles_);
        error.insert(ContextKind::usage, StyledText{command.render_usage()});
        return error;
    }

    static ParseError unknown(const Command& command, std::string argument) {
        return failure(command, ErrorKind::unknown_argument).insert(ContextKind::invalid_arg, std::move(argument));
    }

    // The first argument in declaration order whose long name or any long alias matches wins.
    static const Arg* find_long(const Command& command, std::string_view name) {
        for (const auto& arg : command.args_) {
            if (arg.long_ == name ||
                std::find(arg.long_aliases_.begin(), arg.long_aliases_.end(), name) != arg.long_aliases_.end()) {
                return &arg;
            }
        }
        return nullptr;
    }

    static const Arg* find_short(const Command& command, char letter) {
        for (const auto& arg : command.args_) {
            if (arg.short_ == letter ||
                std::find(arg.short_aliases_.begin(), arg.short_aliases_.end(), letter) != arg.short_aliases_.end()) {
                return &arg;
            }
        }
        return nullptr;
    }

    // Accepted values are checked first, then integer syntax and range. Arguments without either
    // rule pass any value. The range is inclusive; with range 1..=10, "11" fails with cause "11 is
    // not in 1..=10".
    static std::optional<ParseError> check_value(const Command& command, const Arg& arg, const std::string& value) {
        if (!arg.possible_.empty() && std::find(arg.possible_.begin(), arg.possible_.end(), value) == arg.possible_.end()) {
            return failure(command, ErrorKind::invalid_value)
                .insert(ContextKind::invalid_arg, arg.display_name())
                .insert(ContextKind::invalid_value, value)
                .insert(ContextKind::valid_value, arg.possible_);
        }
        if (arg.integer_) {
            std::int64_t number = 0;
            const auto* end = value.data() + value.size();
            const auto [ptr, ec] = std::from_chars(value.data(), end, number);
            // The error is prepared before knowing whether it's needed, then returned only on a
            // failed parse or range check.
            auto error = failure(command, ErrorKind::value_validation);
            error.insert(ContextKind::invalid_arg, arg.display_name()).insert(ContextKind::invalid_value, value);
            if (ec != std::errc() || ptr != end || value.empty()) return error.set_cause(IntegerParseError{});
            if (arg.integer_range_ && (number < arg.integer_range_->min || number > arg.integer_range_->max)) {
                return error.set_cause(
                    fmt::format("{} is not in {}..={}", number, arg.integer_range_->min, arg.integer_range_->max));
            }
        }
        return std::nullopt;
    }

    // A flag or single-value option given a second time at one level: which of the two was meant
    // is the user's to say, so neither wins.
    static ParseError repeated(const Command& command, const Arg& arg) {
        // Both the new and the prior occurrence are shown under the same display name.
        return failure(command, ErrorKind::argument_conflict)
            .insert(ContextKind::invalid_arg, arg.display_name())
            .insert(ContextKind::prior_arg, std::vector<std::string>{arg.display_name()});
    }

    // One occurrence of an option; `inline_value` is what followed "=" (or the rest of a short cluster).
    std::optional<ParseError> occur(const Command& command, const Arg& arg, std::optional<std::string> inline_value,
                                    Matches& matches, Given& given) {
        // The entry already exists from parse_level; this only takes a reference to it.
        auto& entry = matches.entry(arg.id_);
        // Only set_true and set count as single; count and append accept any number of
        // occurrences.
        const bool single = arg.action_ == ArgAction::set_true || arg.action_ == ArgAction::set;
        // Under ignore_errors_ a repeat is accepted, and a repeated set replaces the earlier value
        // below.
        if (single && given.contains(arg.id_) && !command.ignore_errors_) return repeated(command, arg);
        switch (arg.action_) {
            case ArgAction::help:
            case ArgAction::help_short:
            case ArgAction::help_long:
                // Help and version stop the parse through the error path, as an error whose
                // message is the rendered text; help_long selects long-form help.
                return ParseError(ErrorKind::display_help)
                    .set_message(command.render_help(arg.action_ == ArgAction::help_long));
            case ArgAction::version:
                return ParseError(ErrorKind::display_version).set_message(command.render_version() + "\n");
            case ArgAction::set_true:
            case ArgAction::count:
                // A flag can receive an inline value only through "--name=value", because a short
                // cluster passes values only to value-taking letters.
                if (inline_value) {
                    if (command.ignore_errors_) return std::nullopt;
                    return failure(command, ErrorKind::too_many_values)
                        .insert(ContextKind::invalid_arg, arg.display_name())
                        .insert(ContextKind::invalid_value, *inline_value);
                }
                // Saturates at 255 so the count fits its 8-bit field.
                if (entry.occurrences < 255) ++entry.occurrences;
                given.insert(arg.id_);
                return std::nullopt;
            case ArgAction::set:
            case ArgAction::append: break;
        }
        if (!inline_value && arg.require_equals_) {
            if (command.ignore_errors_) return std::nullopt;
            return failure(command, ErrorKind::no_equals).insert(ContextKind::invalid_arg, arg.display_name());
        }
        // The next word becomes the value unless it starts with '-'; a lone "-" is accepted. For
        // example, "--out -" gives "-", while "--out --x" leaves no value and fails below.
        if (!inline_value && pos_ < argv_.size() && (!argv_[pos_].starts_with('-') || argv_[pos_] == "-")) {
            // The value's own word, which the loop over the line never sees.
            if (!str::utf8::is_valid(argv_[pos_])) {
                // The invalid word is consumed even when the error is reported, so it is never
                // re-read as an argument.
                ++pos_;
                if (command.ignore_errors_) return std::nullopt;
                return failure(command, ErrorKind::invalid_utf8);
            }
            inline_value = argv_[pos_++];
        }
        if (!inline_value) {
            if (command.ignore_errors_) return std::nullopt;
            // A missing value is reported as an invalid, empty value.
            return failure(command, ErrorKind::invalid_value)
                .insert(ContextKind::invalid_arg, arg.display_name())
                .insert(ContextKind::invalid_value, std::string());
        }
        if (auto error = check_value(command, arg, *inline_value)) {
            if (command.ignore_errors_) return std::nullopt;
            return error;
        }
        // set keeps only the latest value; append accumulates values in order.
        if (arg.action_ == ArgAction::set) entry.values.clear();
        entry.values.push_back(std::move(*inline_value));
        if (entry.occurrences < 255) ++entry.occurrences;
        given.insert(arg.id_);
        return std::nullopt;
    }

    std::optional<ParseError> parse_level(const Command& command, Matches& matches);
    std::optional<ParseError> finish_level(const Command& command, Matches& matches, const Given& given);
    static void share_globals(const Command& top, Matches& matches);

    const std::vector<std::string>& argv_;
    std::size_t pos_ = 1;
};

// Parses one level: tokens are taken in order until argv ends or a subcommand takes over the rest.
std::optional<ParseError> Parser::parse_level(const Command& command, Matches& matches) {
    // Creates an entry for every declared argument up front, so Matches::find succeeds even for
    // arguments never given.
    for (const auto& arg : command.args_) matches.entry(arg.id_);
    std::vector<const Arg*> positionals;
    for (const auto& arg : command.args_) {
        if (arg.is_positional()) positionals.push_back(&arg);
    }
    std::size_t slot = 0;
    bool trailing = false;
    bool any_positional = false;
    Given given;
    const bool lenient = command.ignore_errors_;
    while (pos_ < argv_.size()) {
        // pos_ advances before the token is handled, so occur sees the following word as the
        // candidate value.
        const std::string& token = argv_[pos_++];
        if (!str::utf8::is_valid(token)) {
            if (lenient) continue;
            return failure(command, ErrorKind::invalid_utf8);
        }
        // After "--", every token is positional, even ones starting with '-', and subcommand names
        // are no longer recognised.
        if (!trailing && token == "--") {
            trailing = true;
            continue;
        }
        if (!trailing && token.starts_with("--")) {
            const auto equals = token.find('=');
            // The name runs from after "--" to the first '='; "--out=a=b" gives name "out" and
            // value "a=b".
            const auto name = std::string_view(token).substr(2, equals == std::string::npos ? std::string::npos : equals - 2);
            const Arg* arg = find_long(command, name);
            if (arg == nullptr) {
                if (lenient) continue;
                return unknown(command, token);
            }
            std::optional<std::string> value;
            if (equals != std::string::npos) value = token.substr(equals + 1);
            if (auto error = occur(command, *arg, std::move(value), matches, given)) return error;
            continue;
        }
        // Requiring more than one character lets a lone "-" fall through to positional handling.
        if (!trailing && token.size() > 1 && token[0] == '-') {
            // Each letter is its own argument. A value-taking letter takes the rest of the token,
            // after an optional '=', and ends the cluster. For example, "-vo=file" sets v and
            // gives o "file"; with "-vo" alone, o takes the next word instead.
            for (std::size_t i = 1; i < token.size(); ++i) {
                const Arg* arg = find_short(command, token[i]);
                if (arg == nullptr) {
                    // Under leniency an unknown letter drops the rest of the cluster, not just
                    // that letter.
                    if (lenient) break;
                    return unknown(command, std::string("-") + token[i]);
                }
                std::optional<std::string> value;
                if (arg->takes_value() && i + 1 < token.size()) {
                    value = token.substr(token[i + 1] == '=' ? i + 2 : i + 1);
                }
                if (auto error = occur(command, *arg, std::move(value), matches, given)) return error;
                if (arg->takes_value()) break;
            }
            continue;
        }
        // A subcommand name is recognised only before the first positional and before "--". The
        // subcommand consumes the rest of argv, then this level stops and goes straight to its own
        // checks.
        if (!trailing && !any_positional && !command.subcommands_.empty()) {
            if (const Command* sub = command.find_subcommand(token)) {
                Matches sub_matches;
                if (auto error = parse_level(*sub, sub_matches)) return error;
                matches.set_subcommand(sub->name_, std::move(sub_matches));
                break;
            }
            // With no positionals declared, an unrecognised word can only be a bad subcommand;
            // otherwise it falls through as a positional value.
            if (positionals.empty()) {
                if (lenient) continue;
                return failure(command, ErrorKind::invalid_subcommand).insert(ContextKind::invalid_subcommand, token);
            }
        }
        // Words beyond the last positional slot are reported as unknown arguments.
        if (slot >= positionals.size()) {
            if (lenient) continue;
            return unknown(command, token);
        }
        const Arg& arg = *positionals[slot];
        if (auto error = check_value(command, arg, token)) {
            if (lenient) continue;
            return error;
        }
        auto& entry = matches.entry(arg.id_);
        entry.values.push_back(token);
        if (entry.occurrences < 255) ++entry.occurrences;
        given.insert(arg.id_);
        any_positional = true;
        // A max_values_ of 0 keeps the slot open for every remaining word. Otherwise the next slot
        // starts once this one is full; with max 2, "a b c" gives "a" and "b" to the first slot
        // and "c" to the next.
        if (arg.max_values_ != 0 && entry.values.size() >= arg.max_values_) ++slot;
    }
    return finish_level(command, matches, given);
}

// Checks run only when ignore_errors_ is off, but defaults are filled either way.
std::optional<ParseError> Parser::finish_level(const Command& command, Matches& matches, const Given& given) {
    if (!command.ignore_errors_) {
        for (const auto& arg : command.args_) {
            if (!given.contains(arg.id_)) continue;
            // Only the first conflict found is reported, and only when both sides were given at
            // this level. A conflicting id that this command doesn't declare is ignored.
            for (const auto& other_id : arg.conflicts_) {
                const Arg* other = command.find_arg(other_id);
                if (other == nullptr || !given.contains(other_id)) continue;
                return failure(command, ErrorKind::argument_conflict)
                    .insert(ContextKind::invalid_arg, arg.display_name())
                    .insert(ContextKind::prior_arg, std::vector<std::string>{other->display_name()});
            }
        }
        // All missing required arguments are reported in one error. A default satisfies the
        // requirement.
        std::vector<std::string> missing;
        for (const auto& arg : command.args_) {
            if (arg.required_ && !given.contains(arg.id_) && arg.default_values_.empty()) {
                missing.push_back(arg.display_name());
            }
        }
        if (!missing.empty()) {
            return failure(command, ErrorKind::missing_required_argument).insert(ContextKind::invalid_arg, missing);
        }
        // A subcommand is required but none was named; the error lists every subcommand name.
        if (command.subcommand_required_ && !matches.subcommand()) {
            std::vector<std::string> names;
            for (const auto& sub : command.subcommands_) names.push_back(sub.name_);
            return failure(command, ErrorKind::missing_subcommand)
                .insert(ContextKind::invalid_subcommand, command.shown_name())
                .insert(ContextKind::valid_subcommand, std::move(names));
        }
    }
    // Defaults fill only entries that were neither given nor hold values, and from_default marks
    // them so is_present stays false.
    for (const auto& arg : command.args_) {
        auto& entry = matches.entry(arg.id_);
        if (entry.occurrences == 0 && entry.values.empty() && !arg.default_values_.empty()) {
            entry.values = arg.default_values_;
            entry.from_default = true;
        }
    }
    return std::nullopt;
}

// A global argument given at any level is visible at every level that declares it.
void Parser::share_globals(const Command& top, Matches& matches) {
    // Collects the chosen chain of levels, top first, following each level's subcommand name down
    // the tree.
    std::vector<std::pair<const Command*, Matches*>> levels;
    const Command* command = &top;
    Matches* level = &matches;
    while (command != nullptr && level != nullptr) {
        levels.emplace_back(command, level);
        const auto sub = level->subcommand();
        if (!sub) break;
        // A name that find_subcommand can't resolve ends the walk through the null check.
        command = command->find_subcommand(sub->first);
        level = level->subcommand_mut();
    }
    // Every id marked global at any level in the chain is shared, even at levels that declare it
    // without the global mark.
    std::set<std::string, std::less<>> global_ids;
    for (const auto& [cmd, _] : levels) {
        for (const auto& arg : cmd->args_) {
            if (arg.global_) global_ids.insert(arg.id_);
        }
    }
    for (const auto& id : global_ids) {
        ArgMatch merged;
        for (const auto& [cmd, m] : levels) {
            if (!m->declares(id)) continue;
            const auto& entry = m->entry(id);
            // Absent and defaulted entries are skipped. Only user-given values are merged, in
            // order from the top level down. The total count saturates at 255.
            if (entry.occurrences == 0 || entry.from_default) continue;
            merged.values.insert(merged.values.end(), entry.values.begin(), entry.values.end());
            merged.occurrences = static_cast<std::uint8_t>(std::min(255, merged.occurrences + entry.occurrences));
        }
        // When no level was given the argument, each level keeps its own entry, defaults included.
        if (merged.occurrences == 0) continue;
        for (const auto& [cmd, m] : levels) {
            // Every declaring level gets the same merged entry, overwriting its own.
            if (m->declares(id)) m->entry(id) = merged;
        }
    }
}

// The file name of argv[0], without its directory, becomes the binary name when it differs;
// "/usr/bin/tool" gives "tool". build() runs before every parse.
std::expected<Matches, ParseError> Command::try_get_matches(const std::vector<std::string>& argv) {
    if (!argv.empty()) {
        const auto program = std::filesystem::path(argv.front()).filename().string();
        if (!program.empty() && bin_name_ != program) bin_name(program);
    }
    build();
    return Parser(argv).parse(*this);
}

}  // namespace halvern::console::parser

/*
 * Keeps the application's command definitions in registration order, fills them from a registry of
 * declarations per package, validates them and renders the command list. discover_from registers
 * each package's declarations at most once, in type-name order, and records duplicate names in
 * problems_. check reports those first, then reserved arguments, name and alias clashes, each
 * definition's own consistency and finally the assembled application. list groups commands by the
 * part of their name before the first colon.
 */
#include <halvern/console/commands.hpp>

#include <halvern/console/application.hpp>
#include <halvern/console/arguments.hpp>
#include <halvern/console/theme.hpp>
#include <halvern/panic.hpp>

#include <fmt/format.h>

#include <algorithm>
#include <exception>
#include <map>

namespace halvern::console {

namespace {

// Runs the parser's consistency check of a definition; a panic inside it is caught and becomes
// the check's failure like the problems it reports.
std::optional<std::string> consistency_problem(const parser::Command& definition) {
    try {
        return definition.problem();
    } catch (const PanicException& panic) {
        // A panic with an empty message still yields a non-empty problem text.
        return panic.message().empty() ? std::string("it panicked") : panic.message();
    } catch (const std::exception& exception) {
        return std::string(exception.what());
    } catch (...) {
        return std::string("it panicked");
    }
}

}  // namespace

// Names are unique: an entry with a name already present replaces the old one in place, keeping
// its position in the list.
void Commands::insert(CommandEntry entry) {
    const auto& name = entry.definition.name();
    const auto found = std::find_if(entries_.begin(), entries_.end(), [&](const auto& e) { return e.first == name; });
    if (found != entries_.end()) {
        found->second = std::move(entry);
        return;
    }
    // Copied before the move because name refers into entry.
    std::string key = name;
    entries_.emplace_back(std::move(key), std::move(entry));
}

// Only primary names are searched, not aliases.
const CommandEntry* Commands::find(std::string_view name) const {
    const auto found = std::find_if(entries_.begin(), entries_.end(), [&](const auto& e) { return e.first == name; });
    return found == entries_.end() ? nullptr : &found->second;
}

void Commands::discover(std::string_view package) { discover_from(package, command_registry().items()); }

void Commands::discover_from(std::string_view package, const std::vector<CommandDeclaration>& declarations) {
    // A package already discovered is skipped entirely, so repeated calls neither re-register nor
    // re-report.
    if (!discovered_.insert(std::string(package)).second) return;
    std::vector<const CommandDeclaration*> taken;
    for (const auto& declaration : declarations) {
        if (declaration.package_name == package) taken.push_back(&declaration);
    }
    // Sorting by type name makes the registration order, and so which duplicate ends up in place,
    // independent of the registry's order.
    std::sort(taken.begin(), taken.end(), [](const auto* a, const auto* b) { return a->type_name() < b->type_name(); });
    std::map<std::string, std::string_view, std::less<>> seen;
    for (const auto* declaration : taken) {
        const auto name = declaration->definition().name();
        const auto type = declaration->type_name();
        // A duplicate is recorded as a problem but still registered, and insert lets the later
        // type's definition replace the earlier one.
        if (const auto earlier = seen.find(name); earlier != seen.end()) {
            problems_.push_back(fmt::format("command `{}` is registered by both `{}` and `{}`", name, earlier->second, type));
        }
        seen[name] = type;
        declaration->register_command(*this);
    }
}

std::expected<void, std::string> Commands::check() const {
    if (!problems_.empty()) return std::unexpected(problems_.front());
    std::map<std::string, std::string, std::less<>> names;
    for (const auto& [name, entry] : entries_) {
        // Each step returns at its first failure, so a single problem is reported per call.
        if (auto reserved = arguments::check_reserved(entry.definition); !reserved) return reserved;
        std::vector<std::string> all{name};
        all.insert(all.end(), entry.definition.visible_aliases().begin(), entry.definition.visible_aliases().end());
        all.insert(all.end(), entry.definition.aliases().begin(), entry.definition.aliases().end());
        // Names, visible aliases and hidden aliases share one namespace across all commands, so an
        // alias equal to another command's name clashes too.
        for (const auto& text : all) {
            const auto [at, inserted] = names.emplace(text, name);
            if (!inserted) {
                return std::unexpected(fmt::format("command `{}` is registered by both `{}` and `{}`", text, at->second, name));
            }
        }
    }
    for (const auto& [name, entry] : entries_) {
        if (auto problem = consistency_problem(entry.definition)) {
            return std::unexpected(fmt::format("command `{}` is invalid: {}", name, *problem));
        }
    }
    // The whole application built from these commands is checked last, with colours off.
    if (auto problem = consistency_problem(application_command(*this, color::ColorMode::none))) {
        return std::unexpected(*problem);
    }
    return {};
}

// `cache:clear` gives (`cache`, `cache:clear`); a name without a colon gets an empty group, so
// ungrouped commands sort first.
std::pair<std::string_view, std::string_view> Commands::sort_key(std::string_view name) {
    const auto colon = name.find(':');
    return {colon == std::string_view::npos ? std::string_view() : name.substr(0, colon), name};
}

std::string Commands::list() const { return list(color::stdout_mode()); }

std::string Commands::list(color::ColorMode mode) const {
    const bool styled = mode != color::ColorMode::none;
    const std::string bold = styled ? "\x1b[1m" : "";
    const std::string reset = styled ? std::string(color::kReset) : "";
    std::vector<const parser::Command*> definitions;
    // The name column is at least as wide as `-n, --no-interaction` (20 characters) and widens to
    // the longest command name.
    std::size_t width = std::string_view("-n, --no-interaction").size();
    for (const auto& [name, entry] : entries_) {
        definitions.push_back(&entry.definition);
        width = std::max(width, name.size());
    }
    std::stable_sort(definitions.begin(), definitions.end(),
                     [](const auto* a, const auto* b) { return sort_key(a->name()) < sort_key(b->name()); });
    std::string out = bold + "Commands:" + reset + "\n";
    std::string_view group;
    for (const auto* definition : definitions) {
        const auto key = sort_key(definition->name());
        // A heading is printed whenever the group changes; ungrouped commands come first with no
        // heading, since group starts empty.
        if (key.first != group) {
            out += fmt::format("\n{} {}{}\n", bold, key.first, reset);
            group = key.first;
        }
        const auto& name = definition->name();
        out += fmt::format("  {}{}  ", theme::paint(theme::ThemeColor::sky_300, name, mode), std::string(width - name.size(), ' '));
        // Falls back to the long description when the short one is empty.
        out += !definition->get_about().empty() ? definition->get_about() : definition->get_long_about();
        if (!definition->visible_aliases().empty()) {
            out += fmt::format(" [aliases: {}]", fmt::join(definition->visible_aliases(), ", "));
        }
        out += "\n";
    }
    return out;
}

}  // namespace halvern::console

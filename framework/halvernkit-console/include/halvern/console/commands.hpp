#pragma once

#include <halvern/console/color.hpp>
#include <halvern/console/command.hpp>

#include <expected>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace halvern::console {

/// One registered command: its parser definition, its handler and its flags.
struct CommandEntry {
    parser::Command definition;
    Handler handler;
    bool long_running = false;
    bool starts_ticks = false;
};

/// The application's command set: an insertion-ordered map from command name to entry, filled
/// while the application is built and only read afterwards.
class Commands {
public:
    /// Registers `T` under its definition's name (`register_command`: `register` is a keyword). A new
    /// name goes to the end; a known name keeps its place and gets the new entry. Never fails.
    template <Command T>
    Commands& register_command() {
        insert(CommandEntry{T::definition(), &handler<T>, is_long_running<T>(), starts_ticks<T>()});
        return *this;
    }

    /// Takes the declarations of `package` from the start-up registry, once per package. Names
    /// declared twice within the package become problems.
    void discover(std::string_view package);
    void discover_from(std::string_view package, const std::vector<CommandDeclaration>& declarations);

    /// The first problem: a discovery problem, a reserved option, a name or alias used twice,
    /// a definition the parser refuses (then "command `{}` is invalid: {}").
    [[nodiscard]] std::expected<void, std::string> check() const;

    /// The "Commands:" section of the help, grouped by the part of the name before ":".
    [[nodiscard]] std::string list(color::ColorMode mode) const;
    [[nodiscard]] std::string list() const;
    /// (group, name): the group is the name's part before the first ":".
    [[nodiscard]] static std::pair<std::string_view, std::string_view> sort_key(std::string_view name);

    [[nodiscard]] const CommandEntry* find(std::string_view name) const;
    [[nodiscard]] const std::vector<std::pair<std::string, CommandEntry>>& entries() const noexcept { return entries_; }
    [[nodiscard]] const std::vector<std::string>& problems() const noexcept { return problems_; }

private:
    void insert(CommandEntry entry);

    std::vector<std::pair<std::string, CommandEntry>> entries_;
    std::vector<std::string> problems_;
    std::set<std::string, std::less<>> discovered_;
};

template <Command T>
CommandDeclaration declaration_of(std::string_view package) {
    return CommandDeclaration{
        package,
        &command_type_name<T>,
        &T::definition,
        [](Commands& commands) -> Commands& { return commands.register_command<T>(); },
    };
}

}  // namespace halvern::console

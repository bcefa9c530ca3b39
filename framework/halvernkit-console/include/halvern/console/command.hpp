#pragma once

#include <halvern/console/exit_code.hpp>
#include <halvern/console/parser/command.hpp>
#include <halvern/error/error.hpp>
#include <halvern/registry.hpp>
#include <halvern/task/task.hpp>
#include <halvern/type_name.hpp>

#include <concepts>
#include <expected>
#include <string_view>
#include <type_traits>

namespace halvern::console {

class Console;
class Commands;

/// What a command yields: its exit code or its error.
using Outcome = Result<ExitCode>;

/// The handler of a registered command: takes the chosen command's parsed arguments and the
/// running command's console (which must outlive the returned task) and returns the command's
/// run, not yet started. A plain function pointer, one instance per command type.
using Handler = task::Task<Outcome> (*)(parser::Matches, Console&);

/// The contract of a command type. `definition` builds a fresh parser command named after the
/// command; `from_matches` builds the value from its parsed arguments; `handle` runs it and may
/// yield nothing (exit code 0), an `ExitCode`, a `Result<void>` or a `Result<ExitCode>`. A type
/// may declare `static constexpr bool long_running = true;` (no per-command span) or
/// `starts_ticks`, and `static std::string_view type_name()` when its name isn't its C++ name.
template <class T>
concept Command = std::move_constructible<T> && requires(T value, const parser::Matches& matches, Console& console) {
    { T::definition() } -> std::same_as<parser::Command>;
    { T::from_matches(matches) } -> std::same_as<std::expected<T, parser::ParseError>>;
    value.handle(console);
};

template <Command T>
constexpr bool is_long_running() {
    if constexpr (requires { T::long_running; }) return T::long_running;
    return false;
}

template <Command T>
constexpr bool starts_ticks() {
    if constexpr (requires { T::starts_ticks; }) return T::starts_ticks;
    return false;
}

/// The command type's full name (the requester text of its injected services).
template <Command T>
std::string_view command_type_name() {
    if constexpr (requires { T::type_name(); }) return T::type_name();
    return halvern::type_name<T>();
}

namespace detail {
template <class R>
task::Task<Outcome> to_outcome(task::Task<R> run) {
    if constexpr (std::is_void_v<R>) {
        co_await std::move(run);
        co_return ExitCode{0};
    } else if constexpr (std::same_as<R, ExitCode>) {
        co_return co_await std::move(run);
    } else if constexpr (std::same_as<R, Result<void>>) {
        auto result = co_await std::move(run);
        if (!result) co_return std::unexpected(std::move(result).error());
        co_return ExitCode{0};
    } else {
        static_assert(std::same_as<R, Outcome>, "a command's handle yields void, ExitCode, Result<void> or Result<ExitCode>");
        co_return co_await std::move(run);
    }
}
}  // namespace detail

/// The handler adaptor for `T`: builds the value from the arguments (a parser failure becomes
/// the outcome, and `handle` never starts), then runs `handle` and passes its outcome on
/// unchanged. Does nothing until first awaited; writes and logs nothing.
template <Command T>
task::Task<Outcome> handler(parser::Matches matches, Console& console) {
    auto value = T::from_matches(matches);
    if (!value) co_return std::unexpected(error::Error::make(std::move(value).error()));
    co_return co_await detail::to_outcome(value->handle(console));
}

/// One item of the start-up registry of command declarations.
struct CommandDeclaration {
    std::string_view package_name;
    std::string_view (*type_name)();
    parser::Command (*definition)();
    Commands& (*register_command)(Commands&);
};

/// The start-up registry of command declarations, filled by `HALVERN_COMMAND` before `main` and
/// read by `Commands::discover`, so that a command is declared in its own file and no list names it.
HALVERN_DECLARE_REGISTRY(CommandDeclaration, command_registry)

template <Command T>
CommandDeclaration declaration_of(std::string_view package);

}  // namespace halvern::console

/// Declares the command type `Type` in the application's package ("app").
#define HALVERN_COMMAND(Type) HALVERN_COMMAND_IN("app", Type)

/// Declares the command type `Type` in the named package.
#define HALVERN_COMMAND_IN(package, Type) \
    HALVERN_SUBMIT(::halvern::console::command_registry, ::halvern::console::declaration_of<Type>(package))

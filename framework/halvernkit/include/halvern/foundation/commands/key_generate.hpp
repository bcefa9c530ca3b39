#pragma once

#include <halvern/console/exit_code.hpp>
#include <halvern/console/parser/command.hpp>
#include <halvern/error/error.hpp>
#include <halvern/task/task.hpp>

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace halvern::console {
class Console;
}

namespace halvern::foundation::commands {

/// `key:generate`: makes a new application key and writes it into `.env`.
struct KeyGenerate {
    /// Print the key without changing `.env`.
    bool show = false;
    /// Replace an existing key.
    bool force = false;

    static halvern::console::parser::Command definition();
    static std::expected<KeyGenerate, halvern::console::parser::ParseError> from_matches(
        const halvern::console::parser::Matches& matches);

    /// Makes a key for the configured cipher, then prints it (`show`) or sets it in the working
    /// directory's `.env` (`set_key`). Needs the application's context (its configuration).
    task::Task<Result<halvern::console::ExitCode>> handle(halvern::console::Console& console) const;

    /// Sets `key` in `directory`'s `.env`, edited from `read_env`'s text: a refusal is printed as
    /// an error message with exit code 1 and nothing is written; "Application key set." on success.
    /// Fails when the base can't be read or `.env` can't be written.
    [[nodiscard]] static Result<halvern::console::ExitCode> set_key(halvern::console::Console& console,
                                                                    const std::filesystem::path& directory,
                                                                    std::string_view key, bool force);

    /// The base text to edit: `.env` in `directory`, else `.env.example`, else empty text.
    [[nodiscard]] static Result<std::string> read_env(const std::filesystem::path& directory = ".");
    /// The pure edit of the `.env` text: the new text, or the refusal message to print.
    [[nodiscard]] static std::expected<std::string, std::string> write_key(std::string_view base,
                                                                           std::string_view key, bool force);
};

}  // namespace halvern::foundation::commands

#pragma once

#include <halvern/error/error.hpp>

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace halvern::foundation::commands {

/// `key:generate`: makes a new application key and writes it into `.env`.
struct KeyGenerate {
    /// Print the key without changing `.env`.
    bool show = false;
    /// Replace an existing key.
    bool force = false;

    /// The base text to edit: `.env` in `directory`, else `.env.example`, else empty text.
    [[nodiscard]] static Result<std::string> read_env(const std::filesystem::path& directory = ".");
    /// The pure edit of the `.env` text: the new text, or the refusal message to print.
    [[nodiscard]] static std::expected<std::string, std::string> write_key(std::string_view base,
                                                                           std::string_view key, bool force);
};

}  // namespace halvern::foundation::commands

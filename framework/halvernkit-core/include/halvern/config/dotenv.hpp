#pragma once

#include <halvern/config/env.hpp>

#include <cstddef>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace halvern::config::dotenv {

/// How a reference (`$NAME`, `${NAME}`) looks a name up in the process environment before it
/// falls back to earlier assignments of the same text. None when the variable isn't set.
using ProcessLookup = std::function<std::optional<std::string>(std::string_view name)>;

/// The real process environment (variables whose value isn't valid UTF-8 count as unset).
[[nodiscard]] ProcessLookup process_lookup();

/// The first part of a `.env` text that the line format refuses: a whole logical line, the value
/// part of one, or what a logical line had read when the text ended. `offset` is where `text`
/// starts in the parsed text.
struct Rejection {
    std::string text;
    std::size_t offset = 0;
    bool operator==(const Rejection&) const = default;
};

/// The assignments of a `.env` text in order (a name assigned twice gives two pairs), or the
/// first rejection. The text is expected to be UTF-8 without a byte-order mark.
[[nodiscard]] std::expected<env::Pairs, Rejection> parse_lines(std::string_view text,
                                                               const ProcessLookup& process);

/// `parse_lines` after removing one leading byte-order mark, with a rejection turned into its
/// message by `describe_line_error`. The message names the line and its key, never the value.
[[nodiscard]] std::expected<env::Pairs, std::string> parse(std::string_view text,
                                                           const ProcessLookup& process = process_lookup());

/// The message for a rejection of `text` (the text after the byte-order mark): "line {} (`{}`) is
/// invalid" when the rejected line names a key, else "line {} is invalid"; "a line is invalid"
/// when the rejected text can't be found.
[[nodiscard]] std::string describe_line_error(std::string_view text, const Rejection& rejection);

/// Reads one `.env` file: none when it doesn't exist, its pairs, or the message "`{path}` can't be
/// read: {reason}" / "`{path}`: {line message}".
[[nodiscard]] std::expected<std::optional<env::Pairs>, std::string> load(
    const std::filesystem::path& path, const ProcessLookup& process = process_lookup());

/// The value of the first pair named `name`.
[[nodiscard]] std::optional<std::string> value_of(const env::Pairs& pairs, std::string_view name);

/// Whether `text` parses, yields exactly one pair, and that pair assigns `name`.
[[nodiscard]] bool assigns_only(std::string_view text, std::string_view name);

}  // namespace halvern::config::dotenv

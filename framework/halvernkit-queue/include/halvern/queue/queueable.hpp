#pragma once

#include <halvern/error/error.hpp>
#include <halvern/json/error.hpp>

#include <fmt/format.h>

#include <optional>
#include <string>
#include <string_view>

// The errors of encoding and decoding queued values (jobs, callbacks).
namespace halvern::queue::queueable {

/// Job data that can't be decoded; another try can't mend it, so a job failing with it is never
/// retried. Its display is its text.
struct Undecodable {
    std::string text;
};
void format_debug(std::string& out, const Undecodable& error);

/// A decoding that found the models its data refers to gone; the text is the job type's own.
struct ModelsGone {
    std::string text;
};
void format_debug(std::string& out, const ModelsGone& error);

/// The JSON reader's failure as an `Undecodable` with the reader's message.
[[nodiscard]] Undecodable from_json_error(const json::Error& error);

/// The first `Undecodable` among `error` and its causes, or none.
[[nodiscard]] const Undecodable* undecodable_cause(const error::Error& error) noexcept;
/// Whether `error` or one of its causes is a `ModelsGone`.
[[nodiscard]] bool is_models_gone(const error::Error& error) noexcept;

/// An `Undecodable` "the {role} `{name}` couldn't be decoded: {text}" when `error` carries one;
/// otherwise `error` unchanged (a job's own failure, which another try may mend).
[[nodiscard]] error::Error undecodable(std::string_view role, std::string_view name, error::Error error);

/// "the {role} `{name}` couldn't be encoded: {text}" for a failure of the JSON writer or one that
/// carries an `Undecodable`; otherwise `error` unchanged.
[[nodiscard]] error::Error unencodable(std::string_view role, std::string_view name, error::Error error);

/// The JSON decoding error `error` carries as its cause, or none (deeper causes aren't searched).
[[nodiscard]] const json::Error* json_error_cause(const error::Error& error) noexcept;

}  // namespace halvern::queue::queueable

template <>
struct fmt::formatter<halvern::queue::queueable::Undecodable> : fmt::formatter<std::string_view> {
    auto format(const halvern::queue::queueable::Undecodable& error, fmt::format_context& ctx) const {
        return fmt::formatter<std::string_view>::format(error.text, ctx);
    }
};

template <>
struct fmt::formatter<halvern::queue::queueable::ModelsGone> : fmt::formatter<std::string_view> {
    auto format(const halvern::queue::queueable::ModelsGone& error, fmt::format_context& ctx) const {
        return fmt::formatter<std::string_view>::format(error.text, ctx);
    }
};

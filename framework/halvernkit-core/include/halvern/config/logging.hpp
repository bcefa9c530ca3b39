#pragma once

#include <halvern/config/env.hpp>

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace halvern::config::logging {

/// A log destination. (`stderr`/`stdout` are C macros, hence the longer enumerator names.)
enum class LogChannel : std::uint8_t { standard_error, standard_output, daily, cloud_socket };

/// "stderr", "stdout", "daily" or "halvern-cloud-socket".
[[nodiscard]] std::string_view as_str(LogChannel channel) noexcept;

enum class LogFormat : std::uint8_t { text, json };

/// One destination with its own filter (none: the section's filter applies) and an optional line
/// format of its own, which only code sets.
struct ChannelSettings {
    LogChannel channel = LogChannel::standard_error;
    std::optional<std::string> filter;
    std::optional<LogFormat> format;

    [[nodiscard]] static ChannelSettings standard_error() { return {LogChannel::standard_error, {}, {}}; }
    [[nodiscard]] static ChannelSettings standard_output() { return {LogChannel::standard_output, {}, {}}; }
    [[nodiscard]] static ChannelSettings daily() { return {LogChannel::daily, {}, {}}; }
    [[nodiscard]] static ChannelSettings cloud_socket() { return {LogChannel::cloud_socket, {}, {}}; }

    bool operator==(const ChannelSettings&) const = default;
};

/// Which log events are written, where, in which format, and how many daily files are kept. A
/// default-constructed value holds the defaults.
struct Logging {
    std::string filter = "info";  ///< comma-separated directives: a level, or target=level
    std::vector<ChannelSettings> channels{ChannelSettings::standard_error()};
    LogFormat format = LogFormat::text;
    std::filesystem::path directory = "storage/logs";
    std::uint64_t days = 14;

    /// The defaults overridden by the log-filter variable (else `LOG_LEVEL`), `LOG_FORMAT`,
    /// `LOG_CHANNEL`, `LOG_{NAME}_LEVEL` per channel and `LOG_DAILY_DAYS`. Bad values become
    /// problems in `env` and keep the default.
    [[nodiscard]] static Logging from_env(env::Reading& env);

    /// The first channel, in list order, that already occurred earlier in the list.
    [[nodiscard]] std::optional<LogChannel> duplicate_channel() const;

    bool operator==(const Logging&) const = default;
};

/// The conventional variable that holds a log filter; it beats `LOG_LEVEL`.
inline constexpr std::string_view kFilterVariable = "HALVERN_LOG";

/// Maps the extra level words (notice, warning, critical, alert, emergency; any case) to the
/// level they stand for; any other word comes back as written.
[[nodiscard]] std::string level_from_name(std::string_view word);

/// A filter value normalised to the stored directive text, or the reason it is refused.
[[nodiscard]] std::expected<std::string, std::string> parse_filter(std::string_view value);

/// A `LOG_CHANNEL` value read into channels, or the reason it is refused.
[[nodiscard]] std::expected<std::vector<ChannelSettings>, std::string> parse_channels(std::string_view value);

}  // namespace halvern::config::logging

#pragma once

#include <halvern/config/logging.hpp>
#include <halvern/foundation/logging/channel.hpp>

#include <fmt/format.h>

#include <expected>
#include <filesystem>
#include <memory>
#include <string>
#include <system_error>
#include <variant>
#include <vector>

namespace halvern::foundation::logging {

/// Why logging couldn't be installed.
struct AlreadyInstalled {};
struct FilesError {
    std::filesystem::path path;
    std::error_code source;
};
using LoggingError = std::variant<AlreadyInstalled, FilesError>;

/// Builds one channel's writer; fails with `FilesError` when the daily directory can't be
/// created or today's file can't be opened.
std::expected<ChannelWriter, LoggingError> channel_writer(const config::logging::ChannelSettings& channel,
                                                          const config::logging::Logging& section,
                                                          const ChannelContext& context);

/// The formatting layer of one channel, with its filter.
std::unique_ptr<trace::Layer> channel_layer(const config::logging::ChannelSettings& channel,
                                            const config::logging::Logging& section,
                                            NonBlockingWriter writer, bool colours,
                                            const ChannelContext& context);

/// Installs the process-wide subscriber: one layer per configured channel, in order, then the
/// `extra` layers. Returns the writers' guards, in channel order; the caller keeps them until the
/// run ends, and dropping them flushes the queued lines.
std::expected<std::vector<WriterGuard>, LoggingError> install(
    const config::logging::Logging& section, const ChannelContext& context,
    std::vector<std::unique_ptr<trace::Layer>> extra = {});

}  // namespace halvern::foundation::logging

template <>
struct fmt::formatter<halvern::foundation::logging::LoggingError> : fmt::formatter<std::string_view> {
    auto format(const halvern::foundation::logging::LoggingError& error, fmt::format_context& ctx) const {
        if (const auto* files = std::get_if<halvern::foundation::logging::FilesError>(&error)) {
            return fmt::format_to(ctx.out(), "log files can't be written in `{}`", files->path.string());
        }
        return fmt::format_to(ctx.out(), "a logger is already installed");
    }
};

#pragma once

#include <halvern/config/env.hpp>

#include <fmt/format.h>

#include <string>
#include <variant>

namespace halvern::foundation {

/// Why the application could not be built: one kind per checked area, each with its problems.
/// The display text is the build report printed before the program ends with exit code 1.
/// Component areas owned by later subsystems (services, session, cache, queue, ...) add their
/// kinds here, in the order the build checks them.
struct BuildError {
    /// A log channel named twice in the logging section's channel list.
    struct DuplicateLogChannel {
        std::string channel;
        bool operator==(const DuplicateLogChannel&) const = default;
    };
    std::variant<config::InvalidEnv, DuplicateLogChannel> kind;

    bool operator==(const BuildError&) const = default;
};

}  // namespace halvern::foundation

template <>
struct fmt::formatter<halvern::foundation::BuildError> : fmt::formatter<std::string_view> {
    auto format(const halvern::foundation::BuildError& error, fmt::format_context& ctx) const
        -> decltype(ctx.out()) {
        using halvern::foundation::BuildError;
        if (const auto* env = std::get_if<halvern::config::InvalidEnv>(&error.kind)) {
            return fmt::format_to(ctx.out(), "{}", *env);
        }
        return fmt::format_to(ctx.out(), "the `{}` log channel is listed twice: each destination may have one channel",
                              std::get<BuildError::DuplicateLogChannel>(error.kind).channel);
    }
};

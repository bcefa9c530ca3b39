#pragma once

#include <halvern/config/env.hpp>
#include <halvern/config/logging.hpp>

#include <fmt/format.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace halvern::foundation {

/// Why the application could not be built: one kind per checked area, each with its problems.
/// The display text is the build report printed before the program ends with exit code 1.
class BuildError {
public:
    /// The areas, in declaration order. `search` is part of the vocabulary; no check makes it.
    enum class Kind : std::uint8_t {
        commands,
        schedule,
        ticks,
        session,
        features,
        cache,
        search,
        queue,
        workflow,
        migrations,
        refresh_database,
        seeders,
        seed_once,
        broadcast,
        mail,
        sms,
        hashing,
        env,
        auth,
        routes,
        services,
        duplicate_log_channel,
        cors,
    };

    /// The environment problems, the only kind whose payload is an error of its own.
    BuildError(config::InvalidEnv invalid) : kind_(Kind::env), payload_(std::move(invalid)) {}  // NOLINT
    /// A kind whose payload is the area's complete problem text (for `refresh_database`: the
    /// application environment's name).
    [[nodiscard]] static BuildError text(Kind kind, std::string text);
    /// A list kind (`auth`, `routes`, `services`): every problem on a line of its own.
    [[nodiscard]] static BuildError list(Kind kind, std::vector<std::string> problems);
    [[nodiscard]] static BuildError seed_once();
    [[nodiscard]] static BuildError duplicate_log_channel(config::logging::LogChannel channel);

    [[nodiscard]] Kind kind() const noexcept { return kind_; }
    /// The text payload; empty for the other kinds.
    [[nodiscard]] std::string_view text() const noexcept;
    /// The list payload; empty for the other kinds.
    [[nodiscard]] const std::vector<std::string>& problems() const noexcept;
    /// The environment problems of `env`, else nullptr.
    [[nodiscard]] const config::InvalidEnv* invalid_env() const noexcept { return std::get_if<config::InvalidEnv>(&payload_); }

    /// The display text: the build report.
    [[nodiscard]] std::string report() const;
    /// The debug form: the kind's name and its payload in parentheses (`SeedOnce` alone).
    [[nodiscard]] std::string debug() const;

    bool operator==(const BuildError&) const = default;

private:
    using Payload = std::variant<std::monostate, std::string, std::vector<std::string>, config::InvalidEnv>;
    // Builds the payload in place from its alternative: moving a whole variant here makes g++ 12
    // warn about the alternatives it doesn't hold.
    template <class Value>
    BuildError(Kind kind, Value&& value) : kind_(kind), payload_(std::forward<Value>(value)) {}

    Kind kind_;
    Payload payload_;
};

/// The kind's name as the debug form shows it ("Commands", "DuplicateLogChannel", ...).
[[nodiscard]] std::string_view kind_name(BuildError::Kind kind) noexcept;

}  // namespace halvern::foundation

template <>
struct fmt::formatter<halvern::foundation::BuildError> : fmt::formatter<std::string_view> {
    auto format(const halvern::foundation::BuildError& error, fmt::format_context& ctx) const
        -> decltype(ctx.out());
};

#pragma once

#include <fmt/format.h>

#include <string>

namespace halvern::head::schema {

/// Why a JSON-LD schema has no JSON text: carried by its head element and reported when the head
/// is rendered (an error with `APP_DEBUG` on, a warning otherwise).
struct SchemaProblem {
    std::string reason;

    friend bool operator==(const SchemaProblem&, const SchemaProblem&) = default;
};

}  // namespace halvern::head::schema

template <>
struct fmt::formatter<halvern::head::schema::SchemaProblem> : fmt::formatter<std::string_view> {
    auto format(const halvern::head::schema::SchemaProblem& problem, fmt::format_context& ctx) const {
        return fmt::formatter<std::string_view>::format(problem.reason, ctx);
    }
};

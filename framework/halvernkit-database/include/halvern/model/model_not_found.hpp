#pragma once

#include <fmt/format.h>

#include <optional>
#include <string>
#include <string_view>

namespace halvern::model {

/// No row matched a model lookup. Answers 404 where it reaches a response.
struct ModelNotFound {
    /// The key value looked for, as text, when the lookup was by key.
    std::optional<std::string> key;
    /// The model's name.
    std::string_view model;
};

/// `ModelNotFound { model: "Post", key: None }`.
void format_debug(std::string& out, const ModelNotFound& error);

}  // namespace halvern::model

template <>
struct fmt::formatter<halvern::model::ModelNotFound> : fmt::formatter<std::string_view> {
    template <class FormatContext>
    auto format(const halvern::model::ModelNotFound& error, FormatContext& ctx) const {
        if (error.key) {
            return fmt::format_to(ctx.out(), "No query results for model `{}` with the key `{}`.", error.model, *error.key);
        }
        return fmt::format_to(ctx.out(), "No query results for model `{}`.", error.model);
    }
};

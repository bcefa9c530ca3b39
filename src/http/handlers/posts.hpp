#pragma once

#include <halvern/error/error.hpp>
#include <halvern/inertia/render.hpp>
#include <halvern/json/value.hpp>
#include <halvern/routing/params.hpp>
#include <halvern/task/task.hpp>

#include "models/post.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace app::http::handlers::posts {

/// The reading time of `body` in minutes: its words (split at Unicode white space) over 220,
/// rounded up, and at least one.
[[nodiscard]] std::uint64_t reading_minutes(std::string_view body) noexcept;

/// What the public pages show of one published post.
struct PostSummary {
    std::int64_t id = 0;
    std::string title;
    std::string excerpt;
    std::string category;
    std::optional<std::string> cover;
    std::string author;
    std::optional<halvern::db::neutral::Timestamp> published_at;
    std::uint64_t minutes = 1;

    /// The summary of a post whose author is loaded.
    [[nodiscard]] static PostSummary from(const models::post::Post& post);
    /// id, title, excerpt, category, cover, author, published_at, minutes.
    [[nodiscard]] halvern::json::Value to_json() const;
};

/// The journal's front page: every published post, newest first.
halvern::task::Task<halvern::Result<halvern::inertia::InertiaResponse>> index();
/// One published post; a draft or a missing one is 404.
halvern::task::Task<halvern::Result<halvern::inertia::InertiaResponse>> show(halvern::routing::params::Params<std::int64_t> id);

}  // namespace app::http::handlers::posts

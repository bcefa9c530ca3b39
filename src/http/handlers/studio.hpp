#pragma once

#include <halvern/db/neutral/civil.hpp>
#include <halvern/http/response.hpp>
#include <halvern/inertia/render.hpp>
#include <halvern/json/record.hpp>
#include <halvern/json/value.hpp>
#include <halvern/model/route.hpp>
#include <halvern/validation/form_request.hpp>

#include "models/post.hpp"
#include "models/user.hpp"

#include <optional>
#include <string>
#include <string_view>
#include <tuple>

namespace app::http::handlers::studio {

/// The editor's form. Every field must be sent, `published` too (an unticked checkbox sends
/// nothing, which is refused rather than taken as a draft).
struct PostInput {
    std::string title;
    std::string category;
    std::string excerpt;
    std::string body;
    bool published = false;

    static constexpr std::string_view json_name = "PostInput";
    static constexpr auto json_fields() {
        return std::tuple{halvern::json::field("title", &PostInput::title),
                          halvern::json::field("category", &PostInput::category),
                          halvern::json::field("excerpt", &PostInput::excerpt),
                          halvern::json::field("body", &PostInput::body),
                          halvern::json::field("published", &PostInput::published)};
    }
    static halvern::validation::Rules rules();
};

/// When a post saved with `published` is published: a post published before keeps its first
/// instant, a newly published one takes `now`, and a draft has none.
[[nodiscard]] std::optional<halvern::db::neutral::Timestamp> publication(
    bool published, const std::optional<halvern::db::neutral::Timestamp>& before, halvern::db::neutral::Timestamp now);

/// One row of the studio's list: id, title, category, published_at, updated_at.
[[nodiscard]] halvern::json::Value studio_row(const models::post::Post& post);

/// The writer's posts, most recently changed first.
halvern::task::Task<halvern::Result<halvern::inertia::InertiaResponse>> index(
    models::user::User user);
/// The editor for a new post.
halvern::task::Task<halvern::inertia::InertiaResponse> create();
/// Saves a new post of the writer.
halvern::task::Task<halvern::Result<halvern::http::response::Response>> store(
    models::user::User user, halvern::validation::Valid<PostInput> form);
/// The editor for one of the writer's posts.
halvern::task::Task<halvern::Result<halvern::inertia::InertiaResponse>> edit(
    models::user::User user, models::post::Post post);
/// Saves the changes to one of the writer's posts.
halvern::task::Task<halvern::Result<halvern::http::response::Response>> update(
    models::user::User user, models::post::Post post,
    halvern::validation::Valid<PostInput> form);
/// Deletes one of the writer's posts.
halvern::task::Task<halvern::Result<halvern::http::response::Response>> destroy(
    models::user::User user, models::post::Post post);

}  // namespace app::http::handlers::studio

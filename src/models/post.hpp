#pragma once

#include <halvern/db/neutral/civil.hpp>
#include <halvern/json/convert.hpp>
#include <halvern/model/declare.hpp>
#include <halvern/model/loaded/belongs_to.hpp>
#include <halvern/model/relation/declare.hpp>

#include "models/user.hpp"

#include <cstdint>
#include <optional>
#include <string>

namespace app::models::post {

/// An article of the journal. It is published while `published_at` is set.
struct Post {
    std::int64_t id = 0;
    std::int64_t user_id = 0;
    /// The user who wrote it, loaded on request.
    halvern::model::loaded::BelongsTo<user::User> author{"Post::author"};
    std::string title;
    std::string category;
    std::string excerpt;
    std::string body;
    std::optional<std::string> cover;
    std::optional<halvern::db::neutral::Timestamp> published_at;
    halvern::db::neutral::Timestamp created_at{};
    halvern::db::neutral::Timestamp updated_at{};

    HALVERN_MODEL(Post);
    struct relations;
};

/// The post's JSON form: id, user_id, the author when loaded, title, category, excerpt, body,
/// cover, published_at, created_at, updated_at.
[[nodiscard]] halvern::Result<halvern::json::Value> to_json(const Post& post);

/// Whether `user` wrote `post`: the journal has no roles, so the writer alone may change it.
[[nodiscard]] inline bool owns(const user::User& user, const Post& post) noexcept { return user.id == post.user_id; }

}  // namespace app::models::post

HALVERN_MODEL_COLUMNS(app::models::post::Post, "posts", id, user_id, title, category, excerpt, body, cover, published_at,
                      created_at, updated_at)

struct app::models::post::Post::relations {
    static inline const auto author = halvern::model::relation::belongs_to<&Post::author>(
        "Post::author", Post::columns::user_id, user::User::columns::id);
};

template <>
struct halvern::json::Convert<app::models::post::Post> {
    static Expected<Value> to_json(const app::models::post::Post& post);
};

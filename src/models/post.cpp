/*
 * Describes the Post model to the framework, registers a route scope through the author relation,
 * and writes a post as JSON. info() builds the model description on its first call in a
 * function-local static and returns that same object afterwards; the description maps the user_id
 * column to the author relation. to_json puts the fields in a fixed order. The Convert
 * specialization wraps that result for the JSON library, turning a failure into a custom JSON
 * error.
 */
#include "models/post.hpp"

#include <halvern/model/model.hpp>
#include <halvern/model/route.hpp>

#include "models/timestamp_text.hpp"

const halvern::model::ModelInfo<app::models::post::Post>& app::models::post::Post::info() noexcept {
    static const auto info = halvern::model::describe(
        halvern::model::ModelInfo<Post>{
            .name = "Post",
            .table = columns::kTable,
            .morph_name = "post",
            .key = columns::id,
            .route_key = "id",
            .columns = columns::list(),
            .created_at = halvern::model::timestamp<&Post::created_at>("created_at"),
            .updated_at = halvern::model::timestamp<&Post::updated_at>("updated_at"),
        },
        {{"user_id", "author"}});
    return info;
}

namespace app::models::post {

namespace {

// A route that binds a user and then a post finds the post among that user's posts.
[[maybe_unused]] const bool kAuthorScope = halvern::model::route::submit_scope(Post::relations::author);

}  // namespace

halvern::Result<halvern::json::Value> to_json(const Post& post) {
    using halvern::json::Value;
    halvern::json::Object out;
    out.insert_or_assign("id", Value(post.id));
    out.insert_or_assign("user_id", Value(post.user_id));
    // serialize writes the author into out under the key "author" when it is loaded; the tests
    // show no author key at all when it isn't, and a failure here stops the whole post.
    auto author = post.author.serialize(halvern::model::loaded::KeyNaming{"author"}, out);
    if (!author) return std::unexpected(std::move(author).error());
    out.insert_or_assign("title", Value(post.title));
    out.insert_or_assign("category", Value(post.category));
    out.insert_or_assign("excerpt", Value(post.excerpt));
    out.insert_or_assign("body", Value(post.body));
    out.insert_or_assign("cover", post.cover ? Value(*post.cover) : Value(nullptr));
    out.insert_or_assign("published_at", timestamp_json(post.published_at));
    out.insert_or_assign("created_at", timestamp_json(post.created_at));
    out.insert_or_assign("updated_at", timestamp_json(post.updated_at));
    return Value(std::move(out));
}

}  // namespace app::models::post

halvern::json::Expected<halvern::json::Value> halvern::json::Convert<app::models::post::Post>::to_json(
    const app::models::post::Post& post) {
    auto written = app::models::post::to_json(post);
    if (!written) return std::unexpected(halvern::json::Error::custom(written.error().to_string()));
    return std::move(*written);
}

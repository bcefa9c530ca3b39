/*
 * Serves the writer's studio: a list of their own posts, an editor to create or change one, and
 * deletion. Each handler that touches an existing post first runs authorize, which allows only the
 * post's owner, before reading or writing it. Saves go through with_input, which sets every
 * editable column and works out published_at with publication, then redirect to the index with a
 * status message. The index and editor pages mark their responses with Inertia's history flag.
 */
#include "http/handlers/studio.hpp"

#include <halvern/auth/policy.hpp>
#include <halvern/http/redirect.hpp>
#include <halvern/inertia/props/props.hpp>
#include <halvern/now.hpp>
#include <halvern/routing/handler.hpp>

#include "models/timestamp_text.hpp"

#include <chrono>
#include <utility>

namespace app::http::handlers::studio {

namespace {

namespace rules = halvern::validation::rules;
using halvern::db::neutral::Timestamp;
using halvern::http::response::Response;
using halvern::inertia::InertiaResponse;
using models::post::Post;
using models::user::User;

// Whether the writer may change the post: only its own.
halvern::task::Task<halvern::Result<>> authorize(const User& user, const Post& post) {
    // The lambda is the ownership rule; a refusal comes back as an error result that each handler
    // returns unchanged.
    auto checking = halvern::auth::policy::authorize(
        &user, post, [](const User& who, const Post& what) { return models::post::owns(who, what); });
    co_return co_await std::move(checking);
}

// Splits the time since the epoch into whole seconds and the remainder in the clock's ticks; floor
// keeps the remainder non-negative before the epoch. For example, 1.5 s in nanosecond ticks gives
// {1, 500000000}.
Timestamp current_instant() {
    const auto since = halvern::now().get_sys_time().time_since_epoch();
    const auto seconds = std::chrono::floor<std::chrono::seconds>(since);
    return Timestamp{seconds.count(), static_cast<std::uint32_t>((since - seconds).count())};
}

Response back_to_studio(std::string_view status) {
    return halvern::http::redirect::Redirect::route(
               halvern::routing::handler::HandlerId::of(HALVERN_HANDLER(app::http::handlers::studio::index)))
        .with("status", std::string(status))
        .into_response();
}

InertiaResponse editor(halvern::json::Value post) {
    halvern::inertia::props::Props props;
    props.insert("post", std::move(post));
    return halvern::http::inertia::set_history_flag(halvern::inertia::render("Editor", std::move(props)), true);
}

// The post's fields from the editor's form, on its creation or an update of it; `published_before`
// is when the post was published until now, if it was.
template <class Write>
Write with_input(Write write, PostInput input, const std::optional<Timestamp>& published_before) {
    // The instant is read even for drafts, but publication uses it only when a post becomes
    // published with no earlier instant.
    const auto published_at = publication(input.published, published_before, current_instant());
    return std::move(write)
        .set(Post::columns::title, std::move(input.title))
        .set(Post::columns::category, std::move(input.category))
        .set(Post::columns::excerpt, std::move(input.excerpt))
        .set(Post::columns::body, std::move(input.body))
        .set(Post::columns::published_at, published_at);
}

}  // namespace

// Signed-in writers who open a guest page come here.
HALVERN_AUTH_PAGE(home, app::http::handlers::studio::index)

halvern::validation::Rules PostInput::rules() {
    return halvern::validation::Rules()
        .field("title", {rules::required(), rules::string(), rules::max(160)})
        .field("category", {rules::required(), rules::string(), rules::max(40)})
        .field("excerpt", {rules::required(), rules::string(), rules::max(320)})
        .field("body", {rules::required(), rules::string(), rules::max(50000)})
        .field("published", {});
}

// Traced: unticked gives none even if published before, so unpublishing drops the old instant;
// ticked with before=T keeps T; ticked with none takes now.
std::optional<Timestamp> publication(bool published, const std::optional<Timestamp>& before, Timestamp now) {
    if (!published) return std::nullopt;
    return before ? before : std::optional<Timestamp>(now);
}

halvern::json::Value studio_row(const Post& post) {
    using halvern::json::Value;
    halvern::json::Object out;
    out.insert_or_assign("id", Value(post.id));
    out.insert_or_assign("title", Value(post.title));
    out.insert_or_assign("category", Value(post.category));
    out.insert_or_assign("published_at", models::timestamp_json(post.published_at));
    out.insert_or_assign("updated_at", Value(models::timestamp_text(post.updated_at)));
    return Value(std::move(out));
}

// Lists only posts whose user_id is the signed-in writer's, so no authorize call is needed; id
// breaks ties between equal update times.
halvern::task::Task<halvern::Result<InertiaResponse>> index(User user) {
    auto reading = Post::query()
                       .filter(Post::columns::user_id.eq(user.id))
                       .order_by(Post::columns::updated_at.desc())
                       .order_by(Post::columns::id.desc())
                       .get();
    auto posts = co_await std::move(reading);
    if (!posts) co_return std::unexpected(std::move(posts).error());
    halvern::json::Array rows;
    rows.reserve(posts->size());
    for (const Post& post : *posts) rows.push_back(studio_row(post));
    halvern::inertia::props::Props props;
    props.insert("posts", halvern::json::Value(std::move(rows)));
    co_return halvern::http::inertia::set_history_flag(halvern::inertia::render("Studio", std::move(props)), true);
}

halvern::task::Task<InertiaResponse> create() { co_return editor(halvern::json::Value(nullptr)); }

// The owner comes from the signed-in user, never from the form; there is no earlier publication,
// so a ticked box takes now.
halvern::task::Task<halvern::Result<Response>> store(User user, halvern::validation::Valid<PostInput> form) {
    auto creating =
        with_input(Post::create().set(Post::columns::user_id, user.id), std::move(form).into_inner(), std::nullopt)
            .run();
    auto created = co_await std::move(creating);
    if (!created) co_return std::unexpected(std::move(created).error());
    co_return back_to_studio("Post created.");
}

// The post is resolved before this runs; one of another writer fails in authorize before its
// fields are serialised.
halvern::task::Task<halvern::Result<InertiaResponse>> edit(User user, Post post) {
    auto checking = authorize(user, post);
    auto allowed = co_await std::move(checking);
    if (!allowed) co_return std::unexpected(std::move(allowed).error());
    auto json = models::post::to_json(post);
    if (!json) co_return std::unexpected(std::move(json).error());
    co_return editor(std::move(*json));
}

halvern::task::Task<halvern::Result<Response>> update(User user, Post post,
                                                      halvern::validation::Valid<PostInput> form) {
    auto checking = authorize(user, post);
    auto allowed = co_await std::move(checking);
    if (!allowed) co_return std::unexpected(std::move(allowed).error());
    // Passing the stored published_at keeps a post's first publication instant across later edits.
    auto updating = with_input(post.update(), std::move(form).into_inner(), post.published_at).run();
    auto updated = co_await std::move(updating);
    if (!updated) co_return std::unexpected(std::move(updated).error());
    co_return back_to_studio("Changes saved.");
}

halvern::task::Task<halvern::Result<Response>> destroy(User user, Post post) {
    auto checking = authorize(user, post);
    auto allowed = co_await std::move(checking);
    if (!allowed) co_return std::unexpected(std::move(allowed).error());
    // delete_ consumes the post, which is not used after this.
    auto deleting = std::move(post).delete_();
    auto deleted = co_await std::move(deleting);
    if (!deleted) co_return std::unexpected(std::move(deleted).error());
    co_return back_to_studio("Post deleted.");
}

}  // namespace app::http::handlers::studio

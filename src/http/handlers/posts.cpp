#include "http/handlers/posts.hpp"

#include <halvern/head/head.hpp>
#include <halvern/inertia/props/props.hpp>
#include <halvern/str/utf8.hpp>

#include "models/timestamp_text.hpp"

#include <array>
#include <unordered_set>
#include <utility>
#include <vector>

namespace app::http::handlers::posts {

namespace {

using halvern::inertia::InertiaResponse;
using models::post::Post;

// The code points with Unicode's White_Space property.
constexpr bool is_white_space(char32_t c) noexcept {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

// Which ASCII bytes are white space (tab to carriage return, and space): the text is mostly ASCII,
// so only the other code points are decoded and looked up.
constexpr std::array<bool, 0x80> kAsciiSpace = [] {
    std::array<bool, 0x80> table{};
    for (char32_t c = 0; c < 0x80; ++c) table[c] = is_white_space(c);
    return table;
}();

constexpr std::uint64_t kWordsPerMinute = 220;
constexpr std::uint64_t kIndexChunk = 200;

// The published posts, newest first; equal instants put the later post first.
halvern::model::query::ModelQuery<Post> published() {
    return Post::query()
        .filter(Post::columns::published_at.is_null().not_())
        .with(Post::relations::author)
        .order_by(Post::columns::published_at.desc())
        .order_by(Post::columns::id.desc());
}

}  // namespace

std::uint64_t reading_minutes(std::string_view body) noexcept {
    std::uint64_t words = 0;
    bool in_word = false;
    for (std::size_t at = 0; at < body.size();) {
        bool space;
        if (const auto byte = static_cast<unsigned char>(body[at]); byte < 0x80) {
            space = kAsciiSpace[byte];
            ++at;
        } else {
            const halvern::str::utf8::CodePoint c = halvern::str::utf8::decode(body, at);
            space = is_white_space(c.value);
            at += c.length;
        }
        words += static_cast<std::uint64_t>(!space && !in_word);
        in_word = !space;
    }
    const std::uint64_t minutes = (words + kWordsPerMinute - 1) / kWordsPerMinute;
    return minutes == 0 ? 1 : minutes;
}

PostSummary PostSummary::from(const Post& post) {
    return PostSummary{
        .id = post.id,
        .title = post.title,
        .excerpt = post.excerpt,
        .category = post.category,
        .cover = post.cover,
        .author = post.author.get().name,
        .published_at = post.published_at,
        .minutes = reading_minutes(post.body),
    };
}

halvern::json::Value PostSummary::to_json() const {
    using halvern::json::Value;
    halvern::json::Object out;
    out.insert_or_assign("id", Value(id));
    out.insert_or_assign("title", Value(title));
    out.insert_or_assign("excerpt", Value(excerpt));
    out.insert_or_assign("category", Value(category));
    out.insert_or_assign("cover", cover ? Value(*cover) : Value(nullptr));
    out.insert_or_assign("author", Value(author));
    out.insert_or_assign("published_at", models::timestamp_json(published_at));
    out.insert_or_assign("minutes", Value(minutes));
    return Value(std::move(out));
}

halvern::task::Task<halvern::Result<InertiaResponse>> index() {
    // Read a chunk at a time, so that only one chunk's bodies (each up to 50,000 characters) are
    // held while the summaries are made, however many posts are published. A post published
    // between two chunks moves the later ones down a place: one already listed comes again and is
    // skipped (one unpublished or deleted meanwhile moves them up, and that page misses one).
    halvern::json::Array list;
    std::unordered_set<std::int64_t> listed;
    for (std::uint64_t offset = 0;; offset += kIndexChunk) {
        auto query = published().limit(kIndexChunk);
        query.builder().query().offset = offset;
        auto reading = std::move(query).get();
        auto posts = co_await std::move(reading);
        if (!posts) co_return std::unexpected(std::move(posts).error());
        for (const Post& post : *posts) {
            if (listed.insert(post.id).second) list.push_back(PostSummary::from(post).to_json());
        }
        if (posts->size() < kIndexChunk) break;
    }
    halvern::inertia::props::Props props;
    props.insert("posts", halvern::json::Value(std::move(list)));
    co_return halvern::inertia::render("Journal", std::move(props));
}

halvern::task::Task<halvern::Result<InertiaResponse>> show(halvern::routing::params::Params<std::int64_t> id) {
    auto reading = published().filter(Post::columns::id.eq(*id)).first_or_fail();
    auto post = co_await std::move(reading);
    if (!post) co_return std::unexpected(std::move(post).error());
    halvern::head::merge(halvern::head::Head::make().title(post->title).description(post->excerpt));
    halvern::inertia::props::Props props;
    props.insert("post", PostSummary::from(*post).to_json());
    props.insert("body", halvern::json::Value(std::move(post->body)));
    co_return halvern::inertia::render("Article", std::move(props));
}

}  // namespace app::http::handlers::posts
